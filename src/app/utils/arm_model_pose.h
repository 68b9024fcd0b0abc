#pragma once

#include "utils/gripper_visual_spec.h"

#include <Eigen/Core>

#include <optional>

// How the arm assets are posed; the arm view and the point-cloud view's ghost arm share it.

// The Euler angle a joint node turns (0 X, 1 Y, 2 Z) and the sign its position is applied with.
struct ArmJointAxis {
    int axis = 0;
    double sign = 1;
};
// Joints 1..6: Y, Z, Z reversed, Y, Z, X; none for any other number.
std::optional<ArmJointAxis> armJointAxis(int joint);

// The jaws' positions for a travel in metres: each from its rest position along its axis.
struct ArmJawPositions {
    Eigen::Vector3d left;
    Eigen::Vector3d right;
};
ArmJawPositions armJawPositions(const GripperVisualSpec& spec, const Eigen::Vector3d& leftRest,
                                const Eigen::Vector3d& rightRest, double travelMeters);
