/*
 * Plays a trajectory from a periodic timer. Each tick adds the time passed, scaled by the speed,
 * to a position in trajectory seconds and sends, in order, the points that have come due. The
 * index of the next unsent point, the position and the last clock reading belong together:
 * whenever playback resumes or jumps, the reading must be renewed, or idle time would count as
 * motion. A failed send ends the run in the error state, and sending the last point completes it.
 */
#include "services/trajectory_executor.h"

#include "communication/arm_commands.h"
#include "utils/guarded_zone.h"
#include "utils/json_write.h"

#include <algorithm>
#include <cmath>

AdaptiveTrajectoryExecutor::AdaptiveTrajectoryExecutor(RobotCommunicatorPtr link, const MonotonicClock& clock,
                                                       TrajectoryExecutorTimings timings, QObject* parent)
    : QObject(parent), _link(std::move(link)), _clock(clock)
{
    _timer.setTimerType(Qt::PreciseTimer);
    // A rate of 50 gives 20 ms; 60 gives 16.67, rounded to 17. The rounding does not slow
    // playback, since the position follows the clock and not the number of ticks.
    _timer.setInterval(int(std::lround(1000.0 / timings.rate)));
    connect(&_timer, &QTimer::timeout, this, [this] { guarded_zone::run([this] { onTimerTick(); }); });
}

AdaptiveTrajectoryExecutor::~AdaptiveTrajectoryExecutor()
{
    dispose();
}

void AdaptiveTrajectoryExecutor::execute(std::shared_ptr<const Trajectory> trajectory)
{
    if (_state == TrajectoryExecutorState::Running) {
        throw TrajectoryExecutorError(QStringLiteral("Executor is already running"));
    }
    if (!trajectory || trajectory->points.empty()) {
        throw TrajectoryExecutorError(QStringLiteral("Trajectory is empty"));
    }
    _trajectory = std::move(trajectory);
    _speedScale = 1.0;
    _currentIndex = 0;
    _elapsedTime = 0;
    // With no reading yet, the first tick only starts the clock, so just the points timed at 0 or
    // earlier go out then.
    _lastTickMs.reset();
    setState(TrajectoryExecutorState::Running);
    startTimer();
}

void AdaptiveTrajectoryExecutor::pause()
{
    if (_state != TrajectoryExecutorState::Running) {
        return;
    }
    _timer.stop();
    setState(TrajectoryExecutorState::Paused);
    // The pause keeps the last tick time: resume sets a fresh one.
    if (_lastTickMs) {
        // Credits the part of a tick before the pause: 10 ms at speed 0.5 add 0.005 s.
        _elapsedTime += double(_clock.elapsedMs() - *_lastTickMs) / 1000.0 * _speedScale;
    }
}

void AdaptiveTrajectoryExecutor::resume()
{
    if (_state != TrajectoryExecutorState::Paused || !_trajectory) {
        return;
    }
    setState(TrajectoryExecutorState::Running);
    // Drops the paused time; with the old reading the next tick would add the whole pause and send
    // many points at once.
    _lastTickMs = _clock.elapsedMs();
    startTimer();
}

void AdaptiveTrajectoryExecutor::stop()
{
    _timer.stop();
    const bool hadTrajectory = _trajectory != nullptr;
    _trajectory.reset();
    _currentIndex = 0;
    _elapsedTime = 0;
    _lastTickMs.reset();
    if (_state != TrajectoryExecutorState::Idle) {
        setState(TrajectoryExecutorState::Idle);
    } else if (hadTrajectory) {
        emit changed();
    }
}

