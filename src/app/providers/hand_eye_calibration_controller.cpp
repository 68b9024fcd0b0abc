/*
 * Drives a hand-eye calibration on one arm, from starting its runtime and entering zero gravity
 * through sampling and solving to applying or rolling back the result. The steps are coroutines
 * that publish a patch of the view state, await the service, and check that the controller is
 * still alive before touching it again. A heartbeat timer and a WebSocket event channel run beside
 * them and publish through the same patch. initialize has to succeed before a session can start;
 * it also arms a Teardown, which can outlive the controller and closes the session, enables hold
 * current and stops the runtime.
 */
#include "hand_eye_calibration_controller.h"

#include "utils/guarded_zone.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>

namespace {
using Phase = CalibrationUiPhase;
using Self = HandEyeCalibrationController;

const QString unavailableFeedback = QStringLiteral("暂时还不能开始标定");
const QString eventsNotReadyText = QStringLiteral("画面和提示信息暂未就绪");
constexpr auto joinPoll = std::chrono::milliseconds(10);

// A task with nothing to do, for the registry callback when the teardown it points to no longer
// exists.
QCoro::Task<void> finished()
{
    co_return;
}

// Both halves are needed: the pointer turns null on destruction, but a disposed controller can
// exist for a while longer and must not be patched either.
bool alive(const QPointer<Self>& self)
{
    return self && self->mounted();
}

// Clears the re-entry guard of initialize however it ends, unless the controller is gone.
struct InitializingGuard {
    QPointer<Self> self;
    bool* flag;
    ~InitializingGuard()
    {
        if (self) {
            *flag = false;
        }
    }
};
}  // namespace

// The closing sequence and its state, held by shared pointer so that it can finish after the
// controller is gone. It keeps its own service and target and never reaches back into the
// controller.
struct HandEyeCalibrationController::Teardown {
    std::shared_ptr<HandEyeCalibrationService> service;
    CalibrationTarget target;
    MotionStopRegistration registration;
    // True from the first closing step to the last. Meanwhile a second caller joins the run,
    // armMotionStop leaves the teardown alone, and dispose hands over the disposal of the service.
    bool running = false;
    // Completed by the motion-stop registry (a disconnect or the shell's exit): the page's later
    // close must not repeat it.
    bool doneByRegistry = false;
    bool disposeServiceAfter = false;

    // Takes the shared pointer by value: the coroutine frame then keeps the teardown alive across
    // its awaits, even if the controller lets go of it.
    static QCoro::Task<void> run(std::shared_ptr<Teardown> teardown, bool byRegistry)
    {
        if (teardown->running) {
            // A second caller polls every 10 ms until the first run ends, then returns without
            // sending the steps again. So both callers come back only when the arm has been dealt
            // with.
            while (teardown->running) {
                co_await precise_wait::sleepFor(joinPoll);
            }
            co_return;
        }
        if (teardown->doneByRegistry) {
            co_return;
        }
        teardown->running = true;
        std::shared_ptr<HandEyeCalibrationService> service = teardown->service;
        const QString ip = teardown->target.ip;
        const QString serial = teardown->target.serial;
        // Each step is tried whatever became of the one before.
        try {
            co_await service->closeSession(ip);
        } catch (...) {
        }
        try {
            co_await service->enableHoldCurrent(ip, serial);
        } catch (...) {
        }
        try {
            co_await service->stopRuntime(ip, serial);
        } catch (...) {
        }
        // Nothing suspends from here to the end, so a joiner that wakes up later sees the flags
        // set and the registration released together.
        teardown->running = false;
        // A run asked for by shutdown leaves this false, and a later shutdown then builds a new
        // teardown and sends the steps again.
        teardown->doneByRegistry = teardown->doneByRegistry || byRegistry;
        teardown->registration.release();
        if (teardown->disposeServiceAfter) {
            service->dispose();
        }
    }
};

// One round of answers from the runtime. An empty session or result means the runtime reported
// none, and applyLoaded picks the phase from that.
struct HandEyeCalibrationController::Loaded {
    std::vector<CalibrationCameraInfo> cameras;
    std::vector<CalibrationProfile> profiles;
    std::vector<CalibrationBoardPreset> boards;
    std::optional<CalibrationSessionState> session;
    std::vector<CalibrationSampleSummary> samples;
    std::optional<CalibrationResult> result;
};

