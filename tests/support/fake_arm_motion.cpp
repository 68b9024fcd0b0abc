/*
 * Simulates the arm's joints, gripper and tool pose in fixed time steps and sends the resulting
 * state to the attached arm. Commands change only targets and modes; the timer then moves the
 * values toward them, so nothing moves unless streaming runs or advance is called. Joints are
 * driven in one of three ways: toward joint targets, by following the tool pose through inverse
 * kinematics, or by a simulated guiding hand. Outside joint moves the joint targets are kept equal
 * to the positions, so that a change of mode causes no jump. Faults alter single points of this
 * path.
 */
#include "fake_arm_motion.h"

#include "fake_arm.h"
#include "fake_arm_motion_ik.h"

#include <algorithm>
#include <cmath>

namespace {

// Moves `value` toward `target` by at most `step`; gives the distance moved (signed).
double approach(double& value, double target, double step)
{
    // The last step is shortened to land on the target: from 0.95 toward 1.0 with a step of 0.1 it
    // moves 0.05. The step must not be negative, as clamp needs ordered bounds.
    const double delta = std::clamp(target - value, -step, step);
    value += delta;
    return delta;
}

}  // namespace

FakeArmMotion::FakeArmMotion(Options options, QObject* parent) : QObject(parent), _options(options)
{
    // Each tick advances by the nominal step, not by measured time, so a late tick slows the
    // motion but causes no jump. Under the silence fault the model keeps moving and only the
    // sending stops.
    connect(&_timer, &QTimer::timeout, this, [this] {
        advance(_options.stepMs / 1000.0);
        if (_arm && _options.fault != Fault::silence) {
            _arm->sendState(state());
        }
    });
}

FakeArmMotion::FakeArmMotion() : FakeArmMotion(Options()) {}

// An unknown name gives an empty result, which a caller can tell apart from an explicit "none".
std::optional<FakeArmMotion::Fault> FakeArmMotion::faultFromName(QStringView name)
{
    if (name == u"none") {
        return Fault::none;
    }
    if (name == u"stall") {
        return Fault::stall;
    }
    if (name == u"silence") {
        return Fault::silence;
    }
    if (name == u"negq") {
        return Fault::negatedQuaternion;
    }
    if (name == u"freeze-on-hold") {
        return Fault::freezeOnHold;
    }
    return std::nullopt;
}

// Keeps a plain pointer without owning the arm, and clears it when the arm is destroyed so that a
// tick cannot use it. Streaming has to be started separately.
void FakeArmMotion::attach(FakeArm& arm)
{
    _arm = &arm;
    connect(&arm, &FakeArm::commandReceived, this, &FakeArmMotion::apply);
    connect(&arm, &QObject::destroyed, this, [this] {
        _arm = nullptr;
        _timer.stop();
    });
}

void FakeArmMotion::startStreaming()
{
    _timer.start(_options.stepMs);
}

void FakeArmMotion::stopStreaming()
{
    _timer.stop();
}

void FakeArmMotion::setPositions(const std::array<double, 6>& positions)
{
    _positions = positions;
    // Targets move along with the positions; otherwise the next step would drive the joints back
    // toward the old targets.
    _targets = positions;
}

void FakeArmMotion::holdHere()
{
    _handGuided = false;
    _tracksPose = false;
    _targets = _positions;
}

