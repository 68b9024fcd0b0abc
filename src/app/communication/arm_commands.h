#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// Every command and control-link request the station sends, built in one place so that the
// key order on the wire stays the same for every sender.
namespace arm_commands {

// The limits a motion command carries ("max_vel", "max_acc", "max_jerk").
struct MotionLimits {
    double vel = 0;
    double acc = 0;
    double jerk = 0;
};

// Working link.
// One joint target from the joint page: radians, the target speed and the control mode code.
Json setJoint(int canId, double targetPos, double targetVel, int mode, const MotionLimits& limits);
// One joint target of a replay or a program: radians and the limits, nothing else.
Json jointTarget(int canId, double targetPos, const MotionLimits& limits);
// Enables a joint in a control mode at a position, at rest (the VR dynamic-mode batch).
Json setJointEnabled(int canId, double targetPos, int mode, const MotionLimits& limits);
// Marks the joint's present position as its zero (motor off).
Json setJointZero(int canId);
// An absolute end-effector target: position in metres, orientation as a unit quaternion.
Json setTf(double x, double y, double z, double qw, double qx, double qy, double qz, const MotionLimits& limits);
// A target of the pose page: "mode" "absolute" or "relative", "plan_mode" 1 (Cartesian) or 0
// (joint space).
Json setTfPlanned(const QString& mode, int planMode, double x, double y, double z, double qw, double qx, double qy,
                  double qz, const MotionLimits& limits);
// A VR follow target: no "mode" and no "plan_mode", the speed mode's limits.
Json setTfTarget(double x, double y, double z, double qw, double qx, double qy, double qz, const MotionLimits& limits);
// One point of a streamed trajectory: Cartesian planning; its timing sets the speed, so no limits.
Json setTfStreamed(double x, double y, double z, double qw, double qx, double qy, double qz);
Json setGripper(double targetPos);
// Marks the gripper's present position as its zero.
Json setGripperZero();
Json enableHoldCurrent(const MotionLimits& limits);
Json zeroGravityMode();
Json normalMode();
Json backToZero();
Json backToInitial();
// "safe", "normal" or "sport"; none for any other speed mode.
std::optional<Json> speedCommand(const QString& speedMode);
Json getStatus();

// Control link.
Json setConfig(const Json& config);
Json selectSn(const QString& serial);
Json setDisplayName(const QString& serial, const QString& displayName);
Json activeHandEyeResult(const QString& serial);
Json shutdownControl(const QString& serial);

}  // namespace arm_commands
