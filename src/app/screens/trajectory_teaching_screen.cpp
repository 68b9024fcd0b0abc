/*
 * Records hand-guided joint frames, tracks the selected trajectory, exports and imports
 * trajectories, and replays one on the arm. Recording puts the arm in zero gravity and samples
 * joint states on a timer until stopTeaching restores hold current. A replay sends the first
 * frame, polls until the arm has arrived or a time cap passes, streams the remaining frames, then
 * polls for rest before sending hold current. Each phase has its own timer, and the run keeps its
 * own frames, limits and link. dropReplay clears timers and phase flags together, so a replay's
 * endings go through it.
 */
#include "screens/trajectory_teaching_screen.h"

#include "communication/arm_commands.h"
#include "models/taught_trajectory_file.h"
#include "navigation/app_navigator.h"
#include "platform/file_dialogs.h"
#include "platform/host_service_registry.h"
#include "providers/saved_trajectories_provider.h"
#include "providers/trajectory_provider.h"
#include "services/operation_preflight_service.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "utils/motion_targets.h"
#include "utils/number_text.h"
#include "utils/off_thread.h"
#include "widgets/operation_preflight_dialog.h"
#include "widgets/standard_dialogs.h"

#include <QDir>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

TrajectoryTeachingScreenState::TrajectoryTeachingScreenState(QObject* parent)
    : TrajectoryTeachingScreenState(*ProviderScope::current(), Timings{}, parent)
{
}

TrajectoryTeachingScreenState::TrajectoryTeachingScreenState(ProviderScope& scope, Timings timings, QObject* parent)
    : QObject(parent), _scope(&scope), _timings(timings)
{
    _linkWatch = scope.listen(workingLinkProvider, this, [this] { emit changed(); });
    // A changed list may follow a deletion that cleared the selection, so the shared selection is
    // published again before the view is told to redraw.
    _listWatch = scope.listen(savedTrajectoriesProvider, this, [this] {
        publishSelection();
        emit changed();
    });
    // No row is selected at this point, so this clears a selection that an earlier screen may have
    // left in the provider.
    publishSelection();
}

TrajectoryTeachingScreenState::~TrajectoryTeachingScreenState()
{
    close();
}

int TrajectoryTeachingScreenState::replayPeriodMs(double factor)
{
    int period = int(std::floor(50.0 / factor + 0.5));
    if (factor > 1.2) {
        period += 25;
    }
    return std::clamp(period, 25, 300);
}

void TrajectoryTeachingScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator == navigator) {
        return;
    }
    _navigator = navigator;
    emit navigatorChanged();
}

bool TrajectoryTeachingScreenState::connected() const
{
    return link() != nullptr;
}

QVariantList TrajectoryTeachingScreenState::trajectoriesVariant() const
{
    QVariantList rows;
    if (!_scope) {
        return rows;
    }
    const QList<SavedTrajectory>& list = _scope->read(savedTrajectoriesProvider);
    for (qsizetype i = 0; i < list.size(); ++i) {
        rows.append(QVariantMap{{QStringLiteral("name"), list[i].name},
                                {QStringLiteral("countText"),
                                 QString::number(list[i].points.size()) + QStringLiteral(" 个轨迹点")},
                                {QStringLiteral("selected"), _selectedIndex == i}});
    }
    return rows;
}

// Turns the three flags into one phase. The order decides if more than one is up: moving to the
// start wins over stopping, and stopping over replaying.
TrajectoryTeachingScreenState::ReplayPhase TrajectoryTeachingScreenState::replayPhase() const
{
    if (_movingToStart) {
        return ReplayPhase::movingToStart;
    }
    if (_stopping) {
        return ReplayPhase::stopping;
    }
    if (_replaying) {
        return ReplayPhase::replaying;
    }
    return ReplayPhase::idle;
}

