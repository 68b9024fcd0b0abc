#include "device_config.h"

#include <algorithm>
#include <cmath>

std::pair<double, double> DeviceConfig::gripperStrokeRange() const
{
    if (gripperEnabled && gripperModel) {
        return {2.2, 0.01};  // the gripper row's joint_max, joint_min (same for both models)
    }
    return {1.0, 0.0};
}

double DeviceConfig::gripperPercentToPosition(double percent) const
{
    const auto [max, min] = gripperStrokeRange();
    return max - (max - min) * std::clamp(percent, 0.0, 1.0);
}

double DeviceConfig::gripperPositionToPercent(double position) const
{
    const auto [max, min] = gripperStrokeRange();
    if (std::abs(max - min) < 1e-9 || !std::isfinite(position)) {
        return 0.0;
    }
    return std::clamp((max - position) / (max - min), 0.0, 1.0);
}
