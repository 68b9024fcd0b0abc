#pragma once

#include "models/motor_state.h"

#include <QList>

#include <array>
#include <optional>

// Double maths on poses as 4x4 row-major matrices (metres, robot base frame, translation in the
// last column), shared by the plan execution and the pick pages.
namespace pose_matrix {

using Rows = QList<QList<double>>;

struct Quaternion {
    double qw = 1, qx = 0, qy = 0, qz = 0;
};

// None for no pose. The quaternion is normalised first; a norm at or below 1e-9 counts as 1.
std::optional<Rows> poseToMatrix(const std::optional<Pose>& pose);

// From the rotation entries; every comparison strict, ties fall to the later case; a norm at or
// below 1e-9 or NaN counts as 1. The matrix must have rows 0..2 with columns 0..2.
Quaternion quaternionFromRotationMatrix(const Rows& m);

// Straight-line distance between the translations (rows 0..2, column 3).
double translationDistance(const Rows& a, const Rows& b);

// 2·acos(clamp(|qa·qb|, 0, 1)): the angle between the two orientations.
double rotationDistanceRad(const Rows& a, const Rows& b);

// True when rows 0..2 hold columns 0..3 (what a move needs to read).
bool hasPoseEntries(const Rows& m);

}  // namespace pose_matrix
