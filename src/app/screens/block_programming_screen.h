#pragma once

#include "models/program.h"
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "screens/block_list_model.h"
#include "screens/program_executor.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AppStoreService;

// Every decision of the block programming page: the program being edited, the selection, the
// editors' values and typed setters, the recorders, runs, files, program information, upload,
// zero-gravity mode and the exit flow. The view binds one way and reports what the user did.
class BlockProgrammingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    // A program file's text handed over by the task store; read once when set.
    Q_PROPERTY(QString programText READ programText WRITE setProgramText NOTIFY programChanged)
    Q_PROPERTY(BlockListModel* blocks READ blocks CONSTANT)
    Q_PROPERTY(QVariantList paletteEntries READ paletteEntries CONSTANT)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY programChanged)
    Q_PROPERTY(QString blockCountText READ blockCountText NOTIFY programChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndexValue NOTIFY selectionChanged)
    // The selected block's editors: "type" (-1 for none) and the values and texts of its kind.
    Q_PROPERTY(QVariantMap editor READ editor NOTIFY editorChanged)
    // Six texts "12.3°" / "--°" and three "123" / "--".
    Q_PROPERTY(QStringList jointReadouts READ jointReadouts NOTIFY liveChanged)
    Q_PROPERTY(QStringList poseReadouts READ poseReadouts NOTIFY liveChanged)
    // Labels "name (n 点)" of the saved trajectories, in list order.
    Q_PROPERTY(QStringList trajectoryChoices READ trajectoryChoices NOTIFY editorChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool zeroGravity READ zeroGravity NOTIFY zeroGravityChanged)
    Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY fieldsChanged)
    Q_PROPERTY(QString authorText READ authorText WRITE setAuthorText NOTIFY fieldsChanged)
    Q_PROPERTY(QString descriptionText READ descriptionText WRITE setDescriptionText NOTIFY fieldsChanged)
