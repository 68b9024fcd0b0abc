/*
 * Holds two fixed tables of joint ranges, one in degrees and one in radians, each built on first
 * call and returned by reference, with index 0 for joint 1.
 */
#include "models/joint_limits.h"

const std::array<JointLimit, 6>& jointLimits()
{
    static const std::array<JointLimit, 6> limits{{
        {-180.0, 180.0},
        {-125.0, 125.0},
        {-125.0, 125.0},
        {-180.0, 180.0},
        {-90.0, 90.0},
        {-90.0, 90.0},
    }};
    return limits;
}

const std::array<JointLimit, 6>& driverJointLimits()
{
    // Joint 4 is narrower here: 3.0 rad is about 171.9 degrees, against 180.
    static const std::array<JointLimit, 6> limits{{
        {-3.14, 3.14},
        {-2.181662, 2.181662},
        {-2.181662, 2.181662},
        {-3.0, 3.0},
        {-1.570796, 1.570796},
        {-1.570796, 1.570796},
    }};
    return limits;
}
