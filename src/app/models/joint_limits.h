#pragma once

#include <array>

struct JointLimit {
    double min;
    double max;
};

// Slider range and clamp of the joint page, in degrees, joints 1..6.
const std::array<JointLimit, 6>& jointLimits();

// The range the arm's driver accepts, in radians, joints 1..6: the "joint_min" and "joint_max"
// of the motor table sent with the configuration.
const std::array<JointLimit, 6>& driverJointLimits();

// What a target may lie beyond a driver limit: the recorders write degrees as
// radians * 180 / 3.14159, so a joint held at its limit reads back a hair past it.
inline constexpr double driverLimitToleranceRad = 1e-4;