QString TrajectoryTeachingScreenState::replayLabel() const
{
    switch (replayPhase()) {
    case ReplayPhase::movingToStart:
        return QStringLiteral("前往起点中...");
    case ReplayPhase::stopping:
        return QStringLiteral("停止中...");
    case ReplayPhase::replaying:
        return QStringLiteral("停止重播");
    case ReplayPhase::idle:
        break;
    }
    return QStringLiteral("开始重播");
}

QString TrajectoryTeachingScreenState::replayHint() const
{
    switch (replayPhase()) {
    case ReplayPhase::movingToStart:
        return QStringLiteral("正在移动到轨迹起点，到位后会自动开始重播。");
    case ReplayPhase::stopping:
        return QStringLiteral("正在等待机械臂减速后保持当前位置。");
    case ReplayPhase::replaying:
        return QStringLiteral("正在按已保存轨迹回放，点击按钮可随时停止。");
    case ReplayPhase::idle:
        break;
    }
    return QStringLiteral("会先移动到轨迹起点，再自动开始重播。");
}

// Does not look at the replay phase, because the same button stops a running replay.
bool TrajectoryTeachingScreenState::replayEnabled() const
{
    return connected() && !_recording && _selectedIndex.has_value();
}

QString TrajectoryTeachingScreenState::speedText() const
{
    return number_text::fixed(speedFactor(), 1) + QStringLiteral("×");
}

void TrajectoryTeachingScreenState::notice(const QString& text, int durationMs)
{
    const int ms = durationMs > 0 ? durationMs : _timings.noticeMs;
    emit noticeShown(text, ms);
    if (_navigator) {
        _navigator->showSnackBar(text, ms);
    }
}

RobotCommunicatorPtr TrajectoryTeachingScreenState::link() const
{
    return _scope ? workingLink(*_scope) : nullptr;
}

std::optional<SpeedParams> TrajectoryTeachingScreenState::currentLimits() const
{
    if (!_scope) {
        return std::nullopt;
    }
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const auto it = table.constFind(_scope->read(speedModeProvider));
    return it == table.constEnd() ? std::nullopt : std::optional<SpeedParams>(*it);
}

// Ends zero gravity or a replay by enabling hold current with the limits of the speed mode in
// force now, not those a replay started with. Without a link or limits, or with a value that is
// not finite, nothing is sent.
void TrajectoryTeachingScreenState::restoreHoldCurrent()
{
    const RobotCommunicatorPtr communicator = link();
    const std::optional<SpeedParams> limits = currentLimits();
    if (!communicator || !limits) {
        return;
    }
    const Json command = arm_commands::enableHoldCurrent(limits->motionLimits());
    if (json_read::allFinite(command)) {
        communicator->sendCommand(command);
    }
}

// The timer is handed to its own tick so that the tick can compare itself with the member that
// should own it and stop if it has been replaced.
QTimer* TrajectoryTeachingScreenState::startPeriodic(int ms, std::function<void(QTimer*)> tick)
{
    auto* timer = new QTimer(this);
    // Sampling and replay periods are stated; a coarse timer would run them up to 5 % short.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(ms);
    connect(timer, &QTimer::timeout, this, [timer, tick = std::move(tick)] { guarded_zone::run([&] { tick(timer); }); });
    timer->start();
    return timer;
}

// Some calls come from inside the timer's own tick, so deletion is deferred; deleting at once
// would destroy the running lambda and its captures. Clearing the pointer also makes a late tick
// fail its comparison with the member.
void TrajectoryTeachingScreenState::cancel(QPointer<QTimer>& timer)
{
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
    timer.clear();
}

// ---- Recording ----

void TrajectoryTeachingScreenState::pressTeach()
{
    guarded_zone::spawn(_recording ? stopTeaching() : startTeaching());
}

