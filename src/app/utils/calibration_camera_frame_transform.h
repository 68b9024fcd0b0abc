#pragma once

#include "models/motor_state.h"

#include <optional>
#include <vector>

// Where the arm view draws the wrist camera's frame, in display axes (Y up).
struct CalibrationCameraDisplayPose {
    double x = 0, y = 0, z = 0;
    double qw = 1, qx = 0, qy = 0, qz = 0;
};

struct CalibrationCameraFrameTransform {
    CalibrationCameraDisplayPose pose;
};

// The end-effector pose combined with the inverse of the gripper-to-camera matrix (rows of
// reals, expected 4x4, translation last), turned into display axes. None when the matrix is
// not 4x4 and finite, or the result is not finite.
std::optional<CalibrationCameraFrameTransform> computeCalibrationCameraFrameTransform(
    const Pose& pose, const std::vector<std::vector<double>>& matrix);
