/*
 * Chooses one of three operator messages: loading comes before any known address, and a blank
 * address counts as none.
 */
#include "utils/vr_connection_hint.h"

namespace VrConnectionHint {

QString build(bool ipLoading, const std::optional<QString>& localIp, int port)
{
    if (ipLoading) {
        return QStringLiteral("正在获取本机地址...");
    }
    if (localIp && !localIp->trimmed().isEmpty()) {
        return QStringLiteral("请在 VR 设备中连接至") + *localIp + QStringLiteral(":") + QString::number(port);
    }
    return QStringLiteral("未获取到可用 IP，请检查网络后重试");
}

}  // namespace VrConnectionHint
