/*
 * Checks joint and Cartesian targets and words the reason for a refusal, without changing or
 * sending the target. The radian and degree checks share jointProblem, so both decide by the same
 * limits and differ only in how they word them. checkJointFrame applies the radian check joint by
 * joint, and checkCartesianTarget goes through number validity, workspace and quaternion length in
 * that order.
 */
#include "utils/motion_targets.h"

#include "models/joint_limits.h"
#include "utils/number_text.h"

#include <cmath>

namespace motion_targets {

bool isWithinWorkspace(double xM, double yM, double zM)
{
    // Written so that NaN fails every comparison and lands outside.
    const double xy = workspaceXyMm / 1000.0;
    return xM >= -xy && xM <= xy && yM >= -xy && yM <= xy && zM >= workspaceZMinMm / 1000.0
           && zM <= workspaceZMaxMm / 1000.0;
}

namespace {
constexpr double radiansPerDegree = 0.017453292519943295;

// Why the joint or angle is refused, in the check's own terms; none when it may be sent.
enum class JointProblem { none, joint, notFinite, outOfRange };

JointProblem jointProblem(qint64 joint, double radians)
{
    // The joint number is tested first because it indexes the limit table below. The finite test
    // must precede the range test, since NaN makes both comparisons false and would otherwise pass
    // as within limits.
    if (joint < 1 || joint > 6) {
        return JointProblem::joint;
    }
    if (!std::isfinite(radians)) {
        return JointProblem::notFinite;
    }
    const JointLimit& limit = driverJointLimits()[size_t(joint - 1)];
    if (radians < limit.min - driverLimitToleranceRad || radians > limit.max + driverLimitToleranceRad) {
        return JointProblem::outOfRange;
    }
    return JointProblem::none;
}

std::optional<QString> jointReason(JointProblem problem, qint64 joint)
{
    switch (problem) {
    case JointProblem::joint:
        return QStringLiteral("关节编号 %1 超出 1-6").arg(joint);
    case JointProblem::notFinite:
        return QStringLiteral("关节 %1 的角度不是有效数字").arg(joint);
    case JointProblem::none:
    // An exceeded limit gets no text here, because its wording depends on the unit; callers must
    // handle outOfRange before calling.
    case JointProblem::outOfRange:
        break;
    }
    return std::nullopt;
}
}  // namespace

std::optional<QString> checkJointAngle(qint64 joint, double radians)
{
    const JointProblem problem = jointProblem(joint, radians);
    if (problem != JointProblem::outOfRange) {
        return jointReason(problem, joint);
    }
    const JointLimit& limit = driverJointLimits()[size_t(joint - 1)];
    return QStringLiteral("关节 %1 的角度 %2 rad 超出限位 %3 ~ %4 rad")
        .arg(joint)
        .arg(number_text::plain(radians), number_text::plain(limit.min), number_text::plain(limit.max));
}

std::optional<QString> checkJointAngleDegrees(qint64 joint, double degrees)
{
    // The comparison is made in radians, so 90 is checked as about 1.5708, while the message shows
    // the entered 90.
    const JointProblem problem = jointProblem(joint, degrees * radiansPerDegree);
    if (problem != JointProblem::outOfRange) {
        return jointReason(problem, joint);
    }
    // The driver's limits are radians; in degrees they are shown to one decimal (125.0, 179.9).
    const JointLimit& limit = driverJointLimits()[size_t(joint - 1)];
    return QStringLiteral("关节 %1 的角度 %2° 超出限位 %3° ~ %4°")
        .arg(joint)
        .arg(number_text::plain(degrees), number_text::fixed(limit.min / radiansPerDegree, 1),
             number_text::fixed(limit.max / radiansPerDegree, 1));
}

std::optional<QString> checkJointFrame(const QList<double>& frame)
{
    if (frame.size() != 6) {
        return QStringLiteral("关节数不等于6");
    }
    for (qsizetype i = 0; i < frame.size(); ++i) {
        // List index 0 is joint 1. The first refused joint ends the loop, so later ones go
        // unreported.
        if (auto reason = checkJointAngle(i + 1, frame[i])) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<QString> checkCartesianTarget(double xMm, double yMm, double zMm, double qw, double qx, double qy,
                                            double qz)
{
    // Has to come first: with a NaN component the norm is NaN too, and the tolerance comparison
    // below would be false and let it through.
    for (double value : {xMm, yMm, zMm, qw, qx, qy, qz}) {
        if (!std::isfinite(value)) {
            return QStringLiteral("位姿含无效数字");
        }
    }
    if (!isWithinWorkspace(xMm / 1000.0, yMm / 1000.0, zMm / 1000.0)) {
        return QStringLiteral("位置 (%1, %2, %3) mm 超出工作空间")
            .arg(number_text::plain(xMm), number_text::plain(yMm), number_text::plain(zMm));
    }
    const double norm = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
    // The quaternion is only checked, not normalised. (0.7, 0.7, 0, 0) has length of about 0.98995
    // and is refused, while 0.7071 in both places gives about 0.99998 and passes.
    if (std::abs(norm - 1.0) > quaternionNormTolerance) {
        return QStringLiteral("四元数未归一化");
    }
    return std::nullopt;
}

}  // namespace motion_targets
