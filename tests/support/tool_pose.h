#pragma once

#include "models/motor_state.h"

// The tool pointing straight down (180 degrees about X) at x, y, z in the robot base frame.
inline Pose topDownPose(double x, double y, double z)
{
    Pose p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.qw = 0;
    p.qx = 1;
    return p;
}
