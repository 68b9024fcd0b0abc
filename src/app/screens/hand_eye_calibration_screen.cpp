/*
 * Connects one calibration page to the controller that holds the calibration state. The
 * constructor fixes the arm and camera mode; after that, a controller or alias change lands in
 * rebuild(), which copies the state the getters turn into texts, lists and button flags. User
 * actions go the other way: they spawn controller tasks or pass on a selected id, and results come
 * back through rebuild(). Preview frames take their own path, from a timer through
 * tickPreviewFrame() to previewChanged(). Coroutines here may outlive the page, so after a wait
 * they check a QPointer before touching members.
 */
#include "hand_eye_calibration_screen.h"

#include "providers/hand_eye_calibration_provider.h"
#include "providers/robot_alias_provider.h"
#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

#include <QCoroTask>

namespace {
using Phase = CalibrationUiPhase;
using Self = HandEyeCalibrationScreenState;

const QColor red{0xFF, 0x52, 0x52};
const QColor orange{0xFF, 0xAB, 0x40};
const QColor green{0x69, 0xF0, 0xAE};
const QColor grey{0x9E, 0x9E, 0x9E};

QVariantMap item(const QString& value, const QString& text)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

QVariantMap line(const QString& label, const QString& value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// Formats an optional number for display: 0.12345 with 3 decimals and " px" gives "0.123 px". A
// missing value gives "--" without the unit, so it can't be mistaken for a real zero.
QString fixed(const std::optional<double>& value, int decimals, const QString& unit = {})
{
    return value ? QString::number(*value, 'f', decimals) + unit : QStringLiteral("--");
}

// Finds the position of the selected id in a list, with the id read from each element through the
// callable. Returns -1 both when nothing is selected and when the selected id is no longer in the
// list.
template <class List, class Id>
int indexOf(const List& list, const std::optional<QString>& selected, Id id)
{
    if (!selected) {
        return -1;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (id(list[i]) == *selected) {
            return int(i);
        }
    }
    return -1;
}
}  // namespace

HandEyeCalibrationScreenState::HandEyeCalibrationScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    // Qt's default coarse timer may drift by about five percent; the precise type keeps the short
    // frame period even.
    _previewTimer.setTimerType(Qt::PreciseTimer);
    connect(&_previewTimer, &QTimer::timeout, this, [this] { tickPreviewFrame(); });
    // Without a scope the page keeps no target, so bodyState() is 0 and the getters work on a
    // default state.
    if (!_scope) {
        return;
    }
    _previewService = _scope->get(handEyeCalibrationPreviewServiceProvider).value();
    const std::optional<SelectedRobot> robot = _scope->read(selectedRobotProvider);
    if (robot) {
        _cameraMode = cameraConnectionModeFromText(robot->value(QStringLiteral("camera_connection_mode")));
        // A name of blanks only counts as missing, so resolveRobotDisplayName() receives an empty
        // optional and not an empty string.
        const QString remote = robot->value(QStringLiteral("remote_display_name")).trimmed();
        _remoteDisplayName = remote.isEmpty() ? std::nullopt : std::optional<QString>(remote);
        const QString ip = robot->value(QStringLiteral("ip"));
        const QString serial = robot->value(QStringLiteral("serial"));
        // Both values are required: the address fetches preview frames and the serial resolves the
        // display name. With either one empty the page has no target and creates no controller.
        if (!ip.isEmpty() && !serial.isEmpty()) {
            _target = CalibrationTarget{ip, serial};
        }
    }
    if (_target) {
        const auto provider = handEyeCalibrationControllerProvider(*_target);
        _controller = &_scope->get(provider);
        // Besides triggering rebuild(), this subscription holds the controller's cell while the
        // page lives; _controller itself is only a weak pointer.
        _controllerWatch = _scope->listen(provider, this, [this] { rebuild(); });
        _aliasWatch = _scope->listen(robotAliasesProvider, this, [this] { rebuild(); });
        // Must be read before startPreviewLoop(), which takes the timer period from it.
        _timings = _scope->read(handEyeCalibrationTimingsProvider);
        if (_cameraMode != CameraConnectionMode::disconnected) {
            startPreviewLoop();
        }
    }
    // Subscribed even without a target, where onRobotChanged() returns early. The rebuild() that
    // follows fills the first state, since the subscriptions only report later changes.
    _robotWatch = _scope->listen(selectedRobotProvider, this, [this] { onRobotChanged(); });
    rebuild();
}