QCoro::Task<void> TrajectoryTeachingScreenState::startTeaching()
{
    if (!_scope) {
        co_return;
    }
    const RobotCommunicatorPtr communicator = link();
    const OperationPreflightService& preflight = _scope->read(operationPreflightServiceProvider);
    // communicator is dereferenced below without another test, so checkTeachingStart must return a
    // blocker when told there is no link.
    if (const PreflightResult blocker = preflight.checkTeachingStart(communicator != nullptr)) {
        if (_navigator) {
            co_await showOperationPreflightDialog(*_navigator, *_scope, *blocker);
        }
        co_return;
    }
    _recorded.clear();
    communicator->sendCommand(arm_commands::zeroGravityMode());
    cancel(_samplingTimer);
    _samplingTimer = startPeriodic(_timings.samplingMs, [this](QTimer*) { sample(); });
    _recording = true;
    emit changed();
    notice(QStringLiteral("已进入零重力模式，开始示教录制"));
}

void TrajectoryTeachingScreenState::sample()
{
    if (!_scope) {
        return;
    }
    const JointStates& states = _scope->read(jointStatesProvider);
    if (states.size() != 6) {
        return;
    }
    JointFrame frame;
    frame.reserve(6);
    for (int joint = 1; joint <= 6; ++joint) {
        // Joints are numbered from 1 and stored from 0. An id absent from the map is written as
        // 0.0, so that a frame has six values.
        const auto it = states.constFind(joint);
        frame.append(it == states.constEnd() ? 0.0 : it->position);
    }
    _recorded.append(std::move(frame));
}

QCoro::Task<void> TrajectoryTeachingScreenState::stopTeaching()
{
    // Sampling ends before hold current is sent, so the recording stops with the hand-guided part.
    cancel(_samplingTimer);
    restoreHoldCurrent();
    _recording = false;
    emit changed();
    notice(QStringLiteral("示教结束，已退出零重力模式"));
    if (_recorded.isEmpty()) {
        notice(QStringLiteral("本次示教未记录到任何轨迹点"));
        co_return;
    }
    co_await showSaveDialog(_recorded);
}

// Takes the frames by value: the dialog may stay open while a new recording clears _recorded.
QCoro::Task<void> TrajectoryTeachingScreenState::showSaveDialog(QList<JointFrame> frames)
{
    if (!_navigator || !_scope) {
        co_return;
    }
    QPointer<TrajectoryTeachingScreenState> self(this);
    // Used for the proposed name: three saved trajectories propose number 4. The count falls with
    // a deletion, so a number can be proposed twice.
    const qsizetype saved = _scope->read(savedTrajectoriesProvider).size();
    const QVariantMap properties{
        {QStringLiteral("countText"), QStringLiteral("共记录 %1 个点").arg(frames.size())},
        {QStringLiteral("proposedName"), QStringLiteral("轨迹 %1").arg(saved + 1)},
    };
    const QUrl source = dialogUrl(u"SaveTrajectoryDialog");
    const QVariant result = co_await _navigator->showDialog(source, properties);
    if (!self || !_scope || result.typeId() != QMetaType::QString) {
        co_return;
    }
    const QString name = result.toString().trimmed();
    if (name.isEmpty()) {
        co_return;
    }
    _scope->get(savedTrajectoriesProvider).addTrajectory(name, frames);
    notice(QStringLiteral("轨迹已保存：") + name);
}

// ---- List ----

void TrajectoryTeachingScreenState::publishSelection()
{
    if (_scope && !_selectedIndex) {
        _scope->set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>());
    }
}

void TrajectoryTeachingScreenState::selectTrajectory(int index)
{
    if (!_scope) {
        return;
    }
    const QList<SavedTrajectory>& list = _scope->read(savedTrajectoriesProvider);
    if (index < 0 || index >= list.size()) {
        return;
    }
    _selectedIndex = index;
    _scope->set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>(list[index].points));
    emit changed();
}

void TrajectoryTeachingScreenState::deleteTrajectory(int index)
{
    if (!_scope || index < 0 || index >= _scope->read(savedTrajectoriesProvider).size()) {
        return;
    }
    // The index is corrected before the removal, because the list listener has the rows redrawn
    // from it. With index 3 selected, deleting 1 moves the selection to 2, deleting 3 clears it
    // and deleting 5 leaves it.
    if (_selectedIndex == index) {
        _selectedIndex.reset();
    } else if (_selectedIndex && index < *_selectedIndex) {
        --*_selectedIndex;
    }
    // Removing rebuilds the list, which publishes the cleared selection.
    _scope->get(savedTrajectoriesProvider).removeTrajectory(index);
    notice(QStringLiteral("轨迹已删除"));
}

