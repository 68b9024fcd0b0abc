#pragma once

#include <limits>

// The value for rows about a number that is not one.
inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
