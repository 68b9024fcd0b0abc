/*
 * Derives everything the panel shows from the executor at the moment of asking; no copy of its
 * progress is kept. The executor's signals are relayed as one `changed`, on which the bindings
 * read again. Commands go the other way, straight to the executor. It is held by a QPointer and
 * may vanish first, so each access checks for null and falls back to an idle display.
 */
#include "widgets/trajectory_controls.h"

#include "utils/number_text.h"

#include <algorithm>
#include <cmath>

TrajectoryControlsState::TrajectoryControlsState(AdaptiveTrajectoryExecutor* executor, std::function<void()> onStop,
                                                 QObject* parent)
    : QObject(parent), _executor(executor), _onStop(std::move(onStop))
{
    if (executor) {
        connect(executor, &AdaptiveTrajectoryExecutor::changed, this, &TrajectoryControlsState::changed);
        // Qt clears QPointers before it emits destroyed, so bindings that read again on this
        // signal already find no executor.
        connect(executor, &QObject::destroyed, this, &TrajectoryControlsState::changed);
    }
}

QString TrajectoryControlsState::formatTime(double seconds)
{
    if (seconds < 60.0) {
        return number_text::fixed(seconds, 1) + QStringLiteral("s");
    }
    // 200 seconds give 3 whole minutes, and 200 - 180 leaves 20: "3m 20s".
    const double minutes = std::floor(seconds / 60.0);
    return number_text::fixed(minutes, 0) + QStringLiteral("m ") + number_text::fixed(seconds - minutes * 60.0, 0)
           + QStringLiteral("s");
}

bool TrajectoryControlsState::hasTrajectory() const
{
    return _executor && _executor->trajectory();
}

double TrajectoryControlsState::fraction() const
{
    if (!hasTrajectory()) {
        return 0.0;
    }
    const size_t count = _executor->trajectory()->points.size();
    // An empty trajectory would divide by zero. Index 50 of 200 points gives 0.25; the clamp keeps
    // an index below zero or past the end within the bar.
    return count == 0 ? 0.0 : std::clamp(double(_executor->currentIndex()) / double(count), 0.0, 1.0);
}

QString TrajectoryControlsState::timeText() const
{
    if (!hasTrajectory()) {
        return QStringLiteral("0.0s / 0.0s");
    }
    const Trajectory& trajectory = *_executor->trajectory();
    const int index = _executor->currentIndex();
    // An index outside the points, such as one past the last, has no time of its own and shows the
    // total duration.
    const double current = index >= 0 && size_t(index) < trajectory.points.size()
                               ? trajectory.points[size_t(index)].timeFromStart
                               : trajectory.totalDuration();
    return formatTime(current) + QStringLiteral(" / ") + formatTime(trajectory.totalDuration());
}

QString TrajectoryControlsState::percentText() const
{
    return number_text::fixed(fraction() * 100.0, 0) + QStringLiteral("%");
}

bool TrajectoryControlsState::running() const
{
    return _executor && _executor->state() == TrajectoryExecutorState::Running;
}

bool TrajectoryControlsState::stopEnabled() const
{
    // Paused counts as well, so a halted trajectory can still be stopped.
    return _executor && _executor->state() != TrajectoryExecutorState::Idle;
}

double TrajectoryControlsState::speedScale() const
{
    return _executor ? _executor->speedScale() : 1.0;
}

QString TrajectoryControlsState::speedText() const
{
    return number_text::fixed(speedScale(), 1) + QStringLiteral("x");
}

void TrajectoryControlsState::seek(double fraction)
{
    if (hasTrajectory()) {
        _executor->seek(fraction);
    }
}

void TrajectoryControlsState::playPause()
{
    if (!_executor) {
        return;
    }
    // In any other state the button does nothing: this method resumes a paused run but does not
    // start an idle executor.
    if (_executor->state() == TrajectoryExecutorState::Running) {
        _executor->pause();
    } else if (_executor->state() == TrajectoryExecutorState::Paused) {
        _executor->resume();
    }
}

void TrajectoryControlsState::stop()
{
    // When idle or without an executor, the callback is skipped too, so it runs only for a stop
    // that was passed on.
    if (!stopEnabled()) {
        return;
    }
    // The executor stops before the callback, which may therefore rely on stop() having been
    // called.
    _executor->stop();
    if (_onStop) {
        _onStop();
    }
}

void TrajectoryControlsState::setSpeedScale(double scale)
{
    if (_executor) {
        _executor->setSpeedScale(scale);
    }
}