void TrajectoryTeachingScreenState::exportSelectedTrajectory()
{
    if (!_scope) {
        return;
    }
    const QList<SavedTrajectory>& list = _scope->read(savedTrajectoriesProvider);
    if (!_selectedIndex || *_selectedIndex >= list.size()) {
        notice(QStringLiteral("请先选择一条要导出的轨迹"));
        return;
    }
    const SavedTrajectory& trajectory = list[*_selectedIndex];
    try {
        const QString folder = documentsFolder();
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            throw taught_trajectory_file::WriteError(QStringLiteral("无法打开文稿文件夹"));
        }
        const QString path = folder + QLatin1Char('/') + taught_trajectory_file::exportFileName(trajectory.name);
        const Clock& clock = _scope->clock();
        taught_trajectory_file::write(path, taught_trajectory_file::encode(trajectory, clock.now()));
        notice(QStringLiteral("轨迹已导出到:\n") + path, _timings.exportNoticeMs);
    } catch (const std::exception& e) {
        notice(QStringLiteral("导出失败: ") + QString::fromUtf8(e.what()), _timings.failureNoticeMs);
    }
}

QString TrajectoryTeachingScreenState::documentsFolder() const
{
    return _documentsFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                      : _documentsFolder;
}

void TrajectoryTeachingScreenState::importTrajectory()
{
    guarded_zone::spawn(importFromDialog());
}

QCoro::Task<void> TrajectoryTeachingScreenState::importFromDialog()
{
    if (!_scope) {
        co_return;
    }
    QPointer<TrajectoryTeachingScreenState> self(this);
    FileDialogs* dialogs = _scope->platform() ? _scope->platform()->fileDialogs : nullptr;
    // Stays empty both when the platform has no file dialogs and when no file is picked; the two
    // end in the same notice.
    std::optional<QString> path;
    if (dialogs) {
        FileDialogRequest request;
        request.filters = {FileDialogFilter{QStringLiteral("JSON"), {QStringLiteral("json")}}};
        // Where the exports go, when that folder exists yet.
        if (const QString folder = documentsFolder(); !folder.isEmpty() && QDir(folder).exists()) {
            request.startFolder = folder;
        }
        path = co_await dialogs->openFile(request);
    }
    if (!self || !_scope) {
        co_return;
    }
    if (!path || path->isEmpty()) {
        notice(QStringLiteral("未选择文件"));
        co_return;
    }
    const Clock& clock = _scope->clock();
    const QString fallbackName =
        QStringLiteral("导入轨迹 ") + clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // An hour of teaching is megabytes of JSON: read and parsed off the UI thread.
    std::optional<SavedTrajectory> trajectory;
    QString failure;
    // Named, not a temporary of the awaited expression: GCC 12 destroys such temporaries twice.
    std::function<SavedTrajectory()> read = [file = *path, fallbackName]() {
        return taught_trajectory_file::decode(taught_trajectory_file::read(file), fallbackName);
    };
    QCoro::Task<SavedTrajectory> reading = off_thread::run<SavedTrajectory>(std::move(read));
    try {
        trajectory = co_await std::move(reading);
    } catch (const taught_trajectory_file::FormatError& e) {
        failure = QStringLiteral("文件格式错误：") + e.message();
    } catch (const std::exception& e) {
        failure = QStringLiteral("导入失败：") + QString::fromUtf8(e.what());
    }
    // The screen may have been closed while the file was read, even if the object still lives; the
    // result is then dropped.
    if (!self || !_scope || _closed) {
        co_return;
    }
    if (!trajectory) {
        notice(failure, _timings.failureNoticeMs);
        co_return;
    }
    _scope->get(savedTrajectoriesProvider).addTrajectory(trajectory->name, trajectory->points);
    notice(QStringLiteral("成功导入轨迹：%1 (%2 帧)").arg(trajectory->name).arg(trajectory->points.size()));
}

