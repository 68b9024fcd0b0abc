#include "motion_targets.h"

bool isWithinWorkspace(double x, double y, double z)
{
    // Written so that NaN fails every comparison and lands outside.
    return x >= -0.75 && x <= 0.75 && y >= -0.75 && y <= 0.75 && z >= -0.05 && z <= 0.8;
}
