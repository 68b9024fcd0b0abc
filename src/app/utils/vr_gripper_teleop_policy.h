#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <optional>

// How the index trigger drives the gripper: a released trigger opens it, a pulled one closes it;
// a changed opening goes out at once, an unchanged one at most every 50 ms.
namespace VrGripperTeleopPolicy {

inline constexpr qint64 repeatMs = 50;

inline double normalizeTrigger(double t)
{
    return std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
}

inline double triggerToGripperPercent(double t)
{
    return 1.0 - std::pow(normalizeTrigger(t), 0.75);
}

inline bool shouldSend(std::optional<qint64> lastSentMs, std::optional<double> lastPercent, qint64 nowMs, double percent)
{
    if (!lastSentMs || !lastPercent) {
        return true;
    }
    if (std::abs(percent - *lastPercent) > 1e-6) {
        return true;
    }
    return nowMs - *lastSentMs >= repeatMs;
}

}  // namespace VrGripperTeleopPolicy