// ---- Replay ----

void TrajectoryTeachingScreenState::setSpeedStep(int step)
{
    // The frame period is fixed when the replay timer starts, while the limits follow
    // speedFactor() on each tick, so a change midway would alter one without the other.
    if (replayBusy()) {
        return;
    }
    _speedStep = std::clamp(step, minSpeedStep, maxSpeedStep);
    emit changed();
}

void TrajectoryTeachingScreenState::setLoop(bool loop)
{
    if (replayBusy()) {
        return;
    }
    _loop = loop;
    emit changed();
}

void TrajectoryTeachingScreenState::pressReplay()
{
    if (replayBusy()) {
        stopReplay();
    } else {
        guarded_zone::spawn(startReplay());
    }
}

QCoro::Task<void> TrajectoryTeachingScreenState::startReplay()
{
    if (!_scope) {
        co_return;
    }
    // A copy, since frames below refers into it and must stay valid if the provider's list
    // changes.
    const QList<SavedTrajectory> list = _scope->read(savedTrajectoriesProvider);
    const RobotCommunicatorPtr communicator = link();
    const bool selected = _selectedIndex && *_selectedIndex >= 0 && *_selectedIndex < list.size();
    const OperationPreflightService& preflight = _scope->read(operationPreflightServiceProvider);
    // The index and the link are dereferenced below, so checkReplayStart must block when either is
    // missing.
    if (const PreflightResult blocker = preflight.checkReplayStart(selected, communicator != nullptr)) {
        if (_navigator) {
            co_await showOperationPreflightDialog(*_navigator, *_scope, *blocker);
        }
        co_return;
    }
    const QList<JointFrame>& frames = list[*_selectedIndex].points;
    if (frames.isEmpty()) {
        co_return;
    }
    const std::optional<SpeedParams> limits = currentLimits();
    const bool valid = limits && std::all_of(frames.begin(), frames.end(), [](const JointFrame& frame) {
                           return !motion_targets::checkJointFrame(frame);
                       });
    if (!valid) {
        notice(QStringLiteral("轨迹点无效，无法重播"));
        co_return;
    }
    stopReplay(QStringLiteral("重播已停止"), true, false);
    // The run keeps its own frames, limits and link, so a new selection or speed mode does not
    // change it midway.
    _replayFrames = frames;
    _replayLimits = *limits;
    _replayLink = communicator;
    // Registered before the first command so that a stop can reach the whole motion. The callback
    // drops the replay and sends nothing to the arm itself.
    if (auto registry = _scope->read(motionStopRegistryProvider)) {
        _motionStop = registry->registerImmediate(QStringLiteral("taught-trajectory replay"), [this] {
            dropReplay();
            emit changed();
        });
    }
    // The approach uses the full limits of the speed mode; the speed factor applies to the frames
    // streamed later.
    sendFrame(frames.first(), 1.0);
    _movingToStart = true;
    _replaying = false;
    emit changed();
    notice(QStringLiteral("正在移动到起点"));
    waitForStartPoint();
}

// Sends one target per joint, frame[0] to joint 1 and so on. The scale applies alike to velocity,
// acceleration and jerk: at 0.5 a velocity limit of 2 becomes 1. A joint whose command is not
// finite is left out while the others still go.
void TrajectoryTeachingScreenState::sendFrame(const JointFrame& frame, double scale)
{
    if (!_replayLink) {
        return;
    }
    const arm_commands::MotionLimits limits{_replayLimits.vel * scale, _replayLimits.acc * scale,
                                            _replayLimits.jerk * scale};
    for (qsizetype k = 0; k < frame.size(); ++k) {
        const Json command = arm_commands::jointTarget(int(k + 1), frame[k], limits);
        if (json_read::allFinite(command)) {
            _replayLink->sendCommand(command);
        }
    }
}

