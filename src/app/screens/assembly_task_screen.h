/*
 * Declares the state object behind the assembly page: it keeps the form texts, the latest result
 * of the workflow steps and the user's selections, and QML reads its properties from them. Buttons
 * call the invokable functions, tests await the matching tasks, and the private steps hold the
 * work that single actions share with the one-click chain. Robot and live pose come in through two
 * subscriptions, and the pose has a signal of its own. The action runner holds the busy flag and
 * the banner texts, while the plan executor reaches this object through the PlanExecutionHost
 * overrides. Results build on one another, so the order scan, reconstruction, segmentation,
 * estimate, plan, execution is what the can... getters enforce.
 */
#pragma once

#include "models/workstation_assembly.h"
#include "models/workstation_point_cloud.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/pick_action_runner.h"
#include "services/plan_execution_host.h"
#include "services/plan_sequence_executor.h"
#include "widgets/point_cloud_scene_view.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

// Settings fixed at construction. Both members have defaults, so the QML constructor can do
// without them and another caller can set just the one it needs.
struct AssemblyTaskOptions {
    // The workstation service; the page shows no field for it.
    QString serviceUrl = QStringLiteral("http://127.0.0.1:8893");
    PlanExecutionTimings timings;
};

// The voxel sizes offered as chips, in this order.
enum class SegmentationPreset { fast, standard, fine };

// One row of the table behind the chips: it ties the enum value to the voxel size in millimetres
// and to the text shown.
struct SegmentationPresetInfo {
    SegmentationPreset preset;
    double voxelSizeMm;
    QString label;
};

// One badge of the stage strip.
struct AssemblyStage {
    QString label;
    int icon = 0;
    // Two separate flags, both false by default, so a stage given just a label and an icon counts
    // as neither current nor done.
    bool active = false;
    bool complete = false;
};

// The assembly workflow ("工件装配"): service check, catalogs, scan through the arm's capture
// runtime, reconstruction, segmentation, part pose estimate and process plan, each one guarded
// action; one-click planning of the whole chain; a recorded place pose; and the execution of
// the plan on the arm through PlanSequenceExecutor. Everything the page shows is derived here.
class AssemblyTaskScreenState : public QObject, public PlanExecutionHost {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString captureCountText READ captureCountText WRITE setCaptureCountText NOTIFY fieldsChanged)
    Q_PROPERTY(QString intervalText READ intervalText WRITE setIntervalText NOTIFY fieldsChanged)
    Q_PROPERTY(QString settleText READ settleText WRITE setSettleText NOTIFY fieldsChanged)
    Q_PROPERTY(QString voxelText READ voxelText WRITE setVoxelText NOTIFY fieldsChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString busyLabel READ busyLabel NOTIFY changed)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
    Q_PROPERTY(bool bannerIsError READ bannerIsError NOTIFY changed)
    Q_PROPERTY(QString stageLabel READ currentStageLabel NOTIFY changed)
    Q_PROPERTY(QString stageHint READ stageHint NOTIFY changed)
    Q_PROPERTY(QVariantList stages READ stagesVariant NOTIFY changed)
    Q_PROPERTY(QVariantList summaryCards READ summaryCards NOTIFY changed)
    Q_PROPERTY(bool hasHealth READ hasHealth NOTIFY changed)
    Q_PROPERTY(QString healthStatusLine READ healthStatusLine NOTIFY changed)
    Q_PROPERTY(QString healthSourcesLine READ healthSourcesLine NOTIFY changed)
    Q_PROPERTY(QStringList partNames READ partNames NOTIFY changed)
    Q_PROPERTY(int partIndex READ partIndex NOTIFY changed)
    Q_PROPERTY(QStringList processNames READ processNames NOTIFY changed)
    Q_PROPERTY(int processIndex READ processIndex NOTIFY changed)
    Q_PROPERTY(QString selectionSummary READ selectionSummary NOTIFY changed)
    Q_PROPERTY(bool showOverrideNote READ showOverrideNote NOTIFY changed)
    Q_PROPERTY(QVariantList presetChips READ presetChips NOTIFY changed)
    Q_PROPERTY(bool removeTablePlane READ removeTablePlane WRITE setRemoveTablePlane NOTIFY changed)
    Q_PROPERTY(QStringList clusterNames READ clusterNames NOTIFY changed)
    Q_PROPERTY(int clusterIndex READ clusterIndex NOTIFY changed)
    Q_PROPERTY(QString clusterDetail READ clusterDetail NOTIFY changed)
    Q_PROPERTY(QString modelChipText READ modelChipText NOTIFY changed)
    Q_PROPERTY(QString scenePath READ scenePath NOTIFY changed)
    Q_PROPERTY(QString sceneVersionKey READ sceneVersionKey NOTIFY changed)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPath NOTIFY changed)
    Q_PROPERTY(QString fittedModelPath READ fittedModelPath NOTIFY changed)
    Q_PROPERTY(bool robotPresent READ robotPresent NOTIFY changed)
    Q_PROPERTY(bool canReconstruct READ canReconstruct NOTIFY changed)
    Q_PROPERTY(bool canSegment READ canSegment NOTIFY changed)
    Q_PROPERTY(bool canEstimate READ canEstimate NOTIFY changed)
    Q_PROPERTY(bool canPlan READ canPlan NOTIFY changed)
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY changed)
    // Follow the live pose alone, so a pose update does not re-evaluate the whole page.
    Q_PROPERTY(bool hasPose READ hasPose NOTIFY poseChanged)
    Q_PROPERTY(QString keyframeChipText READ keyframeChipText NOTIFY poseChanged)
    Q_PROPERTY(bool pointerInScene READ pointerInScene WRITE setPointerInScene NOTIFY changed)
    // The 3D view the overlays are handed to, as a list of SceneFrameOverlay.
    Q_PROPERTY(PointCloudSceneViewState* sceneView READ sceneView WRITE setSceneView NOTIFY sceneViewChanged)

