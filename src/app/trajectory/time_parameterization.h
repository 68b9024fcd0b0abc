#pragma once

#include "trajectory/points.h"
#include "trajectory/trajectory.h"
#include "trajectory/velocity_constraints.h"

#include <vector>

// Speed profile of one move that starts and ends at rest: accelerate, cruise, decelerate.
struct TrapezoidalProfile {
    double accelTime = 0;
    double cruiseTime = 0;
    double decelTime = 0;
    double peakVelocity = 0;

    double duration() const { return accelTime + cruiseTime + decelTime; }

    // A distance too short to reach the velocity gives a triangle (no cruise).
    static TrapezoidalProfile compute(double distance, double acceleration, double velocity);
};

// Stamps every path point with its time from the start: each segment gets its own profile,
// long enough for both its translation and its rotation.
struct TimeParameterization {
    static std::vector<TrajectoryPoint> parameterize(const VelocityConstraints& constraints,
                                                     const std::vector<PathPoint>& path);
};
