#pragma once

// The limits of one generation: metres and radians per second (squared).
struct VelocityConstraints {
    double maxLinearVelocity = 0;
    double maxLinearAcceleration = 0;
    double maxAngularVelocity = 0;
    double maxAngularAcceleration = 0;
};
