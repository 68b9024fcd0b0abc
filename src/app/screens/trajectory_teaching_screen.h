/*
 * Declares the state object behind a QML page that samples joint frames into a recording and plays
 * a chosen list of frames back over the robot link. Both flows live in one object: teaching and
 * replay start as coroutines, while their timed parts hang on separate timers for sampling,
 * arrival, replay and settling. Replay progress sits in three flags and two counters, from which
 * the read-only properties are served. Those properties share the changed() signal, so one emit
 * makes QML read them all again. Intervals come in through Timings, while the motion thresholds
 * are compile-time constants.
 */
#pragma once

#include "communication/robot_communicator.h"
#include "models/saved_trajectory.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "services/motion_stop_registry.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AppNavigator;

// The teaching page: records a hand-guided motion in zero-gravity mode, keeps the recordings
// in the saved list, selects, deletes, exports and imports them, and replays the selected one
// on the arm (arrival wait, streamed frames, settle and hold).
class TrajectoryTeachingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(QVariantList trajectories READ trajectoriesVariant NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndexValue NOTIFY changed)
    Q_PROPERTY(int replayPhase READ replayPhaseValue NOTIFY changed)
    Q_PROPERTY(QString replayLabel READ replayLabel NOTIFY changed)
    Q_PROPERTY(QString replayHint READ replayHint NOTIFY changed)
    Q_PROPERTY(bool replayEnabled READ replayEnabled NOTIFY changed)
    Q_PROPERTY(bool replayBusy READ replayBusy NOTIFY changed)
    Q_PROPERTY(int speedStep READ speedStep NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(bool loop READ loop NOTIFY changed)
public:
    // Every value is in milliseconds. The set is a constructor argument, so a caller can run the
    // same logic with much shorter waits.
    struct Timings {
        int samplingMs = 50;
        int arrivalPollMs = 100;
        // With a poll every 100 ms, this cap leaves room for about 80 polls.
        int arrivalCapMs = 8000;
        int settlePollMs = 100;
        // At 100 ms a poll this is about 9 polls, well above the restPolls count of 2; keep that
        // margin when changing either.
        int settleCapMs = 900;
        int noticeMs = 1200;
        int exportNoticeMs = 5000;
        int failureNoticeMs = 3000;
    };

    // The replay's phase as the button shows it.
    enum class ReplayPhase { idle, movingToStart, stopping, replaying };

    // 0.03 rad is about 1.7 degrees.
    static constexpr double arrivalTolerance = 0.03;   // rad
    // 0.12 rad/s is about 6.9 degrees per second.
    static constexpr double arrivalVelocity = 0.12;    // rad/s
    // Three polls at the default 100 ms span about 200 ms from the first to the third.
    static constexpr int arrivalPolls = 3;
    // Stricter than arrivalVelocity: 0.08 rad/s is about 4.6 degrees per second.
    static constexpr double restVelocity = 0.08;       // rad/s
    static constexpr int restPolls = 2;
    // The slider: factor = step / 10, from 0.5 to 2.0.
    static constexpr int minSpeedStep = 5;
    static constexpr int maxSpeedStep = 20;

    // Uses ProviderScope::current().
    explicit TrajectoryTeachingScreenState(QObject* parent = nullptr);
    // Takes the scope and timings explicitly instead of looking up the current scope.
    TrajectoryTeachingScreenState(ProviderScope& scope, Timings timings, QObject* parent = nullptr);
    ~TrajectoryTeachingScreenState() override;

    // The period of streamed frames for a speed factor, in milliseconds.
    static int replayPeriodMs(double factor);

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);
    // Where exports go; the platform's documents folder when not set.
    void setDocumentsFolder(const QString& folder) { _documentsFolder = folder; }
    const Timings& timings() const { return _timings; }

    bool connected() const;
    bool recording() const { return _recording; }
    const QList<JointFrame>& recordedFrames() const { return _recorded; }
    QVariantList trajectoriesVariant() const;
    std::optional<qsizetype> selectedIndex() const { return _selectedIndex; }
    // QML gets a plain int, so an empty selection becomes -1; a view must test for that before
    // using it as a row.
    int selectedIndexValue() const { return _selectedIndex ? int(*_selectedIndex) : -1; }
    ReplayPhase replayPhase() const;
    int replayPhaseValue() const { return int(replayPhase()); }
    QString replayLabel() const;
    QString replayHint() const;
    bool replayEnabled() const;
    // True through the stopping phase too, so the page stays busy until all three flags are down,
    // not just until frames end.
    bool replayBusy() const { return _movingToStart || _replaying || _stopping; }
    int speedStep() const { return _speedStep; }
    // Dividing by 10.0 keeps the fraction: step 5 gives 0.5, where integer division would give 0.
    double speedFactor() const { return _speedStep / 10.0; }
    QString speedText() const;
    bool loop() const { return _loop; }

    Q_INVOKABLE void pressTeach();
    Q_INVOKABLE void pressReplay();
    Q_INVOKABLE void selectTrajectory(int index);
    Q_INVOKABLE void deleteTrajectory(int index);
    Q_INVOKABLE void exportSelectedTrajectory();
    Q_INVOKABLE void importTrajectory();
    // From the slider's onMoved: the integer step (5..20).
    Q_INVOKABLE void setSpeedStep(int step);
    Q_INVOKABLE void setLoop(bool loop);
    // The page is going away: timers stop, nothing is sent, the selection is cleared.
    Q_INVOKABLE void close();

    QCoro::Task<void> startTeaching();
    QCoro::Task<void> stopTeaching();
    QCoro::Task<void> startReplay();
    // Called without arguments it passes the standard text and asks for both the hold current and
    // the feedback. The two flags are independent, so a caller can drop either one.
    void stopReplay(const QString& feedbackMessage = QStringLiteral("重播已停止"), bool restoreHoldCurrent = true,
                    bool showFeedback = true);
    QCoro::Task<void> importFromDialog();