HandEyeCalibrationController::HandEyeCalibrationController(QString id, CalibrationTarget target,
                                                           std::function<void()> onResultChanged,
                                                           HandEyeCalibrationTimings timings,
                                                           std::shared_ptr<MotionStopRegistry> motionStops)
    : Cell<HandEyeCalibrationViewState>(std::move(id), {}),
      _target(std::move(target)),
      _onResultChanged(std::move(onResultChanged)),
      _timings(timings),
      _service(std::make_shared<HandEyeCalibrationService>(timings)),
      _motionStops(std::move(motionStops))
{
    // Only configured here; startHeartbeat starts it at the end of a successful initialize.
    _heartbeatTimer.setTimerType(Qt::PreciseTimer);
    _heartbeatTimer.setInterval(_timings.heartbeatPeriod);
    connect(&_heartbeatTimer, &QTimer::timeout, this, [this] { guarded_zone::run([this] { beat(); }); });
}

HandEyeCalibrationController::~HandEyeCalibrationController()
{
    dispose();
}

// Ends the local side only; the closing steps on the arm belong to Teardown::run. The _mounted
// check makes a second call harmless, which matters because the destructor calls this again after
// an explicit dispose.
void HandEyeCalibrationController::dispose()
{
    if (!_mounted) {
        return;
    }
    stopLocalWork();
    // From here on alive() fails, so a coroutine that resumes later leaves without patching the
    // state.
    _mounted = false;
    // A shutdown under way keeps the client until its last step is done.
    if (_teardown && _teardown->running) {
        _teardown->disposeServiceAfter = true;
    } else {
        _service->dispose();
    }
}

// True from armMotionStop until the teardown has run, provided a registry was given.
bool HandEyeCalibrationController::holdsMotionStop() const
{
    return _teardown && _teardown->registration.active();
}

void HandEyeCalibrationController::patch(const HandEyeCalibrationViewStatePatch& changes)
{
    set(value().copyWith(changes));
}

// Turns a caught exception into text for the page. A UserFacingError supplies its own message,
// other standard exceptions give what(), and anything else gets a fixed text.
QString HandEyeCalibrationController::messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        if (text.startsWith(QLatin1String("Exception: "))) {
            // The prefix is 11 characters long with its space: "Exception: timeout" becomes
            // "timeout".
            text = text.mid(11);
        }
        return text;
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

void HandEyeCalibrationController::stopLocalWork()
{
    _heartbeatTimer.stop();
    if (_eventChannel) {
        // Disconnected before closing, so that our own disconnected handler does not run and
        // release the channel a second time. deleteLater lets signals still on the call stack
        // finish, and the emptied pointer allows connectEventStream to open a new channel.
        disconnect(_eventChannel.get(), nullptr, this, nullptr);
        _eventChannel->close();
        _eventChannel.release()->deleteLater();
    }
}

// Prepares the closing steps before the arm is made movable. A teardown that is running or still
// registered is kept; otherwise a new one is made, so the flags of a finished run do not carry
// over.
void HandEyeCalibrationController::armMotionStop()
{
    if (_teardown && (_teardown->running || _teardown->registration.active())) {
        return;
    }
    _teardown = std::make_shared<Teardown>();
    _teardown->service = _service;
    _teardown->target = _target;
    // Without a registry the teardown stays unregistered, and shutdown, finding no active
    // registration, builds its own.
    if (!_motionStops) {
        return;
    }
    // Long enough for close, hold and stop against an arm that answers slowly; an arm that
    // does not answer at all is given up on after this.
    const auto bound = _timings.httpWait + _timings.link.createDelay + _timings.bridgeOpenWait + _timings.bridgeHold
                       + _timings.link.closeWait + _timings.link.createDelay + _timings.controlReplyWait;
    // The teardown owns the registration and the registry holds this callback, so a strong pointer
    // here would keep the teardown alive for as long as it stays registered.
    std::weak_ptr<Teardown> weak = _teardown;
    _teardown->registration = _motionStops->registerAwaited(
        QStringLiteral("hand-eye calibration"),
        [weak]() -> QCoro::Task<void> {
            if (std::shared_ptr<Teardown> teardown = weak.lock()) {
                return Teardown::run(teardown, true);
            }
            return finished();
        },
        bound);
}

