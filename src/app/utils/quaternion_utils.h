#pragma once

#include "trajectory/points.h"

#include <cmath>

// Hamilton product a · b.
inline Quat operator*(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The conjugate: the inverse of a unit quaternion (not divided by the norm).
inline Quat inverse(const Quat& q)
{
    return {q.w, -q.x, -q.y, -q.z};
}

inline double norm(const Quat& q)
{
    return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
}
