#pragma once

#include <QString>

#include <stdexcept>

// A generated path may hold at most this many points: over half an hour of motion at 50 points
// a second. Larger inputs would only exhaust memory or stall the UI thread.
inline constexpr int kMaxTrajectoryPoints = 100'000;

// A generator refused its inputs; the message starts with "参数错误: " and is shown as is.
class TrajectoryGenerationError : public std::runtime_error {
public:
    explicit TrajectoryGenerationError(const QString& reason)
        : std::runtime_error((QStringLiteral("参数错误: ") + reason).toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};
