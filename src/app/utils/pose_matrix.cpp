/*
 * Converts poses to matrices and measures how far apart two matrices are in position and in angle.
 * The angle is taken between quaternions recovered from the rotation entries. Functions that read
 * a matrix index it without checking its size, so one of unknown shape has to pass hasPoseEntries
 * first.
 */
#include "pose_matrix.h"

#include <algorithm>
#include <cmath>

namespace pose_matrix {

namespace {
constexpr double kDegenerateNorm = 1e-9;

// Keeps the divisions finite: an all-zero quaternion stays zero, which poseToMatrix turns into the
// identity rotation.
double normOrOne(double n)
{
    return (std::isnan(n) || n <= kDegenerateNorm) ? 1.0 : n;
}
}  // namespace

std::optional<Rows> poseToMatrix(const std::optional<Pose>& pose)
{
    if (!pose) {
        return std::nullopt;
    }
    const double n = normOrOne(std::sqrt(pose->qw * pose->qw + pose->qx * pose->qx + pose->qy * pose->qy + pose->qz * pose->qz));
    const double w = pose->qw / n, x = pose->qx / n, y = pose->qy / n, z = pose->qz / n;
    return Rows{
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), pose->x},
        {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), pose->y},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), pose->z},
        {0, 0, 0, 1},
    };
}

Quaternion quaternionFromRotationMatrix(const Rows& m)
{
    const double r00 = m[0][0], r01 = m[0][1], r02 = m[0][2];
    const double r10 = m[1][0], r11 = m[1][1], r12 = m[1][2];
    const double r20 = m[2][0], r21 = m[2][1], r22 = m[2][2];
    const double t = r00 + r11 + r22;
    Quaternion q;
    // For a rotation matrix each branch solves for a component that is not small, so the divisor
    // s, four times that component, stays well above zero. Half a turn about x has the diagonal 1,
    // -1, -1: t is -1, the second branch gets s = 2·sqrt(4) = 4 and q = (0, 1, 0, 0).
    if (t > 0) {
        const double s = 2 * std::sqrt(t + 1);
        q = {s / 4, (r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s};
    } else if (r00 > r11 && r00 > r22) {
        const double s = 2 * std::sqrt(1 + r00 - r11 - r22);
        q = {(r21 - r12) / s, s / 4, (r01 + r10) / s, (r02 + r20) / s};
    } else if (r11 > r22) {
        const double s = 2 * std::sqrt(1 + r11 - r00 - r22);
        q = {(r02 - r20) / s, (r01 + r10) / s, s / 4, (r12 + r21) / s};
    } else {
        const double s = 2 * std::sqrt(1 + r22 - r00 - r11);
        q = {(r10 - r01) / s, (r02 + r20) / s, (r12 + r21) / s, s / 4};
    }
    const double n = normOrOne(std::sqrt(q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz));
    return {q.qw / n, q.qx / n, q.qy / n, q.qz / n};
}

double translationDistance(const Rows& a, const Rows& b)
{
    const double dx = a[0][3] - b[0][3], dy = a[1][3] - b[1][3], dz = a[2][3] - b[2][3];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double rotationDistanceRad(const Rows& a, const Rows& b)
{
    const Quaternion qa = quaternionFromRotationMatrix(a);
    const Quaternion qb = quaternionFromRotationMatrix(b);
    // q and -q describe the same rotation, hence the absolute value. The clamp stops a product
    // rounded just above 1 from making acos return NaN.
    const double dot = std::abs(qa.qw * qb.qw + qa.qx * qb.qx + qa.qy * qb.qy + qa.qz * qb.qz);
    return 2 * std::acos(std::clamp(dot, 0.0, 1.0));
}

bool hasPoseEntries(const Rows& m)
{
    if (m.size() < 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (m[i].size() < 4) {
            return false;
        }
    }
    return true;
}

}  // namespace pose_matrix
