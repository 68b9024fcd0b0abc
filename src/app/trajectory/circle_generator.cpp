/*
 * Samples a circular arc into path points and has TimeParameterization give them times and speeds.
 * generate first refuses non-finite inputs, then gets the number of steps from the arc length and
 * the top linear speed, and walks the angle from start to end. The points all carry the same
 * identity orientation.
 */
#include "circle_generator.h"

#include "trajectory/generation_checks.h"
#include "trajectory/time_parameterization.h"
#include "utils/number_text.h"

#include <cmath>

double CircleGeneratorConfig::arcLength() const
{
    // The sweep counts the same in either direction, but a negative radius keeps the length
    // negative, which generate relies on.
    return radius * std::fabs(endAngle - startAngle);
}

Vector3D CircleGenerator::_rotateVector(const Vector3D& s, const Vector3D& a)
{
    return a.normalized() * s.length();
}

Trajectory CircleGenerator::generate(const VelocityConstraints& constraints) const
{
    const CircleGeneratorConfig& c = _config;
    generation_checks::requireFinite({c.center.x, c.center.y, c.center.z, c.radius, c.normal.x, c.normal.y,
                                      c.normal.z, c.startAngle, c.endAngle});
    generation_checks::requireFinite(constraints);
    // The 1 is for the end point, as n steps need n + 1 points. A radius of 0.1 m over half a turn
    // at 0.5 m/s is 0.314 / 0.5 * 50 = 31.4, so 32 steps and 33 points.
    const double countValue = generation_checks::sampleCount(c.arcLength(), constraints.maxLinearVelocity, 1);
    // A negative count (negative radius) gives no points at all.
    const int count = countValue < 0 ? -1 : int(countValue);
    // A zero-length arc has no step; its one point is the start point.
    const double step = count > 0 ? (c.endAngle - c.startAngle) / count : 0.0;

    const Vector3D u = _rotateVector({std::cos(c.startAngle), std::sin(c.startAngle), 0}, {1, 0, 0}).normalized();
    const Vector3D v = c.normal.cross(u).normalized();

    std::vector<PathPoint> path;
    path.reserve(size_t(count + 1));
    for (int i = 0; i <= count; ++i) {
        const double theta = c.startAngle + i * step;
        const double a = c.radius * std::cos(theta);
        const double b = c.radius * std::sin(theta);
        path.push_back({c.center.x + a * u.x + b * v.x, c.center.y + a * u.y + b * v.y,
                        c.center.z + a * u.z + b * v.z, 0, 1, 0, 0});
    }

    Trajectory t;
    t.points = TimeParameterization::parameterize(constraints, path);
    t.type = TrajectoryType::circle;
    t.name = QStringLiteral("Circle_") + number_text::fixed(c.radius, 2) + QStringLiteral("m");
    return t;
}
