#pragma once

#include "trajectory/points.h"
#include "trajectory/trajectory.h"
#include "trajectory/velocity_constraints.h"

struct LineGeneratorConfig {
    Point3D start;
    Point3D end;
    double qw = 1;
    double qx = 0;
    double qy = 0;
    double qz = 0;

    double length() const;
};

// A straight line sampled at about 50 points per second of travel at the top speed.
class LineGenerator {
public:
    explicit LineGenerator(LineGeneratorConfig config) : _config(config) {}

    // Throws TrajectoryGenerationError on non-finite inputs or too many points.
    Trajectory generate(const VelocityConstraints& constraints) const;

private:
    Quat _interpolateOrientation(double f) const;

    LineGeneratorConfig _config;
};
