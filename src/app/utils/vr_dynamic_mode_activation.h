#pragma once

#include "communication/arm_commands.h"
#include "models/motor_state.h"

#include <vector>

// True when every joint 1 to 6 has a state.
bool hasCompleteArmJointStates(const JointStates& joints);

// The six set_joint commands that put the arm into dynamic mode at its present joint positions
// before VR moves it; empty unless every joint is known or when a position is not finite.
std::vector<Json> buildVrDynamicModeCommands(const JointStates& joints, const arm_commands::MotionLimits& limits);