// The order of the checks matters: a frozen arm ignores every command, holds come before the
// hand-guided check because they are what ends guiding, and motion commands come last.
void FakeArmMotion::apply(const Json& command)
{
    if (!command.is_object()) {
        return;
    }
    if (_frozen) {
        return;
    }
    const QString type = json_read::optText(command, "type").value_or(QString());
    if (type == QLatin1String("enable_hold_current") || type == QLatin1String("normal_mode")) {
        holdHere();
        // The hold is carried out first, then the model freezes. State messages go on, but repeat
        // the same values.
        if (_options.fault == Fault::freezeOnHold && type == QLatin1String("enable_hold_current")) {
            _frozen = true;
        }
        return;
    }
    if (type == QLatin1String("zero_gravity_mode")) {
        _tracksPose = false;
        _handGuided = true;
        // The sweep is a sine of this time around the origin, so starting both afresh makes it
        // begin exactly at the current joints.
        _guideTime = 0.0;
        _guideOrigin = _positions;
        return;
    }
    if (_handGuided) {
        // The operator's hand has the arm; motion targets wait for a hold.
        return;
    }
    // Joint moves take over from pose tracking. A gripper command is not among them and leaves a
    // tracked move running.
    if (type == QLatin1String("set_joint") || type == QLatin1String("back_to_zero")
        || type == QLatin1String("back_to_initial")) {
        _tracksPose = false;
    }
    if (type == QLatin1String("set_joint")) {
        const auto joint = json_read::optInt(command, "can_id");
        const auto target = json_read::optDouble(command, "target_pos");
        // Ids 1 to 6 map to indexes 0 to 5. Another id, a missing field or a value that is not
        // finite leaves the targets unchanged.
        if (joint && *joint >= 1 && *joint <= 6 && target && std::isfinite(*target)) {
            _targets[size_t(*joint - 1)] = *target;
        }
    } else if (type == QLatin1String("back_to_zero")) {
        _targets = {};
    } else if (type == QLatin1String("back_to_initial")) {
        _targets = initialJoints;
    } else if (type == QLatin1String("set_gripper")) {
        if (const auto target = json_read::optDouble(command, "target_pos"); target && std::isfinite(*target)) {
            _gripperTarget = *target;
        }
    } else if (type == QLatin1String("set_tf")) {
        const std::array<const char*, 3> axes{"x", "y", "z"};
        // Axes missing from the command keep their last target, so a command with only x moves
        // along x alone.
        std::array<double, 3> target = _positionTarget;
        for (size_t i = 0; i < axes.size(); ++i) {
            if (const auto v = json_read::optDouble(command, axes[i]); v && std::isfinite(*v)) {
                target[i] = *v;
            }
        }
        setPoseTarget(target);
        const std::array<const char*, 4> parts{"qw", "qx", "qy", "qz"};
        std::array<double, 4> q = _orientation;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (const auto v = json_read::optDouble(command, parts[i]); v && std::isfinite(*v)) {
                q[i] = *v;
            }
        }
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Brings the quaternion to unit length, so 2, 0, 0, 0 becomes 1, 0, 0, 0. One of nearly
        // zero length has no direction and would divide by almost nothing, so the previous
        // orientation stays.
        if (norm > 1e-9) {
            for (double& part : q) {
                part /= norm;
            }
            _orientation = q;
        }
        // A real arm refuses a pose it cannot reach: the joints stay where they are.
        const ArmModelToolPose wanted{{target[0], target[1], target[2]},
                                      {_orientation[0], _orientation[1], _orientation[2], _orientation[3]}};
        const bool reachable = armModelJointsFor(wanted, _positions).has_value();
        // Stops the joints only if they were following a pose; a joint move already under way
        // keeps its targets.
        if (!reachable && _tracksPose) {
            _targets = _positions;
        }
        _tracksPose = reachable;
    }
}

void FakeArmMotion::setPoseTarget(const std::array<double, 3>& target)
{
    if (_options.fault != Fault::stall) {
        _positionTarget = target;
        return;
    }
    // Stops stallShortM before the target along the straight line, or stays put when closer.
    const std::array<double, 3> way{target[0] - _position[0], target[1] - _position[1], target[2] - _position[2]};
    const double length = std::sqrt(way[0] * way[0] + way[1] * way[1] + way[2] * way[2]);
    // With a stallShortM of 0.02 and a target 0.10 away the share is 0.8, so the tool stops after
    // 0.08. The comparison also keeps a zero length out of the division.
    const double share = length > _options.stallShortM ? (length - _options.stallShortM) / length : 0.0;
    for (size_t i = 0; i < 3; ++i) {
        _positionTarget[i] = _position[i] + share * way[i];
    }
}

// Encoder noise of a standing joint: seven levels from -restJitter to +restJitter, visited in a
// scrambled order, so any two samples less than seven steps apart differ by restJitter / 3.
double FakeArmMotion::restVelocity(size_t joint) const
{
    // For joint 0, steps 1, 2, 3 give levels 0, 3, -1. Adding the joint index shifts the sequence,
    // so the six joints show different levels at the same step.
    const int level = int((_restStep * 3 + joint) % 7) - 3;
    return _options.restJitter * double(level) / 3.0;
}