signals:
    void navigatorChanged();
    void changed();
    // Every notice shown, for the view's tests.
    void noticeShown(const QString& text, int durationMs);

private:
    void notice(const QString& text, int durationMs = -1);
    RobotCommunicatorPtr link() const;
    std::optional<SpeedParams> currentLimits() const;
    void restoreHoldCurrent();
    void sample();
    // The frames are taken by value because a coroutine keeps its parameters across suspensions; a
    // reference could dangle or change while the dialog is open.
    QCoro::Task<void> showSaveDialog(QList<JointFrame> frames);
    void publishSelection();

    void sendFrame(const JointFrame& frame, double scale);
    void waitForStartPoint();
    bool hasReachedStartPoint() const;
    void beginReplayLoop(const QString& text);
    void replayTick(QTimer* timer);
    void finishStop(const QString& text, bool restoreHold, bool showFeedback, bool settle);
    void settleReplayStop(const QString& text, bool showFeedback);
    bool hasStoppedMoving() const;
    void finishReplayStop(const QString& text, bool showFeedback);
    void dropReplay();
    // The tick receives its own timer, so it can act on that timer without knowing which member
    // holds it.
    QTimer* startPeriodic(int ms, std::function<void(QTimer*)> tick);
    // Takes the pointer by reference so that the caller's member itself can be cleared.
    static void cancel(QPointer<QTimer>& timer);
    // Where exports are written (and imports are looked for first).
    QString documentsFolder() const;

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    Timings _timings;
    QString _documentsFolder;

    QList<JointFrame> _recorded;
    bool _recording = false;
    bool _closed = false;
    QPointer<QTimer> _samplingTimer;
    // A position in the list, not an identity: removing entry 1 moves the entry at 3 to 2.
    std::optional<qsizetype> _selectedIndex;

    // Replay.
    QPointer<QTimer> _arrivalTimer;
    QPointer<QTimer> _replayTimer;
    QPointer<QTimer> _settleTimer;
    // These three flags feed replayBusy(), so a change to any of them needs changed() emitted for
    // the view to follow.
    bool _movingToStart = false;
    bool _replaying = false;
    bool _stopping = false;
    int _arrivalCount = 0;
    int _settleCount = 0;
    // Step 10 is factor 1.0, the recorded speed.
    int _speedStep = 10;
    bool _loop = false;
    // Held by value, so a running replay does not depend on the list entry it came from.
    std::optional<QList<JointFrame>> _replayFrames;
    qsizetype _nextIndex = 0;
    SpeedParams _replayLimits;
    RobotCommunicatorPtr _replayLink;
    QElapsedTimer _waitStarted;
    // Members are destroyed in reverse order, so this registration and the subscriptions below go
    // before the replay state declared above them.
    MotionStopRegistration _motionStop;

    CellSubscription _linkWatch;
    CellSubscription _listWatch;
};