void TrajectoryTeachingScreenState::waitForStartPoint()
{
    _waitStarted.start();
    cancel(_arrivalTimer);
    _arrivalCount = 0;
    _arrivalTimer = startPeriodic(_timings.arrivalPollMs, [this](QTimer* timer) {
        if (timer != _arrivalTimer || !_replayFrames || !_movingToStart) {
            timer->stop();
            return;
        }
        // Arrival must hold for arrivalPolls polls in a row; a miss starts the count again. Past
        // the cap the replay starts even if the arm was not seen to arrive.
        if (hasReachedStartPoint()) {
            if (++_arrivalCount >= arrivalPolls) {
                beginReplayLoop(QStringLiteral("开始重播轨迹"));
            }
            return;
        }
        _arrivalCount = 0;
        if (_waitStarted.elapsed() >= _timings.arrivalCapMs) {
            beginReplayLoop(QStringLiteral("起点等待较久，已开始重播"));
        }
    });
}

bool TrajectoryTeachingScreenState::hasReachedStartPoint() const
{
    if (!_scope || !_replayFrames || _replayFrames->isEmpty()) {
        return false;
    }
    const JointStates& states = _scope->read(jointStatesProvider);
    const JointFrame& start = _replayFrames->first();
    if (states.size() < 6 || start.size() < 6) {
        return false;
    }
    for (int joint = 1; joint <= 6; ++joint) {
        const auto it = states.constFind(joint);
        // Velocity counts too, so an arm still passing through the start pose at speed has not
        // arrived.
        if (it == states.constEnd() || std::abs(it->position - start[joint - 1]) > arrivalTolerance ||
            std::abs(it->velocity) > arrivalVelocity) {
            return false;
        }
    }
    return true;
}

void TrajectoryTeachingScreenState::beginReplayLoop(const QString& text)
{
    cancel(_arrivalTimer);
    _arrivalCount = 0;
    if (!_replayFrames) {
        return;
    }
    if (_replayFrames->size() == 1) {
        // Arrived, and there is nothing more to stream: settle and hold as a stop does.
        finishStop(QStringLiteral("已到达轨迹起点"), true, true, true);
        return;
    }
    // Frame 0 was already sent as the start target.
    _nextIndex = 1;
    _movingToStart = false;
    _replaying = true;
    cancel(_replayTimer);
    _replayTimer = startPeriodic(replayPeriodMs(speedFactor()), [this](QTimer* timer) { replayTick(timer); });
    emit changed();
    notice(text);
}

void TrajectoryTeachingScreenState::replayTick(QTimer* timer)
{
    if (!_replaying || !_replayFrames || timer != _replayTimer) {
        timer->stop();
        return;
    }
    // Tested one tick after the last frame, which gives that target a full period. With three
    // frames the first two ticks send frames 1 and 2, then the third ends the run or, when
    // looping, sends frame 0 straight away.
    if (_nextIndex >= _replayFrames->size()) {
        if (!_loop) {
            // This cancels the timer and resets _replayFrames, so the tick must return at once.
            stopReplay(QStringLiteral("重播完成"), true, true);
            return;
        }
        _nextIndex = 0;
    }
    sendFrame((*_replayFrames)[_nextIndex], std::clamp(speedFactor(), 0.5, 2.0));
    ++_nextIndex;
}

void TrajectoryTeachingScreenState::stopReplay(const QString& feedbackMessage, bool restoreHold, bool showFeedback)
{
    // Read before finishStop, which clears the flags through dropReplay. They also decide the text
    // and whether to wait for the arm to settle.
    const bool wasMoving = _movingToStart;
    const bool wasReplaying = _replaying;
    const bool anything = _arrivalTimer || _replayTimer || _replayFrames || wasMoving || wasReplaying;
    const QString text = wasMoving ? QStringLiteral("已取消前往起点") : feedbackMessage;
    finishStop(text, restoreHold, showFeedback, anything && (wasMoving || wasReplaying));
    // With nothing to stop, finishStop returns before it releases the registration, so it is
    // released here.
    if (!anything) {
        _motionStop.release();
    }
}