// Picks a profile belonging to the given camera: the current one if it fits, else the camera's
// default, else the first in list order. Take P1 and P2 for camera A and P3 for camera B, with P3
// current and A chosen: the answer is P2 if that is A's default, and P1 if A has none.
std::optional<QString> HandEyeCalibrationController::pickProfile(const std::vector<CalibrationProfile>& profiles,
                                                                 const std::vector<CalibrationCameraInfo>& cameras,
                                                                 const std::optional<QString>& cameraId,
                                                                 const std::optional<QString>& current)
{
    if (profiles.empty() || !cameraId) {
        return std::nullopt;
    }
    std::vector<const CalibrationProfile*> candidates;
    for (const CalibrationProfile& profile : profiles) {
        if (profile.cameraId == *cameraId) {
            candidates.push_back(&profile);
        }
    }
    const auto has = [&candidates](const QString& id) {
        return std::any_of(candidates.begin(), candidates.end(), [&id](const auto* p) { return p->profileId == id; });
    };
    if (candidates.empty()) {
        return std::nullopt;
    }
    if (current && has(*current)) {
        return current;
    }
    const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                     [&cameraId](const CalibrationCameraInfo& c) { return c.cameraId == *cameraId; });
    // The default counts only when it is among this camera's own profiles; a default id that is
    // not listed falls through to the first candidate.
    if (camera != cameras.end() && camera->defaultProfileId && has(*camera->defaultProfileId)) {
        return camera->defaultProfileId;
    }
    return candidates.front()->profileId;
}

// Reports the first gap in the order cameras, profiles, boards, so with all three lists empty the
// user reads about the camera.
QString HandEyeCalibrationController::readyMessage(const HandEyeCalibrationViewState& state)
{
    if (state.cameras.empty()) {
        return QStringLiteral("暂时没有可用相机，请检查后重试");
    }
    if (state.profiles.empty()) {
        return QStringLiteral("暂时没有可用的相机参数，请稍后重试");
    }
    if (state.boards.empty()) {
        return QStringLiteral("暂时没有可用的标定板设置，请稍后重试");
    }
    return QStringLiteral("准备完成，可以开始设置标定");
}

QCoro::Task<HandEyeCalibrationController::Loaded> HandEyeCalibrationController::loadRuntimeData()
{
    // Copied to locals because the controller may be destroyed during the awaits below; nothing
    // after the first one uses a member. The caller checks alive() before it applies the data.
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const QString ip = _target.ip;
    // All six go out at once; the ones still running when another fails finish on their own.
    auto cameras = service->fetchCameras(ip);
    auto profiles = service->fetchProfiles(ip);
    auto boards = service->fetchBoards(ip);
    auto session = service->fetchCurrentSession(ip);
    auto samples = service->fetchSamples(ip);
    auto result = service->fetchCurrentResult(ip);
    Loaded loaded;
    // Awaited in a fixed order, so a failure shows only when its turn comes: if the boards request
    // fails at once, the exception is still thrown after cameras and profiles have arrived.
    loaded.cameras = co_await std::move(cameras);
    loaded.profiles = co_await std::move(profiles);
    loaded.boards = co_await std::move(boards);
    loaded.session = co_await std::move(session);
    loaded.samples = co_await std::move(samples);
    loaded.result = co_await std::move(result);
    co_return loaded;
}

