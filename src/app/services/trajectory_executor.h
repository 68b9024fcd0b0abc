#pragma once

#include "communication/robot_communicator.h"
#include "trajectory/trajectory.h"
#include "utils/clock.h"
#include "utils/user_facing_error.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// QML reaches enum values only by names that begin with a capital.
namespace trajectory_executor_state {
Q_NAMESPACE
enum class TrajectoryExecutorState { Idle, Running, Paused, Completed, Error };
Q_ENUM_NS(TrajectoryExecutorState)
}  // namespace trajectory_executor_state
using trajectory_executor_state::TrajectoryExecutorState;

// execute() refused: already running, or a trajectory without points.
class TrajectoryExecutorError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

struct TrajectoryExecutorTimings {
    // Ticks per second; the timer period is round(1000 / rate).
    double rate = 50.0;
};

// Plays a timed Cartesian trajectory on the arm: every tick advances a playback clock and sends
// each point whose time has come as one set_tf. It never waits for the arm. The clock is
// monotonic and counts whole milliseconds, so late ticks catch up and a wall-clock step does
// not flush the rest of the path at once.
class AdaptiveTrajectoryExecutor : public QObject {
    Q_OBJECT
public:
    static constexpr double minSpeedScale = 0.1;
    static constexpr double maxSpeedScale = 2.0;

    explicit AdaptiveTrajectoryExecutor(RobotCommunicatorPtr link,
                                        const MonotonicClock& clock = MonotonicClock::system(),
                                        TrajectoryExecutorTimings timings = {}, QObject* parent = nullptr);
    ~AdaptiveTrajectoryExecutor() override;

    // Throws TrajectoryExecutorError ("Executor is already running", "Trajectory is empty") and
    // changes nothing then; otherwise playback runs from the first point at speed 1.0.
    void execute(std::shared_ptr<const Trajectory> trajectory);
    void pause();
    void resume();
    // Silences the executor at once; nothing is sent and onComplete is not called.
    void stop();
    void seek(double fraction);
    void setSpeedScale(double scale);
    // Stops the timer for good; the state stays as it is and nothing is sent.
    void dispose();

    void setOnComplete(std::function<void()> callback) { _onComplete = std::move(callback); }
    void setOnError(std::function<void(const QString&)> callback) { _onError = std::move(callback); }

    TrajectoryExecutorState state() const { return _state; }
    const Trajectory* trajectory() const { return _trajectory.get(); }
    double speedScale() const { return _speedScale; }
    int currentIndex() const { return _currentIndex; }
    double elapsedTime() const { return _elapsedTime; }
    bool timerActive() const { return _timer.isActive(); }
    int timerIntervalMs() const { return _timer.interval(); }

    // One timer tick; public so tests can drive the playback on a manual clock.
    void onTimerTick();

signals:
    // Any change of state, position or speed.
    void changed();

private:
    void setState(TrajectoryExecutorState state);
    void startTimer();
    // Adds the time since the last clock update at the current speed.
    void catchUp();
    // False when the point could not be handed to the link.
    bool sendPoint(const TrajectoryPoint& point, QString& failure);
    void fail(const QString& message);

    RobotCommunicatorPtr _link;
    const MonotonicClock& _clock;
    QTimer _timer;
    TrajectoryExecutorState _state = TrajectoryExecutorState::Idle;
    std::shared_ptr<const Trajectory> _trajectory;
    double _speedScale = 1.0;
    int _currentIndex = 0;
    double _elapsedTime = 0;
    std::optional<qint64> _lastTickMs;
    bool _disposed = false;
    std::function<void()> _onComplete;
    std::function<void(const QString&)> _onError;
};