public:
    static constexpr int noticeMs = 2000;
    // Recorders turn radians into degrees with five decimals of pi, as the arm's own tools do.
    static constexpr double recordedDegreesPerRadian = 180.0 / 3.14159;

    // Uses ProviderScope::current().
    explicit BlockProgrammingScreenState(QObject* parent = nullptr);
    BlockProgrammingScreenState(ProviderScope& scope, QObject* parent = nullptr);
    ~BlockProgrammingScreenState() override;

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);
    const QString& programText() const { return _programText; }
    void setProgramText(const QString& text);
    // Tests: where uploads go, the clock that numbers new programs and blocks, the executor's waits.
    void setAppStoreService(std::shared_ptr<AppStoreService> service);
    void setClock(const Clock* clock) { _clock = clock; }
    void setExecutorTimings(ProgramExecutor::Timings timings) { _executorTimings = timings; }
    void setExecutorSleep(ProgramExecutor::Sleep sleep) { _executorSleep = std::move(sleep); }

    const Program& program() const { return _program; }
    BlockListModel* blocks() { return &_blocks; }
    QVariantList paletteEntries() const;
    int blockCount() const { return int(_program.blocks().size()); }
    QString blockCountText() const;
    std::optional<int> selectedIndex() const { return _selected; }
    int selectedIndexValue() const { return _selected.value_or(-1); }
    QVariantMap editor() const;
    QStringList jointReadouts() const;
    QStringList poseReadouts() const;
    QStringList trajectoryChoices() const;
    bool running() const { return _running; }
    bool zeroGravity() const { return _zeroGravity; }
    ProgramExecutor* executor() const { return _executor.get(); }
    const QString& nameText() const { return _nameText; }
    void setNameText(const QString& text);
    const QString& authorText() const { return _authorText; }
    void setAuthorText(const QString& text);
    const QString& descriptionText() const { return _descriptionText; }
    void setDescriptionText(const QString& text);

    // The panels' operations.
    Q_INVOKABLE void addBlock(int type);
    Q_INVOKABLE void deleteBlock(int index);
    Q_INVOKABLE void deleteSelectedBlock();
    Q_INVOKABLE void selectBlock(int index);
    // `newIndex` counts the rows before the moved one is taken out.
    Q_INVOKABLE void reorderBlocks(int oldIndex, int newIndex);
    void updateBlock(int index, const Block& block);

    // Typed setters of the selected block's editors: whole joint numbers stay integers in the
    // file, angles and distances stay reals.
    Q_INVOKABLE void setJointId(int jointId);
    Q_INVOKABLE void setJointAngle(double degrees);
    // axis 0, 1, 2: "x", "y", "z" in millimetres.
    Q_INVOKABLE void setPoseAxis(int axis, double millimetres);
    Q_INVOKABLE void setPlanMode(const QString& mode);
    Q_INVOKABLE void setGripperOpening(double opening);
    Q_INVOKABLE void setWaitSeconds(double seconds);
    Q_INVOKABLE void setSpeedModeName(const QString& mode);
    Q_INVOKABLE void chooseTrajectory(int index);

    Q_INVOKABLE void recordJointAngle(int joint);
    Q_INVOKABLE void recordAllJoints();
    Q_INVOKABLE void recordCurrentPose();
    Q_INVOKABLE void openTrajectoryTeaching();

    // The tool row and app bar.
    Q_INVOKABLE void runProgram();
    Q_INVOKABLE void stopProgram();
    Q_INVOKABLE void newProgram();
    Q_INVOKABLE void loadProgram();
    Q_INVOKABLE void saveProgram();
    Q_INVOKABLE void editProgramInfo();
    Q_INVOKABLE void uploadApp();
    Q_INVOKABLE void toggleZeroGravityMode();
    // Every request to leave the page comes here; the page closes only through it.
    Q_INVOKABLE void exitScreen();
    // The page is going away: a run's executor is stopped (which sends "normal_mode").
    Q_INVOKABLE void close();

    QCoro::Task<void> runProgramFlow();
    QCoro::Task<void> newProgramFlow();
    QCoro::Task<void> loadProgramFlow();
    QCoro::Task<void> saveProgramFlow();
    QCoro::Task<void> editProgramInfoFlow();
    QCoro::Task<void> uploadAppFlow();
    QCoro::Task<void> exitFlow();
    QCoro::Task<void> openTrajectoryTeachingFlow();

signals:
    void navigatorChanged();
    void programChanged();
    void selectionChanged();
    void editorChanged();
    void liveChanged();
    void runningChanged();
    void zeroGravityChanged();
    void fieldsChanged();
    // Every notice shown, for the view's tests.
    void noticeShown(const QString& text);
    // The exit flow decided to leave: the view pops the page.
    void leaveRequested();

private:
    void notice(const QString& text);
    RobotCommunicatorPtr link() const;
    std::optional<SpeedParams> currentLimits() const;
    const Clock& clock() const;
    QString nextBlockId();
    void setProgram(Program program);
    void setBlocks(std::vector<Block> blocks);
    void setSelection(std::optional<int> index);
    void setRunning(bool running);
    void setZeroGravity(bool on);
    // The selected block when it is of `type`.
    const Block* selectedOf(BlockType type) const;
    void editSelected(BlockType type, const std::function<void(Json&)>& edit);
    void fillFields();
    void resetProgram();
    Program programFromFields() const;
    void setZeroGravityMode();
    void setNormalMode();

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    const Clock* _clock = nullptr;
    std::shared_ptr<AppStoreService> _appStore;
    ProgramExecutor::Timings _executorTimings;
    ProgramExecutor::Sleep _executorSleep;

    QString _programText;
    Program _program;
    BlockListModel _blocks;
    std::optional<int> _selected;
    bool _running = false;
    bool _zeroGravity = false;
    bool _exiting = false;
    bool _closed = false;
    std::unique_ptr<ProgramExecutor> _executor;
    qint64 _lastBlockId = 0;
    quint64 _lastLoad = 0;
    QString _nameText;
    QString _authorText;
    QString _descriptionText;

    CellSubscription _jointWatch;
    CellSubscription _poseWatch;
    CellSubscription _trajectoryWatch;
};
