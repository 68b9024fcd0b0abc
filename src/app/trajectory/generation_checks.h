#pragma once

#include "trajectory/trajectory_generation_error.h"
#include "trajectory/velocity_constraints.h"

#include <cmath>
#include <initializer_list>

namespace generation_checks {

inline void requireFinite(std::initializer_list<double> values)
{
    for (double v : values) {
        if (!std::isfinite(v)) {
            throw TrajectoryGenerationError(QStringLiteral("输入必须是有限数值"));
        }
    }
}

inline void requireFinite(const VelocityConstraints& c)
{
    requireFinite({c.maxLinearVelocity, c.maxLinearAcceleration, c.maxAngularVelocity, c.maxAngularAcceleration});
}

// The number of samples for a path of the given length; refused when it cannot be counted or
// would give more points than kMaxTrajectoryPoints (`extraPoints` beyond the samples).
inline double sampleCount(double length, double speed, int extraPoints)
{
    const double count = std::ceil(length / speed * 50.0);
    if (!std::isfinite(count)) {
        throw TrajectoryGenerationError(QStringLiteral("无法计算轨迹采样点数"));
    }
    if (count + extraPoints > kMaxTrajectoryPoints) {
        throw TrajectoryGenerationError(QStringLiteral("轨迹点数超过上限 %1").arg(kMaxTrajectoryPoints));
    }
    return count;
}

}  // namespace generation_checks
