#pragma once

#include <Eigen/Geometry>

#include <array>
#include <optional>

// The arm model's kinematics, taken from its dimension table, in the robot base frame (Z up).
// The tool frame sits at the fingertip point: its Z axis points out of the gripper and its X axis
// is the wrist's "up" at rest, so a top-down grasp is a half turn about X.
struct ArmModelToolPose {
    Eigen::Vector3d position;
    Eigen::Quaterniond orientation;
};

ArmModelToolPose armModelToolPose(const std::array<double, 6>& joints);

// Joint angles within the driver's limits that put the tool at `pose`, the solution nearest to
// `near`; none when the pose is out of reach.
std::optional<std::array<double, 6>> armModelJointsFor(const ArmModelToolPose& pose,
                                                       const std::array<double, 6>& near);