HandEyeCalibrationScreenState::~HandEyeCalibrationScreenState()
{
    // Released first, so that a selection change during teardown can't call back into a page that
    // is being destroyed.
    _robotWatch.release();
    _previewTimer.stop();
    // After a completed exit the controller is already shut down, and _exitCompleted prevents a
    // second run. In the other case shutdown() has to be called before _controllerWatch is
    // released below, while the controller still exists.
    if (_controller && !_exitCompleted) {
        // Runs on after the page and its controller are gone, each step tolerating failure.
        guarded_zone::spawn(_controller->shutdown());
    }
    // With the page gone nothing holds the controller's cell: it is released and disposed.
    _controllerWatch.release();
}

void HandEyeCalibrationScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        emit navigatorChanged();
    }
}

int HandEyeCalibrationScreenState::bodyState() const
{
    if (!_target) {
        return 0;
    }
    return _cameraMode == CameraConnectionMode::disconnected ? 1 : 2;
}

// The one place that writes _state. The getters read this copy, so a controller change becomes
// visible to QML only after this has run and emitted changed().
void HandEyeCalibrationScreenState::rebuild()
{
    if (_controller) {
        _state = _controller->value();
    }
    if (_target && _scope) {
        _displayName = resolveRobotDisplayName(_scope->read(robotAliasesProvider), _remoteDisplayName, _target->serial);
    }
    emit changed();
}

// Acts only when the selection has become empty. Switching to another arm leaves the page on the
// target it opened with, because _target is not read again. When the connection is gone, the
// controller is told first and then the page is popped, since the pop can destroy this object.
void HandEyeCalibrationScreenState::onRobotChanged()
{
    if (!_scope || _scope->read(selectedRobotProvider) || !_target || !_controller) {
        return;
    }
    _controller->handlePrimaryConnectionLost();
    if (_navigator) {
        _navigator->pop();
    }
}

// Takes the whole state and not just the phase, because resultReady has two labels: a result
// counts as generated only while the runtime reports ready, otherwise the label says calibration
// can start. There is no default branch, so a compiler that checks enum switches can point out a
// phase without a label.
QString HandEyeCalibrationScreenState::phaseLabelOf(const HandEyeCalibrationViewState& state)
{
    switch (state.phase) {
    case Phase::idle: return QStringLiteral("待开始");
    case Phase::startingRuntime: return QStringLiteral("准备中");
    case Phase::runtimeUnavailable: return QStringLiteral("暂不可用");
    case Phase::runtimeReady: return QStringLiteral("可开始");
    case Phase::startingSession: return QStringLiteral("采样准备中");
    case Phase::sessionActive: return QStringLiteral("采样中");
    case Phase::solving: return QStringLiteral("计算中");
    case Phase::resultReady:
        return state.runtimeStatus && state.runtimeStatus->isReady() ? QStringLiteral("结果已生成")
                                                                      : QStringLiteral("可开始");
    case Phase::applyInProgress: return QStringLiteral("保存中");
    case Phase::rollbackInProgress: return QStringLiteral("恢复中");
    case Phase::error: return QStringLiteral("出现异常");
    }
    return {};
}

QColor HandEyeCalibrationScreenState::phaseColor() const
{
    switch (_state.phase) {
    case Phase::idle: return grey;
    case Phase::runtimeUnavailable:
    case Phase::error: return red;
    case Phase::runtimeReady:
    case Phase::sessionActive:
    case Phase::resultReady: return green;
    // Covers the phases where work is under way: starting the runtime or a session, solving,
    // applying and rolling back. A newly added phase would also turn orange until it gets its own
    // case.
    default: return orange;
    }
}