// Publishes a loaded round in one patch. A selected camera or board is kept while the new list
// still has it, otherwise the first entry is taken, and an empty list gives none.
void HandEyeCalibrationController::applyLoaded(const Loaded& loaded, const CalibrationRuntimeStatus& status,
                                               const QString& feedbackSuffix)
{
    const HandEyeCalibrationViewState& now = value();
    std::optional<QString> camera;
    if (!loaded.cameras.empty()) {
        const bool keep = now.selectedCameraId
                          && std::any_of(loaded.cameras.begin(), loaded.cameras.end(),
                                         [&now](const auto& c) { return c.cameraId == *now.selectedCameraId; });
        camera = keep ? now.selectedCameraId : loaded.cameras.front().cameraId;
    }
    // Chosen after the camera, because the profile has to belong to the camera just settled on.
    const std::optional<QString> profile = pickProfile(loaded.profiles, loaded.cameras, camera, now.selectedProfileId);
    std::optional<QString> board;
    if (!loaded.boards.empty()) {
        const bool keep = now.selectedBoardId
                          && std::any_of(loaded.boards.begin(), loaded.boards.end(),
                                         [&now](const auto& b) { return b.boardId == *now.selectedBoardId; });
        board = keep ? now.selectedBoardId : loaded.boards.front().boardId;
    }
    // A result outranks a session: with both present the phase is resultReady, and with neither it
    // is runtimeReady.
    const Phase phase = loaded.result ? Phase::resultReady : loaded.session ? Phase::sessionActive : Phase::runtimeReady;
    // A scratch state holding just the new lists: readyMessage takes a view state, and the
    // published one still has the old lists at this point.
    HandEyeCalibrationViewState lists;
    lists.cameras = loaded.cameras;
    lists.profiles = loaded.profiles;
    lists.boards = loaded.boards;
    patch({.phase = phase,
           .runtimeStatus = status,
           .cameras = loaded.cameras,
           .profiles = loaded.profiles,
           .boards = loaded.boards,
           .selectedCameraId = camera,
           .selectedProfileId = profile,
           .selectedBoardId = board,
           .session = loaded.session,
           .samples = loaded.samples,
           .result = loaded.result,
           .feedbackMessage = readyMessage(lists) + feedbackSuffix,
           .clearError = true});
}