void AdaptiveTrajectoryExecutor::seek(double fraction)
{
    if (!_trajectory || std::isnan(fraction)) {
        return;
    }
    const int count = int(_trajectory->points.size());
    const double f = std::clamp(fraction, 0.0, 1.0);
    // std::round rounds half away from zero.
    _currentIndex = std::clamp(int(std::round(f * double(count - 1))), 0, count - 1);
    // Index and position move together, so the next running tick sends this very point. With 11
    // points, 0.25 gives 2.5, rounded to index 3, and the position becomes that point's time.
    _elapsedTime = _trajectory->points[size_t(_currentIndex)].timeFromStart;
    if (_state == TrajectoryExecutorState::Running) {
        _lastTickMs = _clock.elapsedMs();
    }
    emit changed();
}

void AdaptiveTrajectoryExecutor::setSpeedScale(double scale)
{
    if (std::isnan(scale)) {
        return;
    }
    const double s = std::clamp(scale, minSpeedScale, maxSpeedScale);
    if (_state == TrajectoryExecutorState::Running && _lastTickMs) {
        // Time already passed is booked at the old speed first; otherwise a change 15 ms after a
        // tick would rescale those 15 ms too.
        catchUp();
    }
    _speedScale = s;
    emit changed();
}

void AdaptiveTrajectoryExecutor::dispose()
{
    _timer.stop();
    // startTimer() and onTimerTick() test this flag, so a later execute() or resume() can change
    // the state but sends nothing.
    _disposed = true;
}

void AdaptiveTrajectoryExecutor::onTimerTick()
{
    if (_disposed || _state != TrajectoryExecutorState::Running || !_trajectory) {
        return;
    }
    if (_lastTickMs) {
        catchUp();
    } else {
        _lastTickMs = _clock.elapsedMs();
    }
    // The trajectory is shared and stays alive for this loop even if a callback replaces it.
    const std::shared_ptr<const Trajectory> trajectory = _trajectory;
    const int count = int(trajectory->points.size());
    // One tick sends all due points: at position 0.05, with points at 0.00, 0.02, 0.04 and 0.06,
    // the first three go out and the index stops at 3.
    while (_currentIndex < count && trajectory->points[size_t(_currentIndex)].timeFromStart <= _elapsedTime) {
        QString failure;
        if (!sendPoint(trajectory->points[size_t(_currentIndex)], failure)) {
            fail(QStringLiteral("Failed to send point: ") + failure);
            return;
        }
        // Moves on only after a successful send, so after a failure the index still names the
        // point that failed.
        ++_currentIndex;
    }
    if (_currentIndex < count) {
        emit changed();
        return;
    }
    // Stopped before the state change is announced, so a listener that starts a new run does not
    // have its timer stopped afterwards.
    _timer.stop();
    setState(TrajectoryExecutorState::Completed);
    if (_onComplete) {
        _onComplete();
    }
}

void AdaptiveTrajectoryExecutor::setState(TrajectoryExecutorState state)
{
    if (_state == state) {
        return;
    }
    _state = state;
    emit changed();
}

void AdaptiveTrajectoryExecutor::startTimer()
{
    if (!_disposed) {
        _timer.start();
    }
}

void AdaptiveTrajectoryExecutor::catchUp()
{
    const qint64 now = _clock.elapsedMs();
    // For example, 20 ms at speed 2.0 add 0.04 s.
    _elapsedTime += double(now - *_lastTickMs) / 1000.0 * _speedScale;
    _lastTickMs = now;
}

bool AdaptiveTrajectoryExecutor::sendPoint(const TrajectoryPoint& point, QString& failure)
{
    if (!_link) {
        failure = QStringLiteral("no link");
        return false;
    }
    const PathPoint& p = point.pose;
    const Json command = arm_commands::setTfStreamed(p.x, p.y, p.z, p.qw, p.qx, p.qy, p.qz);
    // Nothing non-finite goes to the arm: such a point ends the run like a failed send.
    if (!json_write::compact(command)) {
        failure = QStringLiteral("point holds a value that is not a finite number");
        return false;
    }
    try {
        _link->sendCommand(command);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

void AdaptiveTrajectoryExecutor::fail(const QString& message)
{
    _timer.stop();
    setState(TrajectoryExecutorState::Error);
    if (_onError) {
        _onError(message);
    }
}