QString HandEyeCalibrationScreenState::placeholderOf(CalibrationUiPhase phase)
{
    switch (phase) {
    case Phase::idle: return QStringLiteral("准备完成后即可开始标定。");
    case Phase::startingRuntime: return QStringLiteral("正在准备标定环境，请稍候...");
    case Phase::runtimeUnavailable: return QStringLiteral("暂时还不能开始标定。\n请确认设备已连接，并稍后再试。");
    case Phase::runtimeReady: return QStringLiteral("准备完成。\n请选择相机和标定板后开始采样。");
    case Phase::startingSession: return QStringLiteral("正在准备采样，请稍候...");
    case Phase::error: return QStringLiteral("标定过程中出现异常，请刷新后重试。");
    default: return QStringLiteral("画面预览和采样提示会显示在这里。\n请根据页面提示一步步完成标定。");
    }
}

// True for the phases in which the runtime is up and the configuration lists are meaningful. The
// starting phases, idle, unavailable and error are excluded; startingSession counts as not
// prepared too, so configHint() stays empty during it.
bool HandEyeCalibrationScreenState::prepared() const
{
    switch (_state.phase) {
    case Phase::runtimeReady:
    case Phase::sessionActive:
    case Phase::resultReady:
    case Phase::solving:
    case Phase::applyInProgress:
    case Phase::rollbackInProgress: return true;
    default: return false;
    }
}

QVariantList HandEyeCalibrationScreenState::cameraItems() const
{
    QVariantList items;
    for (const CalibrationCameraInfo& camera : _state.cameras) {
        items << item(camera.cameraId, camera.displayName);
    }
    return items;
}

// A non-blank source wins over the position. Otherwise index 0 is the recommended entry, and index
// 2 gives "参数方案 3". The index is the position in the visible list, so the number can change when
// that list does.
QString HandEyeCalibrationScreenState::profileLabel(const CalibrationProfile& profile, int index)
{
    if (profile.source && !profile.source->trimmed().isEmpty()) {
        return profile.source->trimmed();
    }
    return index == 0 ? QStringLiteral("推荐参数") : QStringLiteral("参数方案 %1").arg(index + 1);
}

QString HandEyeCalibrationScreenState::boardLabel(const CalibrationBoardPreset& board, int index)
{
    // Index 0 with 5 by 7 squares gives "标定板 1 (5x7)". The arguments are numbers, so chained arg()
    // calls can't insert a new place marker by accident.
    return QStringLiteral("标定板 %1 (%2x%3)").arg(index + 1).arg(board.squaresX).arg(board.squaresY);
}

QVariantList HandEyeCalibrationScreenState::profileItems() const
{
    QVariantList items;
    // Positions here must match those in profileIndex() and selectProfile(), so all three use
    // visibleProfiles() and not the full profile list.
    const std::vector<CalibrationProfile> visible = _state.visibleProfiles();
    for (size_t i = 0; i < visible.size(); ++i) {
        items << item(visible[i].profileId, profileLabel(visible[i], int(i)));
    }
    return items;
}

QVariantList HandEyeCalibrationScreenState::boardItems() const
{
    QVariantList items;
    for (size_t i = 0; i < _state.boards.size(); ++i) {
        items << item(_state.boards[i].boardId, boardLabel(_state.boards[i], int(i)));
    }
    return items;
}

int HandEyeCalibrationScreenState::cameraIndex() const
{
    return indexOf(_state.cameras, _state.selectedCameraId, [](const auto& c) { return c.cameraId; });
}

int HandEyeCalibrationScreenState::profileIndex() const
{
    return indexOf(_state.visibleProfiles(), _state.selectedProfileId, [](const auto& p) { return p.profileId; });
}

int HandEyeCalibrationScreenState::boardIndex() const
{
    return indexOf(_state.boards, _state.selectedBoardId, [](const auto& b) { return b.boardId; });
}

QString HandEyeCalibrationScreenState::configHint() const
{
    // Stays silent until the runtime is prepared, so lists that have not been filled yet are not
    // reported as missing equipment. After that the first empty list decides: with no cameras and
    // no boards, only the camera message is shown.
    if (!prepared()) {
        return {};
    }
    if (_state.cameras.empty()) {
        return QStringLiteral("当前没有可用相机，请检查后重试。");
    }
    if (_state.visibleProfiles().empty()) {
        return QStringLiteral("当前没有可用的相机参数，请稍后重试。");
    }
    if (_state.boards.empty()) {
        return QStringLiteral("当前没有可用的标定板设置，请稍后重试。");
    }
    return {};
}

