/*
 * Turns untimed poses into timed ones by adding up segment durations. For each pair of neighbours,
 * parameterize measures the distance and the rotation angle, gets a rest-to-rest duration for each
 * from TrapezoidalProfile::compute, and lets the slower one set the time.
 */
#include "time_parameterization.h"

#include <algorithm>
#include <cmath>

TrapezoidalProfile TrapezoidalProfile::compute(double distance, double acceleration, double velocity)
{
    // The negated comparisons catch NaN as well as zero and negative values; all of them give a
    // profile of zero duration.
    if (!(distance > 0) || !(velocity > 0) || !(acceleration > 0)) {
        return {};
    }
    // Speeding up and braking each take v²/2a. With v = 0.5 and a = 1 that is 0.25 in total: a
    // distance of 1 takes 0.5 + 1.5 + 0.5 = 2.5 s, while 0.09 peaks at 0.3 and takes 0.6 s.
    const double dmin = velocity * velocity / acceleration;
    if (distance < dmin) {
        const double peak = std::sqrt(distance * acceleration);
        return {peak / acceleration, 0, peak / acceleration, peak};
    }
    return {velocity / acceleration, (distance - dmin) / velocity, velocity / acceleration, velocity};
}

namespace {
TrajectoryPoint timed(const PathPoint& p, double t, double linear, double angular)
{
    return {p, t, linear, angular};
}
}  // namespace

std::vector<TrajectoryPoint> TimeParameterization::parameterize(const VelocityConstraints& c,
                                                                const std::vector<PathPoint>& path)
{
    std::vector<TrajectoryPoint> out;
    if (path.empty()) {
        return out;
    }
    out.reserve(path.size());
    out.push_back(timed(path.front(), 0, 0, 0));
    double t = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        const PathPoint& a = path[i - 1];
        const PathPoint& b = path[i];
        const double dist = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)
                                      + (b.z - a.z) * (b.z - a.z));
        // Rounding can push the product just past 1, where acos would return NaN.
        const double dot = std::clamp(a.qw * b.qw + a.qx * b.qx + a.qy * b.qy + a.qz * b.qz, -1.0, 1.0);
        // q and -q are the same orientation: the angle between them is 0.
        const double angle = 2 * std::acos(std::fabs(dot));
        const double tLin = TrapezoidalProfile::compute(dist, c.maxLinearAcceleration, c.maxLinearVelocity).duration();
        const double tAng = TrapezoidalProfile::compute(angle, c.maxAngularAcceleration, c.maxAngularVelocity).duration();
        const double segment = std::max(tLin, tAng);
        // These are averages over the segment, not peak speeds. Two equal poses give a zero
        // segment, which keeps the same time and must not be divided by.
        const double linear = segment > 0 ? dist / segment : 0;
        const double angular = segment > 0 ? angle / segment : 0;
        t += segment;
        out.push_back(timed(b, t, linear, angular));
    }
    return out;
}
