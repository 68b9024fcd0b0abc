#pragma once

#include "trajectory/points.h"
#include "trajectory/trajectory.h"
#include "trajectory/velocity_constraints.h"

struct CircleGeneratorConfig {
    Point3D center;
    double radius = 0;
    Vector3D normal{0, 0, 1};
    double startAngle = 0;
    double endAngle = 0;

    double arcLength() const;
};

// A circular arc sampled at about 50 points per second of travel at the top speed.
class CircleGenerator {
public:
    explicit CircleGenerator(CircleGeneratorConfig config) : _config(config) {}

    // Throws TrajectoryGenerationError on non-finite inputs or too many points. A negative
    // radius gives no points; an arc of zero length gives its single start point.
    Trajectory generate(const VelocityConstraints& constraints) const;

private:
    static Vector3D _rotateVector(const Vector3D& s, const Vector3D& a);

    CircleGeneratorConfig _config;
};