bool HandEyeCalibrationScreenState::canStartSession() const
{
    // All three selections are needed, and only runtimeReady qualifies; in resultReady this is
    // false even with the same selections in place.
    return _state.phase == Phase::runtimeReady && _state.selectedCameraId && _state.selectedProfileId
           && _state.selectedBoardId;
}

QVariantList HandEyeCalibrationScreenState::sampleCards() const
{
    QVariantList cards;
    // Shows at most the first six samples, in the order the state holds them.
    for (size_t i = 0; i < _state.samples.size() && i < 6; ++i) {
        const CalibrationSampleSummary& s = _state.samples[i];
        // Reasons take priority over the verdict: an accepted sample that carries reasons shows
        // them joined by " / ", and the accepted or rejected text appears only when there are
        // none.
        const QString detail = !s.reasons.isEmpty()  ? s.reasons.join(QStringLiteral(" / "))
                               : s.accepted          ? QStringLiteral("样本已采纳")
                                                     : QStringLiteral("样本被拒绝");
        cards << QVariantMap{{QStringLiteral("sampleId"), s.sampleId},
                             {QStringLiteral("accepted"), s.accepted},
                             {QStringLiteral("detail"), detail},
                             {QStringLiteral("score"), s.score ? QString::number(*s.score, 'f', 1) : QString()}};
    }
    return cards;
}

bool HandEyeCalibrationScreenState::canSolve() const
{
    // Uses the session's own counter and not the sample list. One accepted sample is enough to
    // enable the button; whether the solver can work with it is up to the controller.
    return _state.phase == Phase::sessionActive && _state.session && _state.session->acceptedSamples >= 1;
}

bool HandEyeCalibrationScreenState::canApply() const
{
    return _state.phase == Phase::resultReady && _state.result;
}

bool HandEyeCalibrationScreenState::canRollback() const
{
    // Wider than canApply(): either the resultReady phase or an existing result is enough, so
    // rollback stays available in other phases while a result is held.
    return _state.phase == Phase::resultReady || _state.result;
}

QVariantList HandEyeCalibrationScreenState::resultLines() const
{
    if (!_state.result) {
        return {};
    }
    const CalibrationResult& r = *_state.result;
    return {line(QStringLiteral("结果编号"), r.resultId),
            line(QStringLiteral("平均误差"), fixed(r.reprojectionRmsPx, 3, QStringLiteral(" px"))),
            line(QStringLiteral("位置误差"), fixed(r.consistencyErrorMm, 3, QStringLiteral(" mm"))),
            line(QStringLiteral("姿态误差"), fixed(r.consistencyAngleDeg, 3, QStringLiteral(" deg"))),
            line(QStringLiteral("采样数量"), QString::number(r.sampleCount))};
}

// 1.0 becomes "1.000000", eight characters, and gets four leading blanks; -0.5 gets three. Padding
// never cuts, so a longer value such as -12345.678901, thirteen characters, pushes its row one
// place to the right. The columns line up only in a fixed-width font.
QString HandEyeCalibrationScreenState::formatMatrix(const Matrix4x4& matrix)
{
    QStringList rows;
    for (const auto& row : matrix) {
        QStringList cells;
        for (double v : row) {
            cells << QString::number(v, 'f', 6).rightJustified(12, QLatin1Char(' '));
        }
        rows << cells.join(QLatin1Char(' '));
    }
    return rows.join(QLatin1Char('\n'));
}

QString HandEyeCalibrationScreenState::matrixText() const
{
    return _state.result && _state.result->gripperToCameraMatrix ? formatMatrix(*_state.result->gripperToCameraMatrix)
                                                                 : QString();
}

QString HandEyeCalibrationScreenState::hintText() const
{
    // A live message from the preview metrics replaces the text for the phase; the placeholder
    // returns once the metrics carry no message.
    if (_state.metrics && _state.metrics->message) {
        return *_state.metrics->message;
    }
    return placeholderText();
}

