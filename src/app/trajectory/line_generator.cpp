/*
 * Samples a straight segment into evenly spaced poses and has TimeParameterization give them times
 * and speeds. generate checks the inputs, derives the number of points from the length and the top
 * linear speed, and asks _interpolateOrientation for the orientation at each fraction of the way.
 */
#include "line_generator.h"

#include "trajectory/generation_checks.h"
#include "trajectory/time_parameterization.h"
#include "utils/number_text.h"

#include <algorithm>
#include <cmath>

double LineGeneratorConfig::length() const
{
    return Vector3D{end.x - start.x, end.y - start.y, end.z - start.z}.length();
}

Trajectory LineGenerator::generate(const VelocityConstraints& constraints) const
{
    const LineGeneratorConfig& c = _config;
    generation_checks::requireFinite({c.start.x, c.start.y, c.start.z, c.end.x, c.end.y, c.end.z, c.qw, c.qx, c.qy, c.qz});
    generation_checks::requireFinite(constraints);
    const double dx = c.end.x - c.start.x;
    const double dy = c.end.y - c.start.y;
    const double dz = c.end.z - c.start.z;
    const double length = c.length();
    // A zero speed makes the quotient infinite or NaN, which sampleCount refuses, so the
    // conversion to int below gets a finite value.
    const double e = generation_checks::sampleCount(length, constraints.maxLinearVelocity, 1);
    // Checked above: e is at most kMaxTrajectoryPoints - 1; a negative speed gives a negative e.
    const int n = e <= 1 ? 2 : int(e) + 1;

    std::vector<PathPoint> path;
    path.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const double f = double(i) / double(n - 1);
        const Quat q = _interpolateOrientation(f);
        path.push_back({c.start.x + f * dx, c.start.y + f * dy, c.start.z + f * dz, q.w, q.x, q.y, q.z});
    }

    Trajectory t;
    t.points = TimeParameterization::parameterize(constraints, path);
    t.type = TrajectoryType::line;
    t.name = QStringLiteral("Line_") + number_text::fixed(length * 1000, 0) + QStringLiteral("mm");
    return t;
}

Quat LineGenerator::_interpolateOrientation(double f) const
{
    // Start and end orientation are the same configured one, so this returns it unchanged;
    // the slerp stays for lines whose ends may one day differ.
    const Quat q0{_config.qw, _config.qx, _config.qy, _config.qz};
    const Quat q1 = q0;
    const double dot = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    // Near 1 the angle is close to zero and the divisions by sin(theta) would break down. With
    // equal ends `dot` is the squared length, so a unit quaternion leaves here; a shorter one such
    // as (0.5, 0, 0, 0), with dot 0.25, goes on and comes out normalized.
    if (std::fabs(dot) > 0.9999) {
        return q0;
    }
    const double theta = std::acos(std::clamp(std::fabs(dot), 0.0, 1.0));
    const double s0 = std::sin((1 - f) * theta) / std::sin(theta);
    double s1 = std::sin(f * theta) / std::sin(theta);
    // q and -q are the same orientation, so flipping one weight takes the shorter way round.
    if (dot < 0) {
        s1 = -s1;
    }
    Quat q{s0 * q0.w + s1 * q1.w, s0 * q0.x + s1 * q1.x, s0 * q0.y + s1 * q1.y, s0 * q0.z + s1 * q1.z};
    const double len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / len, q.x / len, q.y / len, q.z / len};
}
