#pragma once

#include "utils/user_facing_error.h"

// A generated path may hold at most this many points: over half an hour of motion at 50 points
// a second. Larger inputs would only exhaust memory or stall the UI thread.
inline constexpr int kMaxTrajectoryPoints = 100'000;

// A generator refused its inputs; the message starts with "参数错误: " and is shown as is.
class TrajectoryGenerationError : public UserFacingError {
public:
    explicit TrajectoryGenerationError(const QString& reason) : UserFacingError(QStringLiteral("参数错误: ") + reason) {}
};