// Returns the same six chips whether or not metrics exist, so the layout doesn't jump. Without
// metrics the numbers read "--" and the board counts as not detected, as it does when
// boardDetected itself is missing.
QVariantList HandEyeCalibrationScreenState::metricChips() const
{
    const std::optional<CalibrationPreviewMetrics>& m = _state.metrics;
    const auto intText = [](const std::optional<int>& v, const QString& unit = {}) {
        return v ? QString::number(*v) + unit : QStringLiteral("--");
    };
    return {line(QStringLiteral("清晰度"), fixed(m ? m->sharpness : std::nullopt, 1)),
            line(QStringLiteral("画面亮度"), fixed(m ? m->exposureScore : std::nullopt, 1)),
            line(QStringLiteral("识别点"), intText(m ? m->detectedCorners : std::nullopt)),
            line(QStringLiteral("姿态同步"), intText(m ? m->poseFreshnessMs : std::nullopt, QStringLiteral(" ms"))),
            line(QStringLiteral("标定板"),
                 m && m->boardDetected.value_or(false) ? QStringLiteral("已识别") : QStringLiteral("未识别")),
            line(QStringLiteral("相机模式"), _cameraMode == CameraConnectionMode::connected ? QStringLiteral("已连接相机")
                                                                                          : QStringLiteral("自动检测"))};
}

void HandEyeCalibrationScreenState::setBrightnessStep(int step)
{
    // Keeps the brightness between 55 and 100 percent: a step of 12 becomes 9, which is 100
    // percent. Signalling only on a real change stops a bound slider from looping with this
    // setter.
    step = std::clamp(step, 0, 9);
    if (step != _brightnessStep) {
        _brightnessStep = step;
        emit previewChanged();
    }
}

void HandEyeCalibrationScreenState::startPreviewLoop()
{
    _previewTimer.stop();
    // Fetches at once, so the first frame doesn't wait for a full timer period.
    tickPreviewFrame();
    _previewTimer.start(_timings.framePeriod);
    emit previewChanged();
}

void HandEyeCalibrationScreenState::tickPreviewFrame()
{
    // At most one fetch runs at a time, and ticks that arrive meanwhile are dropped, not queued.
    // With a 33 ms period and a fetch of 100 ms, the ticks at 33, 66 and 99 ms do nothing and the
    // one at 132 ms starts the next fetch.
    if (!_target || _cameraMode == CameraConnectionMode::disconnected || _fetchInFlight || !_previewService) {
        return;
    }
    _fetchInFlight = true;
    // The lambda captures nothing on purpose: its object is gone when this function returns, while
    // parameters are copied into the coroutine frame. The shared_ptr copy also keeps the service
    // alive until the fetch ends.
    auto fetch = [](QPointer<Self> self, std::shared_ptr<HandEyeCalibrationService> service,
                    QString ip) -> QCoro::Task<void> {
        std::optional<QByteArray> frame;
        bool failed = false;
        try {
            frame = co_await service->fetchPreviewFrameBytes(ip);
        } catch (...) {
            failed = true;
        }
        // The page may have been closed during the wait; from here on members are reached only
        // through self.
        if (!self) {
            co_return;
        }
        self->_fetchInFlight = false;
        // Only a new frame replaces the old one. After a failed fetch the last good frame stays on
        // screen, and the next tick tries again.
        if (frame) {
            self->_latestFrame = std::move(frame);
            self->_hasFrame = true;
            emit self->previewChanged();
        } else if (failed && !self->_hasFrame) {
            // The spinner gives way to the placeholder.
            emit self->previewChanged();
        }
    };
    guarded_zone::spawn(fetch(QPointer<Self>(this), _previewService, _target->ip));
}

void HandEyeCalibrationScreenState::pageShown()
{
    // The flag is set before the task starts, so a repeated call from the page can't initialize
    // the controller twice.
    if (_initializeRequested || !_controller) {
        return;
    }
    _initializeRequested = true;
    guarded_zone::spawn(_controller->initialize());
}

// Shared path for the button actions: calls the operation on the controller, if there is one, and
// spawns the returned task without waiting for it. The template can live in this source file
// because its callers are here too.
template <class F>
void HandEyeCalibrationScreenState::run(F operation)
{
    if (_controller) {
        guarded_zone::spawn(operation(*_controller));
    }
}

void HandEyeCalibrationScreenState::refresh()
{
    run([](HandEyeCalibrationController& c) { return c.refresh(); });
}

