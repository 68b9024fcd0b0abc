/*
 * Builds the commands that enable arm joints 1 to 6 in dynamic mode, each carrying the joint's own
 * reported position. The result covers all six joints or is empty.
 */
#include "utils/vr_dynamic_mode_activation.h"

#include <cmath>

namespace {
// ArmControlMode::dynamic on the wire.
constexpr int dynamicModeCode = 1;
}  // namespace

bool hasCompleteArmJointStates(const JointStates& joints)
{
    for (int joint = 1; joint <= 6; ++joint) {
        if (!joints.contains(joint)) {
            return false;
        }
    }
    return true;
}

std::vector<Json> buildVrDynamicModeCommands(const JointStates& joints, const arm_commands::MotionLimits& limits)
{
    std::vector<Json> commands;
    if (!hasCompleteArmJointStates(joints)) {
        return commands;
    }
    for (int joint = 1; joint <= 6; ++joint) {
        const double position = joints.value(joint).position;
        // A NaN or infinite position drops the commands already built, so no partial set is
        // returned.
        if (!std::isfinite(position)) {
            return {};
        }
        commands.push_back(arm_commands::setJointEnabled(joint, position, dynamicModeCode, limits));
    }
    return commands;
}