QCoro::Task<void> HandEyeCalibrationController::initialize()
{
    // A call made while another is under way returns at once; it does not wait for the first to
    // finish.
    if (_initializing || !_mounted) {
        co_return;
    }
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const CalibrationTarget target = _target;
    _initializing = true;
    // Lives in the coroutine frame, so the flag is cleared on every return below as well as after
    // a failure.
    InitializingGuard guard{self, &_initializing};
    patch({.phase = Phase::startingRuntime,
           .samples = std::vector<CalibrationSampleSummary>{},
           .feedbackMessage = QStringLiteral("正在准备标定环境..."),
           .clearSession = true,
           .clearMetrics = true,
           .clearResult = true,
           .clearError = true});
    std::exception_ptr failure;
    try {
        const CalibrationRuntimeStatus started = co_await service->startRuntime(target.ip, target.serial);
        // The await may have outlasted the page. Members, patch included, may be used only after
        // this check, and it is repeated after each later await.
        if (!alive(self)) {
            co_return;
        }
        patch({.runtimeStatus = started});
        const CalibrationRuntimeStatus ready = co_await service->waitUntilRuntimeReady(target.ip, target.serial);
        if (!alive(self)) {
            co_return;
        }
        // Only a ready runtime puts the arm into zero-gravity; from here on every way out
        // sends the hold command.
        armMotionStop();
        co_await service->enterZeroGravityMode(target.ip, target.serial);
        if (!alive(self)) {
            co_return;
        }
        const Loaded loaded = co_await loadRuntimeData();
        if (!alive(self)) {
            co_return;
        }
        applyLoaded(loaded, ready, QStringLiteral("（已进入零重力模式）"));
        // The heartbeat starts only once the data is in. The event stream is opened here just for
        // a session the runtime already had; for a new one startSession opens it.
        startHeartbeat();
        if (loaded.session) {
            connectEventStream();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive(self)) {
        co_return;
    }
    // Built here, not received from the arm. The catch covers starting, waiting, zero gravity and
    // loading alike, so all of them show the same reason, and the error message tells them apart.
    CalibrationRuntimeStatus failed;
    failed.status = QStringLiteral("error");
    failed.ok = false;
    failed.reason = QStringLiteral("runtime_unavailable");
    failed.serial = target.serial;
    patch({.phase = Phase::runtimeUnavailable,
           .runtimeStatus = failed,
           .feedbackMessage = unavailableFeedback,
           .errorMessage = messageOf(failure)});
    // The armed teardown stays in place: zero gravity may already have been entered, and the hold
    // command must still be possible.
    stopLocalWork();
}

QCoro::Task<void> HandEyeCalibrationController::refresh()
{
    if (!_mounted) {
        co_return;
    }
    // A runtime that was never ready gets the full initialize. A ready one is only asked for its
    // health and its data, without repeating the start or the zero-gravity command.
    if (!value().runtimeStatus || !value().runtimeStatus->isReady()) {
        co_await initialize();
        co_return;
    }
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const CalibrationTarget target = _target;
    patch({.feedbackMessage = QStringLiteral("正在刷新标定状态..."), .clearError = true});
    std::exception_ptr failure;
    try {
        const CalibrationRuntimeStatus health = co_await service->fetchRuntimeHealth(target.ip, target.serial);
        if (!alive(self)) {
            co_return;
        }
        const Loaded loaded = co_await loadRuntimeData();
        if (!alive(self)) {
            co_return;
        }
        applyLoaded(loaded, health, QString());
        if (loaded.session) {
            // Does nothing if a channel is already open, so repeated refreshes do not stack up
            // connections.
            connectEventStream();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive(self)) {
        co_return;
    }
    patch({.phase = Phase::runtimeUnavailable, .feedbackMessage = unavailableFeedback, .errorMessage = messageOf(failure)});
    stopLocalWork();
}

QCoro::Task<void> HandEyeCalibrationController::startSession()
{
    const HandEyeCalibrationViewState& now = value();
    // Starts only from runtimeReady with camera, profile and board all chosen; any other call is
    // ignored silently.
    if (!_mounted || now.phase != Phase::runtimeReady || !now.selectedCameraId || !now.selectedProfileId
        || !now.selectedBoardId) {
        co_return;
    }
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const QString ip = _target.ip;
    // The ids are copied out before the patch below changes the state that `now` was taken from.
    const QString cameraId = *now.selectedCameraId;
    const QString profileId = *now.selectedProfileId;
    const QString boardId = *now.selectedBoardId;
    // Leaving runtimeReady also blocks a second start while this one is pending. Samples and
    // results of an earlier session are cleared before the new one is requested.
    patch({.phase = Phase::startingSession,
           .samples = std::vector<CalibrationSampleSummary>{},
           .feedbackMessage = QStringLiteral("正在准备采样..."),
           .clearSession = true,
           .clearMetrics = true,
           .clearResult = true,
           .clearError = true});
    std::exception_ptr failure;
    try {
        const CalibrationSessionState session = co_await service->startSession(ip, cameraId, profileId, boardId);
        if (!alive(self)) {
            co_return;
        }
        std::vector<CalibrationSampleSummary> samples = co_await service->fetchSamples(ip);
        if (!alive(self)) {
            co_return;
        }
        patch({.phase = Phase::sessionActive,
               .session = session,
               .samples = std::move(samples),
               .feedbackMessage = QStringLiteral("准备完成，请开始采样"),
               .clearError = true});
        // Opened after the patch, so that a failed connect can put its own text in place of the
        // ready message.
        connectEventStream();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive(self)) {
        // Back to runtimeReady with the selections untouched, so the user can start again
        // directly.
        patch({.phase = Phase::runtimeReady,
               .feedbackMessage = QStringLiteral("开始标定失败"),
               .errorMessage = messageOf(failure)});
    }
}

QCoro::Task<void> HandEyeCalibrationController::solve()
{
    const HandEyeCalibrationViewState& now = value();
    // Needs an active session with at least one accepted sample. The solving phase set below keeps
    // a second call out.
    if (!_mounted || now.phase != Phase::sessionActive || !now.session || now.session->acceptedSamples <= 0) {
        co_return;
    }
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const QString ip = _target.ip;
    patch({.phase = Phase::solving, .feedbackMessage = QStringLiteral("正在计算标定结果..."), .clearError = true});
    std::exception_ptr failure;
    try {
        const CalibrationResult result = co_await service->solve(ip);
        if (!alive(self)) {
            co_return;
        }
        patch({.phase = Phase::resultReady,
               .result = result,
               .feedbackMessage = QStringLiteral("标定结果已生成"),
               .clearError = true});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive(self)) {
        // A failed solve returns to sessionActive: the samples are kept, and the user can add more
        // or try again.
        patch({.phase = Phase::sessionActive,
               .feedbackMessage = QStringLiteral("标定计算失败"),
               .errorMessage = messageOf(failure)});
    }
}

// Apply and rollback both change the result in force on the arm and report the one now active.
struct HandEyeCalibrationController::ResultSwap {
    Phase busyPhase;
    QString busyText;
    // The service method to call with the arm's address; it is the only step in which apply and
    // rollback differ, apart from phase and texts.
    QCoro::Task<CalibrationResult> (HandEyeCalibrationService::*call)(QString);
    QString doneText;
    QString failText;
};

QCoro::Task<void> HandEyeCalibrationController::applyResult()
{
    // Needs both the resultReady phase and a stored result, so a second apply is refused while
    // applyInProgress is shown.
    if (!_mounted || value().phase != Phase::resultReady || !value().result) {
        co_return;
    }
    ResultSwap swap{Phase::applyInProgress, QStringLiteral("正在保存标定结果..."), &HandEyeCalibrationService::applyResult,
                    QStringLiteral("新的标定结果已生效"), QStringLiteral("保存标定结果失败")};
    co_await swapResult(std::move(swap));
}

QCoro::Task<void> HandEyeCalibrationController::rollbackResult()
{
    // A wider gate than that of apply: either the resultReady phase or a stored result is enough.
    if (!_mounted || (value().phase != Phase::resultReady && !value().result)) {
        co_return;
    }
    ResultSwap swap{Phase::rollbackInProgress, QStringLiteral("正在恢复上一次标定结果..."),
                    &HandEyeCalibrationService::rollbackResult, QStringLiteral("已恢复到上一次标定结果"),
                    QStringLiteral("恢复上一次标定结果失败")};
    co_await swapResult(std::move(swap));
}

QCoro::Task<void> HandEyeCalibrationController::swapResult(ResultSwap swap)
{
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const QString ip = _target.ip;
    patch({.phase = swap.busyPhase, .feedbackMessage = swap.busyText, .clearError = true});
    std::exception_ptr failure;
    try {
        const CalibrationResult result = co_await ((*service).*swap.call)(ip);
        if (!alive(self)) {
            co_return;
        }
        // Called only after the service has succeeded, and before the new result is published in
        // this cell.
        if (_onResultChanged) {
            _onResultChanged();
        }
        patch({.phase = Phase::resultReady, .result = result, .feedbackMessage = swap.doneText, .clearError = true});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive(self)) {
        // Failure ends in resultReady too, but without a new result: the one shown before stays
        // and the action can be repeated.
        patch({.phase = Phase::resultReady, .feedbackMessage = swap.failText, .errorMessage = messageOf(failure)});
    }
}

QCoro::Task<void> HandEyeCalibrationController::restartCalibration()
{
    if (!_mounted || !value().canRestartCalibration()) {
        co_return;
    }
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const QString ip = _target.ip;
    // The events end with the session; the heartbeat keeps the runtime alive meanwhile.
    if (_eventChannel) {
        // The same order as in stopLocalWork, without stopping the heartbeat timer.
        disconnect(_eventChannel.get(), nullptr, this, nullptr);
        _eventChannel->close();
        _eventChannel.release()->deleteLater();
    }
    try {
        // A failed close is ignored, so the page returns to its starting point whatever the
        // runtime answers.
        co_await service->closeSession(ip);
    } catch (...) {
    }
    if (!alive(self)) {
        co_return;
    }
    // The camera, profile and board selections are not touched, so startSession can follow at
    // once.
    patch({.phase = Phase::runtimeReady,
           .samples = std::vector<CalibrationSampleSummary>{},
           .feedbackMessage = QStringLiteral("已重置当前标定流程，请重新开始采样"),
           .clearSession = true,
           .clearMetrics = true,
           .clearResult = true,
           .clearError = true});
}

// Changing the camera picks the profile again, since a profile belongs to one camera. The current
// profile survives only if it is also listed for the new one.
void HandEyeCalibrationController::selectCamera(const std::optional<QString>& cameraId)
{
    const HandEyeCalibrationViewState& now = value();
    patch({.selectedCameraId = cameraId,
           .selectedProfileId = pickProfile(now.profiles, now.cameras, cameraId, now.selectedProfileId)});
}

void HandEyeCalibrationController::selectProfile(const std::optional<QString>& profileId)
{
    patch({.selectedProfileId = profileId});
}

void HandEyeCalibrationController::selectBoard(const std::optional<QString>& boardId)
{
    patch({.selectedBoardId = boardId});
}

// Stops the timer and the channel and shows the loss; it sends nothing to the arm. The closing
// steps for a disconnect come through the motion-stop registry.
void HandEyeCalibrationController::handlePrimaryConnectionLost()
{
    stopLocalWork();
    if (_mounted) {
        patch({.phase = Phase::runtimeUnavailable,
               .feedbackMessage = QStringLiteral("设备连接已断开"),
               .errorMessage = QStringLiteral("设备连接已断开，标定已停止")});
    }
}

// Joins a teardown that is running, runs one that is registered, and returns without sending
// anything if the registry has already finished it. In the remaining cases the branch below builds
// a fresh one, so the closing steps are sent even when initialize never got as far as arming.
QCoro::Task<void> HandEyeCalibrationController::shutdown()
{
    stopLocalWork();
    if (!_teardown || (!_teardown->running && !_teardown->registration.active() && !_teardown->doneByRegistry)) {
        // Nothing under way: a teardown of its own (no registry entry to release).
        auto teardown = std::make_shared<Teardown>();
        teardown->service = _service;
        teardown->target = _target;
        _teardown = teardown;
    }
    std::shared_ptr<Teardown> teardown = _teardown;
    co_await Teardown::run(teardown, false);
}

void HandEyeCalibrationController::startHeartbeat()
{
    _heartbeatTimer.stop();
    // Failures from an earlier run must not count towards the limit of two.
    _heartbeatFailures = 0;
    _heartbeatTimer.start(_timings.heartbeatPeriod);
}

void HandEyeCalibrationController::beat()
{
    // Beats do not wait for each other: each tick sends one.
    auto run = [](QPointer<Self> self, std::shared_ptr<HandEyeCalibrationService> service,
                  QString ip) -> QCoro::Task<void> {
        bool ok = true;
        try {
            co_await service->sendRuntimeHeartbeat(ip);
        } catch (...) {
            ok = false;
        }
        // Only existence is checked here, which is enough for the counter; _mounted is tested
        // before anything is published.
        if (!self) {
            co_return;
        }
        if (ok) {
            self->_heartbeatFailures = 0;
            co_return;
        }
        // Two failures with no success between them end the calibration: fail, success, fail
        // leaves the count at 1, while fail, fail reaches 2. As beats can overlap, the count
        // follows the order in which replies arrive.
        if (++self->_heartbeatFailures >= 2 && self->_mounted) {
            self->stopLocalWork();
            self->patch({.phase = Phase::runtimeUnavailable,
                         .feedbackMessage = QStringLiteral("设备暂时没有响应"),
                         .errorMessage = QStringLiteral("设备暂时无法继续标定，请稍后重试")});
        }
    };
    // Pointer, service and address are passed as arguments because a coroutine copies its
    // parameters into its frame, while lambda captures would be gone once this function returns.
    guarded_zone::spawn(run(QPointer<Self>(this), _service, _target.ip));
}

// Opens the channel unless there is one. Failure is not fatal: the phase stays as it is, and only
// the feedback text says that live messages are not available.
void HandEyeCalibrationController::connectEventStream()
{
    if (_eventChannel) {
        return;
    }
    try {
        _eventChannel = _service->connectEventChannel(_target.ip);
    } catch (...) {
        _eventChannel.reset();
    }
    if (!_eventChannel) {
        if (_mounted) {
            patch({.feedbackMessage = eventsNotReadyText});
        }
        return;
    }
    QWebSocket* channel = _eventChannel.get();
    connect(channel, &QWebSocket::textMessageReceived, this,
            guarded_zone::wrap([this](const QString& text) { handleEventText(text); }));
    connect(channel, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, guarded_zone::wrap([this](QAbstractSocket::SocketError) {
                if (_mounted) {
                    patch({.feedbackMessage = eventsNotReadyText});
                }
            }));
    // The end of the stream: forget it, so that the next connect opens a new channel. The error
    // handler stays: a refused connect reports its error only after `disconnected`.
    connect(channel, &QWebSocket::disconnected, this, guarded_zone::wrap([this, channel] {
                // Compared with the channel this handler was made for, so that a late signal
                // cannot release a newer one. Nothing reconnects here; the next refresh or session
                // start does.
                if (_eventChannel.get() == channel) {
                    disconnect(channel, &QWebSocket::textMessageReceived, this, nullptr);
                    disconnect(channel, &QWebSocket::disconnected, this, nullptr);
                    _eventChannel.release()->deleteLater();
                }
            }));
}

// A message that cannot be parsed or handled is dropped on its own, and the stream goes on with
// the next one.
void HandEyeCalibrationController::handleEventText(const QString& text)
{
    if (!_mounted) {
        return;
    }
    CalibrationRuntimeEvent event;
    try {
        event = HandEyeCalibrationService::parseEventMessage(text);
    } catch (...) {
        return;
    }
    try {
        handleRuntimeEvent(event);
    } catch (...) {
    }
}

// Maps a runtime event onto a state patch. Types not listed here are ignored, and so are metrics
// or sample events that lack their payload.
void HandEyeCalibrationController::handleRuntimeEvent(const CalibrationRuntimeEvent& event)
{
    const HandEyeCalibrationViewState& now = value();
    if (event.type == QLatin1String("preview_metrics")) {
        if (event.metrics) {
            patch({.metrics = event.metrics, .feedbackMessage = event.metrics->message});
        }
    } else if (event.type == QLatin1String("sample_accepted") || event.type == QLatin1String("sample_rejected")) {
        if (!event.sample) {
            return;
        }
        std::vector<CalibrationSampleSummary> samples = now.samples;
        const auto same = std::find_if(samples.begin(), samples.end(),
                                       [&event](const auto& s) { return s.sampleId == event.sample->sampleId; });
        // A known id is replaced in place and a new one goes to the front: with samples 3, 2, 1,
        // an event for 2 keeps the order, and one for 4 gives 4, 3, 2, 1.
        if (same != samples.end()) {
            *same = *event.sample;
        } else {
            samples.insert(samples.begin(), *event.sample);
        }
        std::optional<CalibrationSessionState> session;
        if (now.session) {
            session = now.session;
            // Counted afresh from the list instead of incremented, so an event sent twice does not
            // count twice. Five samples with three accepted give 3 and 2.
            session->acceptedSamples = int(std::count_if(samples.begin(), samples.end(), [](const auto& s) { return s.accepted; }));
            session->rejectedSamples = int(samples.size()) - session->acceptedSamples;
        }
        const QString feedback = event.sample->accepted ? QStringLiteral("样本已采纳") : QStringLiteral("样本被拒绝");
        patch({.session = session, .samples = std::move(samples), .feedbackMessage = feedback});
    } else if (event.type == QLatin1String("coverage_hint")) {
        patch({.feedbackMessage = event.hint.value_or(QStringLiteral("请调整采样姿态"))});
    } else if (event.type == QLatin1String("result_ready")) {
        // The event only announces the result, which is then fetched. This handler is not a
        // coroutine, so the fetch is spawned and finishes later.
        guarded_zone::spawn(refreshResultFromRuntime());
    } else if (event.type == QLatin1String("session_error")) {
        // Only the phase and the texts change; the heartbeat and the event channel keep running.
        patch({.phase = Phase::error,
               .feedbackMessage = QStringLiteral("标定过程中出现异常"),
               .errorMessage = event.errorMessage.value_or(QStringLiteral("标定过程中出现异常"))});
    }
}

QCoro::Task<void> HandEyeCalibrationController::refreshResultFromRuntime()
{
    QPointer<Self> self(this);
    std::shared_ptr<HandEyeCalibrationService> service = _service;
    const QString ip = _target.ip;
    std::optional<CalibrationResult> result;
    try {
        result = co_await service->fetchCurrentResult(ip);
    } catch (...) {
        // A failed fetch leaves the state as it was, with no error shown.
        co_return;
    }
    // An announced result may still come back empty; then the current phase is kept rather than
    // showing resultReady with nothing in it.
    if (!result || !alive(self)) {
        co_return;
    }
    patch({.phase = Phase::resultReady,
           .result = result,
           .feedbackMessage = QStringLiteral("标定结果已生成"),
           .clearError = true});
}