void HandEyeCalibrationScreenState::selectCamera(int index)
{
    // The sign check has to come before the cast, since -1 as size_t would be a huge number.
    // Nothing is stored here: the new selection shows up when the controller's change reaches
    // rebuild().
    if (_controller && index >= 0 && size_t(index) < _state.cameras.size()) {
        _controller->selectCamera(_state.cameras[size_t(index)].cameraId);
    }
}

void HandEyeCalibrationScreenState::selectProfile(int index)
{
    const std::vector<CalibrationProfile> visible = _state.visibleProfiles();
    if (_controller && index >= 0 && size_t(index) < visible.size()) {
        _controller->selectProfile(visible[size_t(index)].profileId);
    }
}

void HandEyeCalibrationScreenState::selectBoard(int index)
{
    if (_controller && index >= 0 && size_t(index) < _state.boards.size()) {
        _controller->selectBoard(_state.boards[size_t(index)].boardId);
    }
}

void HandEyeCalibrationScreenState::startSession()
{
    run([](HandEyeCalibrationController& c) { return c.startSession(); });
}

void HandEyeCalibrationScreenState::solve()
{
    run([](HandEyeCalibrationController& c) { return c.solve(); });
}

void HandEyeCalibrationScreenState::applyResult()
{
    run([](HandEyeCalibrationController& c) { return c.applyResult(); });
}

void HandEyeCalibrationScreenState::rollbackResult()
{
    run([](HandEyeCalibrationController& c) { return c.rollbackResult(); });
}

void HandEyeCalibrationScreenState::restartCalibration()
{
    run([](HandEyeCalibrationController& c) { return c.restartCalibration(); });
}

void HandEyeCalibrationScreenState::exitCalibration()
{
    if (!_controller || _exiting) {
        return;
    }
    guarded_zone::spawn(runExit());
}

// Asks for confirmation, shuts the controller down, runs the recovery step and then leaves the
// page. A failure in either step keeps the page open with an error notice.
QCoro::Task<void> HandEyeCalibrationScreenState::runExit()
{
    QPointer<Self> self(this);
    // A local copy, because the page and its members can disappear while the dialog is open.
    QPointer<AppNavigator> navigator = _navigator;
    if (!navigator) {
        co_return;
    }
    ConfirmRequest request{QStringLiteral("退出手眼标定"),
                           QStringLiteral("退出后会结束当前标定环境，并返回上一页。确定现在退出吗？"),
                           QStringLiteral("退出标定")};
    const bool yes = co_await navigator->confirm(request);
    // Checked after the dialog and before any member is used: the user may have declined, or the
    // page or controller may be gone.
    if (!yes || !self || !self->_controller) {
        co_return;
    }
    _exiting = true;
    // The preview is not restarted afterwards, even when the exit fails.
    _previewTimer.stop();
    // Two signals are needed, because exiting belongs to changed() and previewLoopRunning to
    // previewChanged().
    emit changed();
    emit previewChanged();
    // Local pointers again, so that the steps below don't read members of a page destroyed during
    // shutdown.
    QPointer<HandEyeCalibrationController> controller = _controller;
    QPointer<ProviderScope> scope = _scope;
    std::exception_ptr failure;
    try {
        co_await controller->shutdown();
        if (scope) {
            // Reached only when shutdown() did not throw; otherwise the recovery is skipped and
            // the failure is reported.
            const CalibrationExitRecovery recover = scope->read(calibrationExitRecoveryProvider);
            co_await recover(*scope);
        }
    } catch (...) {
        // Kept for later so that success and failure both pass the check of self below before they
        // touch members.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!failure) {
        // Must be set before pop(): popping can destroy the page, and the destructor would
        // otherwise start another shutdown.
        _exitCompleted = true;
        _exiting = false;
        if (_navigator) {
            _navigator->pop();
        }
        co_return;
    }
    if (_navigator) {
        _navigator->showSnackBar(QStringLiteral("退出标定失败：") + HandEyeCalibrationController::messageOf(failure), 4000,
                                 NoticeKind::error);
    }
    // Allows another attempt, since exitCalibration() ignores calls while this flag is set.
    _exiting = false;
    emit changed();
}
