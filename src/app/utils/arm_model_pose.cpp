/*
 * Looks up the axis a joint turns about and places the two gripper jaws for a given travel.
 */
#include "utils/arm_model_pose.h"

std::optional<ArmJointAxis> armJointAxis(int joint)
{
    static constexpr ArmJointAxis table[6] = {{1, 1}, {2, 1}, {2, -1}, {1, 1}, {2, 1}, {0, 1}};
    if (joint < 1 || joint > 6) {
        return std::nullopt;
    }
    // Joint 3 reads row 2, {2, -1}: the Z angle with its sign reversed.
    return table[joint - 1];
}

ArmJawPositions armJawPositions(const GripperVisualSpec& spec, const Eigen::Vector3d& leftRest,
                                const Eigen::Vector3d& rightRest, double travelMeters)
{
    const auto& l = spec.leftJawAxis;
    const auto& r = spec.rightJawAxis;
    // The axes are not normalized here, so the travel is true metres only for unit axes.
    return {leftRest + Eigen::Vector3d(l.x, l.y, l.z) * travelMeters,
            rightRest + Eigen::Vector3d(r.x, r.y, r.z) * travelMeters};
}
