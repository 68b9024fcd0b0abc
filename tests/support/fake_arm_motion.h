#pragma once

#include "utils/json_read.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <optional>

class FakeArm;

// How the fake arm moves when it follows commands: joints run toward their targets at a fixed
// speed, the pose and the gripper follow theirs (after a set_tf the arm model can reach, the
// joints track the pose; one it cannot reach leaves them where they are), and zero-gravity mode
// plays a scripted hand guiding until the arm is told to hold or to go back to normal mode.
class FakeArmMotion : public QObject {
    Q_OBJECT
public:
    // Ways a real arm lets a sequence down: the pose stops short of a set_tf target, no state
    // frames at all, the reported quaternion negated (the same rotation), or an arm that locks up
    // on its first hold command and from then on repeats the same frame.
    enum class Fault { none, stall, silence, negatedQuaternion, freezeOnHold };
    // "stall", "silence", "negq", "freeze-on-hold" (and "none"); nothing for any other name.
    static std::optional<Fault> faultFromName(QStringView name);

    struct Options {
        double jointSpeed = 1.0;     // rad/s
        double linearSpeed = 0.2;    // m/s for the pose
        double gripperSpeed = 2.0;   // motor units per second
        double restJitter = 0.002;   // rad/s reported while a joint stands still
        int stepMs = 20;             // model step and state period while streaming
        Fault fault = Fault::none;
        double stallShortM = 0.1;    // how far short of a set_tf target a stalled pose stops
    };

    static constexpr std::array<double, 6> initialJoints{0.0, 0.6, 2.1, 0.0, 0.0, 0.0};

    explicit FakeArmMotion(Options options, QObject* parent = nullptr);
    FakeArmMotion();

    // Follows every command the arm receives and streams the modelled state to it.
    void attach(FakeArm& arm);
    void startStreaming();
    void stopStreaming();

    // One command as the arm link delivers it; unknown types change nothing.
    void apply(const Json& command);
    // Moves the model on by `seconds`.
    void advance(double seconds);

    const std::array<double, 6>& positions() const { return _positions; }
    const std::array<double, 6>& targets() const { return _targets; }
    const std::array<double, 6>& velocities() const { return _velocities; }
    double gripperPosition() const { return _gripper; }
    bool handGuided() const { return _handGuided; }
    bool frozen() const { return _frozen; }
    void setPositions(const std::array<double, 6>& positions);

    // A full_arm_state as the arm streams it.
    Json state() const;

private:
    void holdHere();
    void setPoseTarget(const std::array<double, 3>& target);
    void trackPose(double seconds);
    double restVelocity(size_t joint) const;

    Options _options;
    std::array<double, 6> _positions = initialJoints;
    std::array<double, 6> _targets = initialJoints;
    std::array<double, 6> _velocities{};
    std::array<double, 3> _position{0.25, 0.0, 0.2};
    std::array<double, 3> _positionTarget{0.25, 0.0, 0.2};
    std::array<double, 4> _orientation{1.0, 0.0, 0.0, 0.0};
    double _gripper = 0.0;
    double _gripperTarget = 0.0;
    double _gripperVelocity = 0.0;
    bool _handGuided = false;
    double _guideTime = 0.0;
    std::array<double, 6> _guideOrigin{};
    quint64 _restStep = 0;
    bool _frozen = false;
    // The joints follow the reported pose through the model's kinematics after a reachable set_tf.
    bool _tracksPose = false;
    FakeArm* _arm = nullptr;
    QTimer _timer;
};
