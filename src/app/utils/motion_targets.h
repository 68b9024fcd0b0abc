#pragma once

#include <QList>
#include <QString>

#include <optional>

// The one check of motion targets that come from files, programs or taught frames before
// anything is sent: joint frames within the driver's limits, Cartesian targets inside the
// shared workspace box with a unit quaternion. Each check gives the reason a target is refused,
// or none when it may be sent.
namespace motion_targets {

// The workspace box in millimetres, in the arm's base frame.
inline constexpr double workspaceXyMm = 750.0;
inline constexpr double workspaceZMinMm = -50.0;
inline constexpr double workspaceZMaxMm = 800.0;
inline constexpr double quaternionNormTolerance = 1e-3;

// A position in metres inside the workspace box; NaN is outside.
bool isWithinWorkspace(double xM, double yM, double zM);
// A joint number (1..6) and an angle in radians.
std::optional<QString> checkJointAngle(qint64 joint, double radians);
// The same check of an angle the operator entered in degrees (sent as degrees × π/180); the
// reason names the angle as entered, and the limits, in degrees.
std::optional<QString> checkJointAngleDegrees(qint64 joint, double degrees);
// Six finite angles in radians, joints 1..6.
std::optional<QString> checkJointFrame(const QList<double>& frame);
// A position in millimetres and an orientation quaternion.
std::optional<QString> checkCartesianTarget(double xMm, double yMm, double zMm, double qw, double qx, double qy,
                                            double qz);

}  // namespace motion_targets
