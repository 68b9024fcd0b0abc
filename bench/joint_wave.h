#pragma once

#include "models/motor_state.h"

#include <cmath>

// Six joints swinging slowly, a new pose per call: what a moving arm streams to a 3D view.
inline JointStates jointWave(int& tick)
{
    JointStates joints;
    for (int i = 1; i <= 6; ++i) {
        MotorState m;
        m.position = 0.5 * std::sin(0.01 * ++tick + i);
        joints.insert(i, m);
    }
    return joints;
}
