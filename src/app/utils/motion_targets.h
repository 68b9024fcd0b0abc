#pragma once

// The box a commanded end-effector position must lie in (metres, robot base frame): X and Y in
// [-0.75, 0.75], Z in [-0.05, 0.8]. Targets read from files or replies are checked against it
// before the first command.
bool isWithinWorkspace(double x, double y, double z);