public:
    // For QML, in ProviderScope::current().
    explicit AssemblyTaskScreenState(QObject* parent = nullptr);
    // The scope comes in by reference but is kept in a guarded pointer: this object does not own
    // it and has to allow for its being gone, above all after a suspension.
    AssemblyTaskScreenState(ProviderScope& scope, QObject* parent, AssemblyTaskOptions options = {});
    ~AssemblyTaskScreenState() override;

    static const QList<SegmentationPresetInfo>& segmentationPresets();
    // Fixed-point with 3 decimals, "N/A" for fewer than three numbers.
    static QString formatTranslation(const QList<double>& values);
    // The text read as a decimal integer; 8 when it is not one.
    static qint64 parseIntField(const QString& text);
    // The caller names the fallback here, where parseIntField() has a fixed one, because the
    // decimal fields start from different values: 0.8, 0.3 and 3.0.
    static double parseDoubleField(const QString& text, double fallback);

    // The service address the shot tool points at its own fake.
    void setServiceUrl(const QString& url) { _serviceUrl = url; }

    // The form values are held as text, not as numbers, so partial input such as "0." can stand
    // while it is being typed. parseIntField() and parseDoubleField() turn such text into numbers.
    QString captureCountText() const { return _captureCountText; }
    void setCaptureCountText(const QString& text);
    QString intervalText() const { return _intervalText; }
    void setIntervalText(const QString& text);
    QString settleText() const { return _settleText; }
    void setSettleText(const QString& text);
    QString voxelText() const { return _voxelText; }
    void setVoxelText(const QString& text);

    // Read straight from the action runner. The can... getters below test the same flag, so no
    // further step is offered while an action is running.
    bool busy() const { return _actions.busy; }
    // An absent label or message becomes an empty string, since QML has no use for a
    // std::optional.
    QString busyLabel() const { return _actions.busyLabel.value_or(QString()); }
    QString infoMessage() const { return _actions.info.value_or(QString()); }
    QString errorMessage() const { return _actions.error.value_or(QString()); }
    QString bannerText() const;
    // Tests whether an error is set, not whether its text is empty, so an error without text still
    // counts as an error.
    bool bannerIsError() const { return _actions.error.has_value(); }
    QString currentStageLabel() const;
    QString stageHint() const;
    QList<AssemblyStage> stages() const;
    QVariantList stagesVariant() const;
    QVariantList summaryCards() const;
    bool hasHealth() const { return _health.has_value(); }
    QString healthStatusLine() const;
    QString healthSourcesLine() const;
    QStringList partNames() const;
    int partIndex() const;
    QStringList processNames() const;
    int processIndex() const;
    QString selectionSummary() const;
    bool showOverrideNote() const;
    QVariantList presetChips() const;
    bool isSegmentationPresetSelected(SegmentationPreset preset) const;
    bool removeTablePlane() const { return _removeTablePlane; }
    void setRemoveTablePlane(bool remove);
    QStringList clusterNames() const;
    int clusterIndex() const;
    QString clusterDetail() const;
    QString modelChipText() const;
    QString scenePath() const { return scenePathValue().value_or(QString()); }
    QString sceneVersionKey() const { return sceneVersionKeyValue().value_or(QString()); }
    QString highlightedClusterPath() const { return highlightedClusterPathValue().value_or(QString()); }
    QString fittedModelPath() const;
    bool robotPresent() const { return _robot.has_value(); }
    // The && tests whether the optional holds a result and says nothing about its content. The
    // getters that follow work the same way, each one asking for the result of the step before it.
    bool canReconstruct() const { return !_actions.busy && _scanResult; }
    bool canSegment() const { return !_actions.busy && _reconstructionResult; }
    // Needs a chosen part besides the segmentation. A chosen cluster is not required here, so
    // _selectedClusterRank may be empty when the estimate starts.
    bool canEstimate() const { return !_actions.busy && _segmentationResult && _selectedPartId; }
    bool canPlan() const { return !_actions.busy && _poseEstimate && _selectedProcessId; }
    // A plan result is not enough by itself: it may carry no selected plan, and then there is
    // nothing to execute.
    bool canExecute() const { return !_actions.busy && _planResult && _planResult->selectedPlan; }
    bool hasPose() const { return _pose.has_value(); }
    QString keyframeChipText() const;
    bool pointerInScene() const { return _pointerInScene; }
    void setPointerInScene(bool inside);
    PointCloudSceneViewState* sceneView() const { return _sceneView; }
    void setSceneView(PointCloudSceneViewState* view);

    std::optional<QString> sessionId() const;
    // The optional forms keep "there is none" apart from an empty text; the string getters used by
    // QML turn both into an empty string. C++ callers that need the difference should use these.
    std::optional<QString> scenePathValue() const;
    std::optional<QString> sceneVersionKeyValue() const;
    std::optional<QString> highlightedClusterPathValue() const;
    // The pose frames of the 3D view for the given live pose, in drawing order.
    QList<SceneFrameOverlay> buildOverlays(const std::optional<Pose>& pose) const;
    // The stored list. buildOverlays() is const and only computes a list for the pose it is given,
    // so calling it does not change what is returned here.
    const QList<SceneFrameOverlay>& overlays() const { return _overlays; }

    // State, for tests and the shot tool.
    const std::optional<AssemblyServiceHealth>& health() const { return _health; }
    const std::optional<AssemblyPartsCatalog>& partsCatalog() const { return _partsCatalog; }
    const std::optional<AssemblyProcessesCatalog>& processesCatalog() const { return _processesCatalog; }
    const std::optional<PointCloudScanResult>& scanResult() const { return _scanResult; }
    const std::optional<PointCloudReconstructionResult>& reconstructionResult() const { return _reconstructionResult; }
    const std::optional<PointCloudSegmentationResult>& segmentationResult() const { return _segmentationResult; }
    const std::optional<AssemblyPoseEstimateResult>& poseEstimate() const { return _poseEstimate; }
    const std::optional<AssemblyProcessPlanResult>& planResult() const { return _planResult; }
    const std::optional<pose_matrix::Rows>& placePoseOverride() const { return _placePoseOverride; }
    const std::optional<QString>& selectedPartId() const { return _selectedPartId; }
    const std::optional<QString>& selectedProcessId() const { return _selectedProcessId; }
    const std::optional<qint64>& selectedClusterRank() const { return _selectedClusterRank; }

    // The controls.
    Q_INVOKABLE void refreshHealth();
    Q_INVOKABLE void refreshCatalogs();
    // QML passes a position in the list, while partChangedTask() takes the part id itself, or
    // none.
    Q_INVOKABLE void selectPart(int index);
    Q_INVOKABLE void selectProcess(int index);
    // The argument is a position in the list, whereas handleClusterChanged() takes the cluster's
    // rank. The two numbers must not be exchanged for one another.
    Q_INVOKABLE void selectCluster(int index);
    Q_INVOKABLE void applyPreset(int index);
    Q_INVOKABLE void runOneClick();
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void runReconstruction();
    Q_INVOKABLE void runSegmentation();
    Q_INVOKABLE void estimatePose();
    Q_INVOKABLE void planProcess();
    Q_INVOKABLE void recordCurrentPlacePose();
    Q_INVOKABLE void executePlan();

    // The actions as tasks (tests await them). Those that take the record or the pose use the
    // ones of the latest redraw.
    QCoro::Task<void> refreshHealthTask();
    QCoro::Task<void> refreshCatalogsTask();
    // The id is taken by value on purpose: a coroutine keeps its parameters in its frame, and a
    // reference could point to a dead object after the first suspension.
    QCoro::Task<void> partChangedTask(std::optional<QString> partId);
    void handleProcessChanged(const std::optional<QString>& processId);
    void handleClusterChanged(qint64 rank);
    void applySegmentationPreset(SegmentationPreset preset);
    QCoro::Task<void> startScanTask();
    QCoro::Task<void> reconstructionTask();
    QCoro::Task<void> segmentationTask();
    QCoro::Task<void> estimatePoseTask();
    QCoro::Task<void> planProcessTask();
    QCoro::Task<void> oneClickTask();
    QCoro::Task<void> executePlanTask();

    // PlanExecutionHost.
    QObject* aliveToken() override { return this; }
    // Trimmed at each read, while _serviceUrl keeps the text as it was given. The action runner
    // gets its address through this function too, so both sides see the same one.
    QString serviceBaseUrl() const override { return _serviceUrl.trimmed(); }
    void setBusyLabel(const QString& label) override;
    void setInfoMessage(const QString& text) override;
    void setErrorMessage(const QString& text) override;
    // Label and action are taken by value, so the callable and its captures stay alive in the
    // coroutine frame while the action is suspended.
    QCoro::Task<void> runAction(QString busyLabel, std::function<QCoro::Task<void>()> action) override;
    // The fields are private, so plan execution reads its inputs through this snapshot and hands
    // its findings back through storeReviewResults().
    AssemblyReviewInputs reviewInputs() const override;
    void storeReviewResults(const AssemblyReviewResults& results) override;
    QCoro::Task<void> ensureCaptureRuntimeReady(QString ip, QString serial) override;

