#pragma once

// Needs the tools folder on the include path.
#include "arm_dimensions.h"

#include <Eigen/Geometry>

#include <array>

// Forward kinematics straight from the dimension table: joint n turns about its table axis.
// Joint 6's frame in the display frame (Y up).
inline Eigen::Affine3d joint6FrameFromTable(const std::array<double, 6>& q)
{
    const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), -Eigen::Vector3d::UnitZ(),
                                    Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitX()};
    Eigen::Affine3d t = Eigen::Affine3d::Identity();
    for (size_t i = 0; i < arm_model::kChain.size(); ++i) {
        const auto& o = arm_model::kChain[i].offset;
        t = t * Eigen::Translation3d(o.x, o.y, o.z);
        if (i >= 1) {
            t = t * Eigen::AngleAxisd(q[i - 1], axes[i - 1]);
        }
    }
    return t;
}

inline Eigen::Vector3d toolPointFromTable(const std::array<double, 6>& q)
{
    const Eigen::Affine3d t = joint6FrameFromTable(q);
    const auto& p = arm_model::kToolPoint;
    return t * Eigen::Vector3d(p.x, p.y, p.z);
}
