#pragma once

#include <QString>

#include <optional>

// The line under "VR 未连接" that tells the operator where the headset should connect.
namespace VrConnectionHint {
QString build(bool ipLoading, const std::optional<QString>& localIp, int port);
}  // namespace VrConnectionHint