signals:
    void changed();
    void fieldsChanged();
    void poseChanged();
    void sceneViewChanged();

private:
    void start();
    void onRobotChanged();
    void onPoseChanged();
    // Also handed to _actions as a callback, which lets the runner have the page updated when its
    // busy flag or messages change.
    void refresh();
    void pushOverlays();

    // The steps the buttons and one-click share; each throws its blocker or failure.
    QCoro::Task<void> refreshHealthStep();
    QCoro::Task<void> refreshCatalogsStep();
    // The robot is an argument and not read from _robot, so a scan that is suspended keeps the arm
    // it was started for even if the selection changes meanwhile.
    QCoro::Task<void> startScanStep(std::optional<SelectedRobot> robot);
    QCoro::Task<void> reconstructionStep();
    QCoro::Task<void> segmentationStep();
    QCoro::Task<void> estimatePoseStep();
    // Takes the pose by value for the same reason: live updates of _pose do not reach a planning
    // step that is already under way.
    QCoro::Task<void> planProcessStep(std::optional<Pose> pose);
    // What keeps a step from starting, as the text shown.
    std::optional<QString> reconstructionBlocker() const;
    std::optional<QString> segmentationBlocker() const;
    std::optional<QString> estimateBlocker() const;
    std::optional<QString> planBlocker() const;
    // An empty optional stands for nothing in the way. A text becomes an exception, so a step
    // shared with one-click needs no return value to say that it could not start.
    static void throwIfBlocked(const std::optional<QString>& blocker);
    std::optional<QString> estimateSessionId() const;

    // Non-owning pointers that can be null. Do not keep them across a co_await: a refreshed
    // catalog or a new segmentation may replace what they point at.
    const AssemblyPartSpec* selectedPart() const;
    const AssemblyProcessSpec* selectedProcess() const;
    const PointCloudClusterInfo* describedCluster() const;

    // Turns null by itself when the scope is destroyed, so test it before each use.
    QPointer<ProviderScope> _scope;
    AssemblyTaskOptions _options;
    // Owned here although it works back through the PlanExecutionHost side of this object; it must
    // therefore not outlive it.
    std::unique_ptr<PlanSequenceExecutor> _executor;
    bool _started = false;
    // Robot and pose are watched separately because they lead to different handlers,
    // onRobotChanged() and onPoseChanged().
    CellSubscription _robotWatch;
    CellSubscription _poseWatch;
    std::optional<SelectedRobot> _robot;
    std::optional<Pose> _pose;

    QString _serviceUrl;
    // The texts the form starts with. The 8 is also what parseIntField() returns for text that is
    // no integer, so keep the two equal when changing either.
    QString _captureCountText = QStringLiteral("8");
    QString _intervalText = QStringLiteral("0.8");
    QString _settleText = QStringLiteral("0.3");
    QString _voxelText = QStringLiteral("3.0");
    std::optional<AssemblyServiceHealth> _health;
    std::optional<AssemblyPartsCatalog> _partsCatalog;
    std::optional<AssemblyProcessesCatalog> _processesCatalog;
    // Each of these five is built on the one before it, so replacing one makes the later ones out
    // of date. The can... getters look at presence only: an outdated result left in place would
    // still enable the next step.
    std::optional<PointCloudScanResult> _scanResult;
    std::optional<PointCloudReconstructionResult> _reconstructionResult;
    std::optional<PointCloudSegmentationResult> _segmentationResult;
    std::optional<AssemblyPoseEstimateResult> _poseEstimate;
    std::optional<AssemblyProcessPlanResult> _planResult;
    // Empty means that no place pose of the user's own is in force.
    std::optional<pose_matrix::Rows> _placePoseOverride;
    // Selections are kept as ids and not as list positions, so they still name the same entry when
    // a reloaded catalog has another order.
    std::optional<QString> _selectedPartId;
    std::optional<QString> _selectedProcessId;
    std::optional<qint64> _selectedClusterRank;
    bool _removeTablePlane = true;
    bool _pointerInScene = false;

    // Guarded, because the view can be destroyed before this object; it then reads as null instead
    // of dangling.
    QPointer<PointCloudSceneViewState> _sceneView;
    QList<SceneFrameOverlay> _overlays;
    // The busy flag and banner texts, and the frame every action runs in.
    PickActionRunner _actions{this, PickActionRunner::OnStart::clearInfo, [this] { refresh(); },
                              [this] { return serviceBaseUrl(); }};
};