// Ends a replay in one of two ways. If hold is to be restored on an arm that was moving,
// settleReplayStop waits for rest and takes over the remaining steps. Otherwise hold current and
// the notice, where asked for, and the release happen here at once.
void TrajectoryTeachingScreenState::finishStop(const QString& text, bool restoreHold, bool showFeedback, bool settle)
{
    const bool anything = _arrivalTimer || _replayTimer || _replayFrames || _movingToStart || _replaying;
    dropReplay();
    emit changed();
    if (!anything) {
        return;
    }
    if (restoreHold && settle) {
        settleReplayStop(text, showFeedback);
        return;
    }
    if (restoreHold) {
        restoreHoldCurrent();
    }
    if (showFeedback) {
        notice(text);
    }
    _motionStop.release();
}

// Stops the streaming at once and forgets the run. Sends nothing to the arm and leaves _motionStop
// registered; hold current and the release are up to the caller.
void TrajectoryTeachingScreenState::dropReplay()
{
    cancel(_arrivalTimer);
    cancel(_settleTimer);
    cancel(_replayTimer);
    _replayFrames.reset();
    _replayLink.reset();
    _arrivalCount = 0;
    _settleCount = 0;
    _movingToStart = false;
    _replaying = false;
    _stopping = false;
}

// _motionStop stays registered during this wait, so the registry can still end it: its callback
// runs dropReplay, which cancels the settle timer.
void TrajectoryTeachingScreenState::settleReplayStop(const QString& text, bool showFeedback)
{
    _waitStarted.start();
    cancel(_settleTimer);
    _settleCount = 0;
    _stopping = true;
    emit changed();
    _settleTimer = startPeriodic(_timings.settlePollMs, [this, text, showFeedback](QTimer* timer) {
        if (timer != _settleTimer || !_stopping) {
            timer->stop();
            return;
        }
        // Rest must be seen restPolls times in a row. The cap also ends the wait when joint states
        // are missing, since hasStoppedMoving then keeps reporting false.
        if (hasStoppedMoving()) {
            if (++_settleCount >= restPolls) {
                finishReplayStop(text, showFeedback);
            }
            return;
        }
        _settleCount = 0;
        if (_waitStarted.elapsed() >= _timings.settleCapMs) {
            finishReplayStop(text, showFeedback);
        }
    });
}

// A missing joint counts as moving, so incomplete data does not pass for an arm at rest.
bool TrajectoryTeachingScreenState::hasStoppedMoving() const
{
    if (!_scope) {
        return false;
    }
    const JointStates& states = _scope->read(jointStatesProvider);
    if (states.size() <= 5) {
        return false;
    }
    for (int joint = 1; joint <= 6; ++joint) {
        const auto it = states.constFind(joint);
        if (it == states.constEnd() || std::abs(it->velocity) > restVelocity) {
            return false;
        }
    }
    return true;
}

// When the settle tick calls this, text refers to the copy held by that timer's lambda. It is
// still valid for the notice because cancel defers the timer's deletion.
void TrajectoryTeachingScreenState::finishReplayStop(const QString& text, bool showFeedback)
{
    cancel(_settleTimer);
    _settleCount = 0;
    restoreHoldCurrent();
    _stopping = false;
    _motionStop.release();
    emit changed();
    if (showFeedback) {
        notice(text);
    }
}

// Drops the run and the recording and publishes an empty selection directly, without emitting
// changed. The destructor calls this too, so each step must bear being repeated. _closed makes an
// import that is still reading its file discard the result.
void TrajectoryTeachingScreenState::close()
{
    _closed = true;
    cancel(_samplingTimer);
    dropReplay();
    _motionStop.release();
    _recording = false;
    _selectedIndex.reset();
    if (_scope) {
        _scope->set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>());
    }
}
