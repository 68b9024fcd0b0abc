/*
 * Computes where the arm model's tool sits for six joint angles, and the reverse: joint angles
 * that put the tool at a wanted pose. Both directions work in the Y-up display frame of the
 * dimension table and convert from or to the robot frame at their edges. The reverse is solved in
 * closed form: it forms up to eight candidates and runs those within the limits through the
 * forward calculation, so a candidate counts only if it lands on the pose. Of those, the one
 * closest to the given joints wins.
 */
#include "fake_arm_motion_ik.h"

#include "arm_dimensions.h"

#include "models/joint_limits.h"

#include <cmath>
#include <numbers>

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

constexpr double pi = std::numbers::pi;

Vector3d vec(const arm_model::Vec3& v)
{
    return {v.x, v.y, v.z};
}

Vector3d offset(size_t link)
{
    return vec(arm_model::kChain[link].offset);
}

// The model is drawn Y up: robot (x, y, z) is at display (x, z, -y).
const Matrix3d& robotToDisplay()
{
    static const Matrix3d m = Eigen::AngleAxisd(-pi / 2, Vector3d::UnitX()).toRotationMatrix();
    return m;
}

// The tool frame's axes in joint 6's frame: X along joint 6's Y, Y along its Z, Z along its X.
const Matrix3d& toolInJoint6()
{
    static const Matrix3d m = (Matrix3d() << 0, 0, 1, 1, 0, 0, 0, 1, 0).finished();
    return m;
}

// Joints 1..6 turn about display Y, Z, -Z, Y, Z, X.
Matrix3d jointRotation(size_t joint, double angle)
{
    static const Vector3d axes[6] = {Vector3d::UnitY(), Vector3d::UnitZ(), -Vector3d::UnitZ(),
                                     Vector3d::UnitY(), Vector3d::UnitZ(), Vector3d::UnitX()};
    return Eigen::AngleAxisd(angle, axes[joint]).toRotationMatrix();
}

// Brings an angle into [-pi, pi] before it meets the joint limits: 3*pi/2 becomes -pi/2.
double wrapped(double angle)
{
    return std::remainder(angle, 2 * pi);
}

bool withinLimits(const std::array<double, 6>& q)
{
    const auto& limits = driverJointLimits();
    for (size_t i = 0; i < 6; ++i) {
        // A NaN would slip through both range comparisons, hence the separate finite check.
        if (!std::isfinite(q[i]) || q[i] < limits[i].min || q[i] > limits[i].max) {
            return false;
        }
    }
    return true;
}

// Runs the candidate forward again. angularDistance takes q and -q as the same rotation, so the
// sign of the wanted quaternion does not matter.
bool lands(const std::array<double, 6>& q, const ArmModelToolPose& pose)
{
    const ArmModelToolPose reached = armModelToolPose(q);
    return (reached.position - pose.position).norm() < 1e-7
           && reached.orientation.angularDistance(pose.orientation) < 1e-6;
}

}  // namespace

// Walks out from the base: each offset is turned by the joints before it, and only then does the
// joint at its end turn what follows.
ArmModelToolPose armModelToolPose(const std::array<double, 6>& joints)
{
    Vector3d position = offset(0);
    Matrix3d rotation = Matrix3d::Identity();
    for (size_t j = 0; j < 6; ++j) {
        position += rotation * offset(j + 1);
        rotation = rotation * jointRotation(j, joints[j]);
    }
    position += rotation * vec(arm_model::kToolPoint);
    const Matrix3d back = robotToDisplay().transpose();
    return {back * position, Eigen::Quaterniond(back * rotation * toolInJoint6()).normalized()};
}

std::optional<std::array<double, 6>> armModelJointsFor(const ArmModelToolPose& pose,
                                                       const std::array<double, 6>& near)
{
    if (!pose.position.allFinite() || !pose.orientation.coeffs().allFinite()
        || std::abs(pose.orientation.norm() - 1.0) > 1e-6) {
        return std::nullopt;
    }
    // Joints 4, 5 and 6 turn about axes through one point, the wrist centre, so the first three
    // joints place that point and the last three turn the tool.
    const Matrix3d wanted = robotToDisplay() * pose.orientation.toRotationMatrix() * toolInJoint6().transpose();
    // Steps back from the fingertip to the wrist centre. offset(6) comes before joint 6 turns, so
    // using `wanted` for it relies on that offset lying along X, joint 6's own axis.
    const Vector3d wrist = robotToDisplay() * pose.position - wanted * (vec(arm_model::kToolPoint) + offset(6));
    const Vector3d shoulder = offset(0) + offset(1) + offset(2);
    const double upper = offset(3).norm();
    const double fore = (offset(4) + offset(5)).norm();
    const Vector3d w = wrist - shoulder;

    std::optional<std::array<double, 6>> best;
    double bestDistance = 0;
    const double reach = std::hypot(w.x(), w.z());
    // With the wrist on joint 1's axis every heading fits, so the present angle is kept.
    const double heading = reach < 1e-12 ? near[0] : std::atan2(-w.z(), w.x());
    for (const double turn : {0.0, pi}) {
        const double q1 = wrapped(heading + turn);
        // Turning the base by half a turn puts the same wrist point behind the arm, hence the
        // negative reach.
        const double u = turn == 0.0 ? reach : -reach;
        const double v = w.y();
        // Law of cosines for the elbow: with both links 1 long and the wrist at (1, 1), c is 0 and
        // the bend is plus or minus 90 degrees. Beyond 1 the wrist is too far away, below -1 too
        // close.
        const double c = (u * u + v * v - upper * upper - fore * fore) / (2 * upper * fore);
        if (c < -1 - 1e-12 || c > 1 + 1e-12) {
            continue;
        }
        for (const double elbow : {1.0, -1.0}) {
            const double bend = elbow * std::acos(std::clamp(c, -1.0, 1.0));
            const double along = std::atan2(v, u) - std::atan2(fore * std::sin(bend), upper + fore * std::cos(bend));
            const double q2 = wrapped(along - pi / 2);
            const double q3 = wrapped(-bend);
            const Matrix3d arm = jointRotation(0, q1) * jointRotation(1, q2) * jointRotation(2, q3);
            const Matrix3d rest = arm.transpose() * wanted;
            const double s5 = std::clamp(rest(1, 0), -1.0, 1.0);
            for (const double q5Raw : {std::asin(s5), pi - std::asin(s5)}) {
                const double q5 = wrapped(q5Raw);
                const double c5 = std::cos(q5);
                // At cos(q5) = 0 the axes of joints 4 and 6 line up and only their combined turn
                // counts: joint 4 stays where it is and q6 takes up the rest.
                const double q4 = std::abs(c5) < 1e-9 ? near[3] : wrapped(std::atan2(-rest(2, 0) / c5, rest(0, 0) / c5));
                const Matrix3d roll = (jointRotation(3, q4) * jointRotation(4, q5)).transpose() * rest;
                const double q6 = wrapped(std::atan2(roll(2, 1), roll(1, 1)));
                const std::array<double, 6> q{q1, q2, q3, q4, q5, q6};
                if (!withinLimits(q) || !lands(q, pose)) {
                    continue;
                }
                double distance = 0;
                for (size_t i = 0; i < 6; ++i) {
                    // Plain differences, not wrapped: from 3.1 to -3.1 counts as 6.2 rad, since a
                    // limited joint has to travel back the long way.
                    distance += (q[i] - near[i]) * (q[i] - near[i]);
                }
                if (!best || distance < bestDistance) {
                    best = q;
                    bestDistance = distance;
                }
            }
        }
    }
    return best;
}
