/*
 * Builds the JSON messages for the arm's working link and control link, without sending them. Each
 * builder starts from an object that already holds its "type", adds its own fields in a fixed
 * order and returns it by value, so no state is shared and calls may come in any sequence. Small
 * helpers add the groups that several messages have in common: the serial number, the pose and the
 * motion limits. Numbers are not range-checked here, so callers must pass values that are fit to
 * send.
 */
#include "arm_commands.h"

namespace arm_commands {
namespace {
// Sets "type" before anything else, so it is the first key assigned in every message.
Json typed(const char* type)
{
    Json command = Json::object();
    command["type"] = type;
    return command;
}

// The base of all control-link requests that name one arm; toStdString gives the serial as UTF-8.
// Further fields are added by the caller, as setDisplayName does.
Json withSerial(const char* type, const QString& serial)
{
    Json request = typed(type);
    request["sn"] = serial.toStdString();
    return request;
}

// + 0.0 turns a negative zero into 0.0 on the wire.
void addPose(Json& command, double x, double y, double z, double qw, double qx, double qy, double qz)
{
    // With IEEE rounding to nearest, -0.0 + 0.0 is 0.0, while a value such as -0.25 stays -0.25.
    // The additions look redundant but must stay, and a build with -ffast-math may drop them.
    command["x"] = x + 0.0;
    command["y"] = y + 0.0;
    command["z"] = z + 0.0;
    command["qw"] = qw + 0.0;
    command["qx"] = qx + 0.0;
    command["qy"] = qy + 0.0;
    command["qz"] = qz + 0.0;
}

// Writes all three keys whatever their values: a default MotionLimits goes out as three zeros, not
// as missing limits. A command meant to have no limits must skip this call, as setTfStreamed does.
void addLimits(Json& command, const MotionLimits& limits)
{
    command["max_vel"] = limits.vel;
    command["max_acc"] = limits.acc;
    command["max_jerk"] = limits.jerk;
}

}  // namespace

Json setJoint(int canId, double targetPos, double targetVel, int mode, const MotionLimits& limits)
{
    Json command = typed("set_joint");
    command["can_id"] = canId;
    command["target_pos"] = targetPos;
    command["target_vel"] = targetVel;
    command["mode"] = mode;
    addLimits(command, limits);
    return command;
}

Json jointTarget(int canId, double targetPos, const MotionLimits& limits)
{
    Json command = typed("set_joint");
    command["can_id"] = canId;
    command["target_pos"] = targetPos;
    addLimits(command, limits);
    return command;
}

// Unlike setJoint, this takes no speed: zero velocity and torque are written out explicitly beside
// "enable".
Json setJointEnabled(int canId, double targetPos, int mode, const MotionLimits& limits)
{
    Json command = typed("set_joint");
    command["can_id"] = canId;
    command["target_pos"] = targetPos;
    command["target_vel"] = 0.0;
    command["target_tau"] = 0.0;
    command["mode"] = mode;
    command["enable"] = true;
    addLimits(command, limits);
    return command;
}

// The zero "target_pos" goes with "set_zero" and a disabled motor, so it is not a request to
// travel to 0.
Json setJointZero(int canId)
{
    Json command = typed("set_joint");
    command["can_id"] = canId;
    command["target_pos"] = 0.0;
    command["target_vel"] = 0.0;
    command["target_tau"] = 0.0;
    command["enable"] = false;
    command["set_zero"] = true;
    return command;
}

Json setTf(double x, double y, double z, double qw, double qx, double qy, double qz, const MotionLimits& limits)
{
    Json command = typed("set_tf");
    command["mode"] = "absolute";
    addPose(command, x, y, z, qw, qx, qy, qz);
    addLimits(command, limits);
    return command;
}

// Both mode values go out as given, with no check. setTf differs by fixing "absolute" and leaving
// "plan_mode" out.
Json setTfPlanned(const QString& mode, int planMode, double x, double y, double z, double qw, double qx, double qy,
                  double qz, const MotionLimits& limits)
{
    Json command = typed("set_tf");
    command["mode"] = mode.toStdString();
    command["plan_mode"] = planMode;
    addPose(command, x, y, z, qw, qx, qy, qz);
    addLimits(command, limits);
    return command;
}

Json setTfTarget(double x, double y, double z, double qw, double qx, double qy, double qz, const MotionLimits& limits)
{
    Json command = typed("set_tf");
    addPose(command, x, y, z, qw, qx, qy, qz);
    addLimits(command, limits);
    return command;
}

Json setTfStreamed(double x, double y, double z, double qw, double qx, double qy, double qz)
{
    Json command = typed("set_tf");
    command["plan_mode"] = 1;
    addPose(command, x, y, z, qw, qx, qy, qz);
    return command;
}

// Carries the position alone; there is no speed or limit key to go with it.
Json setGripper(double targetPos)
{
    Json command = typed("set_gripper");
    command["target_pos"] = targetPos;
    return command;
}

// Has no "enable" key, where setJointZero sends false.
Json setGripperZero()
{
    Json command = typed("set_gripper");
    command["target_pos"] = 0.0;
    command["target_vel"] = 0.0;
    command["target_tau"] = 0.0;
    command["set_zero"] = true;
    return command;
}

Json enableHoldCurrent(const MotionLimits& limits)
{
    Json command = typed("enable_hold_current");
    addLimits(command, limits);
    return command;
}

Json zeroGravityMode()
{
    return typed("zero_gravity_mode");
}

Json normalMode()
{
    return typed("normal_mode");
}

Json backToZero()
{
    return typed("back_to_zero");
}

Json backToInitial()
{
    return typed("back_to_initial");
}

// The match is exact and case-sensitive, so "Safe" gives nullopt, and callers must test the result
// before using it. The wire names do not all follow the mode names: "sport" becomes
// "motion_speed".
std::optional<Json> speedCommand(const QString& speedMode)
{
    if (speedMode == QLatin1String("safe")) {
        return typed("safe_speed");
    }
    if (speedMode == QLatin1String("normal")) {
        return typed("normal_speed");
    }
    if (speedMode == QLatin1String("sport")) {
        return typed("motion_speed");
    }
    return std::nullopt;
}

Json getStatus()
{
    return typed("get_status");
}

// The configuration is nested under its own key rather than merged, so a "type" inside it cannot
// overwrite the request's.
Json setConfig(const Json& config)
{
    Json request = typed("set_config");
    request["config"] = config;
    return request;
}

Json selectSn(const QString& serial)
{
    return withSerial("select_sn", serial);
}

// The name is passed on as it is, even when empty; "sn" tells which arm it belongs to.
Json setDisplayName(const QString& serial, const QString& displayName)
{
    Json request = withSerial("set_display_name", serial);
    request["display_name"] = displayName.toStdString();
    return request;
}

Json activeHandEyeResult(const QString& serial)
{
    return withSerial("active_hand_eye_result", serial);
}

Json shutdownControl(const QString& serial)
{
    return withSerial("shutdown_control", serial);
}

}  // namespace arm_commands
