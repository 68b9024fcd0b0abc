/*
 * Computes where a camera frame is drawn by chaining matrices and then splitting the result into a
 * position and a quaternion. The calibration matrix is checked and inverted, multiplied onto the
 * pose matrix, and followed by a change of axes. The rotation is then read back as a quaternion
 * and turned by -90 degrees about X, with the position turned to match. A pose that is not finite
 * is not refused at the start: its values pass through the arithmetic and are caught by the finite
 * checks near the end.
 */
#include "calibration_camera_frame_transform.h"

#include <array>
#include <cmath>

namespace {

using M4 = std::array<std::array<double, 4>, 4>;
struct FrameQuat {
    double w, x, y, z;
};

// The drawn frame's X is the camera's -Y, its Y the camera's -Z, its Z the camera's X.
constexpr M4 kAxisChange{{{0, 0, 1, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}};

std::optional<M4> sanitizeMatrix4x4(const std::vector<std::vector<double>>& m)
{
    if (m.size() != 4) {
        return std::nullopt;
    }
    M4 out{};
    for (size_t i = 0; i < 4; ++i) {
        if (m[i].size() != 4) {
            return std::nullopt;
        }
        for (size_t j = 0; j < 4; ++j) {
            if (!std::isfinite(m[i][j])) {
                return std::nullopt;
            }
            out[i][j] = m[i][j];
        }
    }
    return out;
}

// Needs a rotation without scale or shear in the upper 3x3: only then is the transpose its
// inverse, with translation -(transpose * t). For a quarter turn about Z and t = (1, 0, 0), the
// new translation is (0, 1, 0). The bottom row of the input is not used.
M4 invertRigidTransform(const M4& s)
{
    M4 n{};
    for (int i = 0; i < 3; ++i) {
        double rt = 0;
        for (int j = 0; j < 3; ++j) {
            n[i][j] = s[j][i];
            rt += s[j][i] * s[j][3];
        }
        n[i][3] = -rt;
    }
    n[3] = {0, 0, 0, 1};
    return n;
}

FrameQuat normalizeQuaternion(FrameQuat q)
{
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // NaN takes the division on purpose so that it stays visible to the later finite checks; the
    // plain comparison would be false and turn it into "no rotation". A quaternion of almost zero
    // length does become the identity.
    if (n > 1e-9 || std::isnan(n)) {
        return {q.w / n, q.x / n, q.y / n, q.z / n};
    }
    return {1, 0, 0, 0};
}

M4 poseToMatrix(const Pose& pose)
{
    const auto [w, x, y, z] = normalizeQuaternion({pose.qw, pose.qx, pose.qy, pose.qz});
    return M4{{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), pose.x},
               {2 * (x * y + z * w), 1 - 2 * (z * z + x * x), 2 * (y * z - x * w), pose.y},
               {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), pose.z},
               {0, 0, 0, 1}}};
}

M4 multiply4x4(const M4& a, const M4& b)
{
    M4 out{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[i][k] * b[k][j];
            }
            out[i][j] = sum;
        }
    }
    return out;
}

// The branches choose a component that is not small for a proper rotation, so that s is at least
// about 2 and the divisions stay accurate. A half turn about X has the diagonal 1, -1, -1 and
// trace -1: the second branch gives s = 4, x = 1 and w = 0. With NaN the comparisons are false,
// the last branch runs and the finite check returns none.
std::optional<FrameQuat> rotationMatrixToQuaternion(const M4& m)
{
    const double trace = m[0][0] + m[1][1] + m[2][2];
    FrameQuat q{};
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q = {s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        q = {(m[2][1] - m[1][2]) / s, s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4};
    }
    q = normalizeQuaternion(q);
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
        return std::nullopt;
    }
    return q;
}

FrameQuat axisAngleQuaternion(double angle)
{
    return normalizeQuaternion({std::cos(angle / 2), std::sin(angle / 2), 0, 0});
}

// The product applies b first and then a, so swapping the arguments changes the result.
FrameQuat quaternionMultiply(FrameQuat a, FrameQuat b)
{
    a = normalizeQuaternion(a);
    b = normalizeQuaternion(b);
    return normalizeQuaternion({a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                                 a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                                 a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                                 a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w});
}

}  // namespace

std::optional<CalibrationCameraFrameTransform> computeCalibrationCameraFrameTransform(
    const Pose& pose, const std::vector<std::vector<double>>& matrix)
{
    const auto s = sanitizeMatrix4x4(matrix);
    if (!s) {
        return std::nullopt;
    }
    // Read from right to left for a point in the drawn frame: axis change, inverse calibration,
    // pose. The axis change has no translation, so it alters the rotation only.
    const M4 b = multiply4x4(multiply4x4(poseToMatrix(pose), invertRigidTransform(*s)), kAxisChange);
    const auto q = rotationMatrixToQuaternion(b);
    if (!q) {
        return std::nullopt;
    }
    // The turn by -90 degrees about X maps (x, y, z) to (x, z, -y), so (1, 2, 3) becomes (1, 3,
    // -2). The position below is reordered by the same rule; change both together.
    const FrameQuat d = quaternionMultiply(axisAngleQuaternion(-M_PI / 2), *q);
    const CalibrationCameraDisplayPose out{b[0][3], b[2][3], -b[1][3], d.w, d.x, d.y, d.z};
    // A pose that is not finite gives a position that is not finite: draw nothing then.
    for (double v : {out.x, out.y, out.z, out.qw, out.qx, out.qy, out.qz}) {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
    }
    return CalibrationCameraFrameTransform{out};
}