void FakeArmMotion::advance(double seconds)
{
    // Velocities are distances divided by the step time, so a zero step must not get past this
    // point.
    if (seconds <= 0 || _frozen) {
        return;
    }
    if (_handGuided) {
        // A slow sweep of every joint around where the guiding began.
        _guideTime += seconds;
        for (size_t i = 0; i < 6; ++i) {
            const double amplitude = 0.3 / double(i + 1);
            const double w = 0.8 + 0.1 * double(i);
            // Higher joints swing less but faster: the first by 0.3 at rate 0.8, the sixth by 0.05
            // at rate 1.3.
            const double next = _guideOrigin[i] + amplitude * std::sin(w * _guideTime);
            _velocities[i] = (next - _positions[i]) / seconds;
            _positions[i] = next;
        }
        // Keeps the joints from springing back to old targets when guiding ends.
        _targets = _positions;
    } else if (!_tracksPose) {
        ++_restStep;
        for (size_t i = 0; i < 6; ++i) {
            const double moved = approach(_positions[i], _targets[i], _options.jointSpeed * seconds);
            // A joint at its target moves by exactly zero and reports rest noise instead of a
            // perfectly still reading.
            if (moved != 0.0) {
                _velocities[i] = moved / seconds;
            } else {
                _velocities[i] = restVelocity(i);
            }
        }
    }
    // The speed limit holds for each axis on its own, so on a diagonal move the shorter axes
    // arrive first. This must come before tracking, which solves for the new position.
    for (size_t i = 0; i < 3; ++i) {
        approach(_position[i], _positionTarget[i], _options.linearSpeed * seconds);
    }
    if (_tracksPose && !_handGuided) {
        trackPose(seconds);
    }
    _gripperVelocity = approach(_gripper, _gripperTarget, _options.gripperSpeed * seconds) / seconds;
}

// The joints that put the tool where the pose now is; a point on the way the model cannot reach
// holds them until the pose is back within reach.
void FakeArmMotion::trackPose(double seconds)
{
    // Counted here as well, because the joint branch that normally counts is skipped while
    // tracking.
    ++_restStep;
    const ArmModelToolPose now{{_position[0], _position[1], _position[2]},
                               {_orientation[0], _orientation[1], _orientation[2], _orientation[3]}};
    const auto joints = armModelJointsFor(now, _positions);
    for (size_t i = 0; i < 6; ++i) {
        // Without a solution the movement is zero, so the joints keep their positions and report
        // rest noise.
        const double moved = joints ? (*joints)[i] - _positions[i] : 0.0;
        _velocities[i] = moved != 0.0 ? moved / seconds : restVelocity(i);
        _positions[i] = joints ? (*joints)[i] : _positions[i];
    }
    // When tracking ends, the joint branch then finds nothing left to move.
    _targets = _positions;
}

// Builds the full state message from the current values without changing them. Torque, enable and
// mode are fixed fill-ins, with joint torques running from 0.1 to 0.6.
Json FakeArmMotion::state() const
{
    Json joints = Json::array();
    for (size_t i = 0; i < 6; ++i) {
        Json j = Json::object();
        j["can_id"] = int(i + 1);
        j["position"] = _positions[i];
        j["velocity"] = _velocities[i];
        j["torque"] = 0.1 * double(i + 1);
        j["enable"] = true;
        j["mode"] = 1;
        joints.push_back(j);
    }
    Json gripper = Json::object();
    gripper["position"] = _gripper;
    gripper["velocity"] = _gripperVelocity;
    gripper["torque"] = 0.0;
    gripper["enable"] = true;
    gripper["mode"] = 1;
    Json pose = Json::object();
    pose["x"] = _position[0];
    pose["y"] = _position[1];
    pose["z"] = _position[2];
    // A quaternion and its negative describe the same rotation, so this fault changes the numbers
    // sent but not the pose they stand for.
    const double sign = _options.fault == Fault::negatedQuaternion ? -1.0 : 1.0;
    pose["qw"] = sign * _orientation[0];
    pose["qx"] = sign * _orientation[1];
    pose["qy"] = sign * _orientation[2];
    pose["qz"] = sign * _orientation[3];
    Json state = Json::object();
    state["type"] = "full_arm_state";
    state["joints"] = joints;
    state["gripper"] = gripper;
    state["eef_pose"] = pose;
    return state;
}
