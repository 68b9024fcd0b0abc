/*
 * Decides from flags supplied by the caller whether an operator step may start, and if it may not,
 * builds the title, message and suggestion to show, with an optional follow-up action. Each check
 * tests its conditions in a fixed order and returns the first blocker it meets, so one call gives
 * at most one reason and an empty optional means go ahead. The two free functions turn a blocker's
 * action into a label and into the shell command that carries it out.
 */
#include "operation_preflight_service.h"

namespace {
OperationPreflightBlocker blocker(const char* title, const char* message, const char* suggestion,
                                  std::optional<OperationPreflightAction> action)
{
    return {QString::fromUtf8(title), QString::fromUtf8(message), QString::fromUtf8(suggestion), action};
}
}  // namespace

QString operationPreflightActionLabel(OperationPreflightAction action)
{
    switch (action) {
    case OperationPreflightAction::goConnectionPage:
        return QStringLiteral("去连接页");
    case OperationPreflightAction::disconnectRobot:
        return QStringLiteral("先断开");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new action lacks a label.
    return {};
}

// Whatever is not disconnectRobot maps to the connection page, so a third action would go there
// silently unless it gets its own branch.
AppShellCommand shellCommandFor(OperationPreflightAction action)
{
    return action == OperationPreflightAction::disconnectRobot ? AppShellCommand::disconnectRobot
                                                               : AppShellCommand::goConnectionPage;
}

PreflightResult OperationPreflightService::checkFeatureEntry(CameraConnectionMode cameraMode,
                                                             const QString& featureTitle, bool connected,
                                                             bool requiresCamera, bool requiresConnection) const
{
    if (requiresConnection && !connected) {
        return OperationPreflightBlocker{featureTitle + QStringLiteral("暂时无法打开"),
                                         QStringLiteral("请先连接机械臂，再进入") + featureTitle + QStringLiteral("。"),
                                         QStringLiteral("建议先回到“连接”页完成设备连接。"),
                                         OperationPreflightAction::goConnectionPage};
    }
    // Only the explicit disconnected setting blocks. Passing therefore does not prove that a
    // camera is present, just that the configuration does not rule one out.
    if (requiresCamera && cameraMode == CameraConnectionMode::disconnected) {
        return OperationPreflightBlocker{
            featureTitle + QStringLiteral("需要末端相机"),
            QStringLiteral("当前设备配置为未连接末端相机，暂时无法进入") + featureTitle + QStringLiteral("。"),
            QStringLiteral("建议先回到“连接”页，在设备配置中将末端相机改为“自动检测”或“已连接相机”。"),
            OperationPreflightAction::goConnectionPage};
    }
    return std::nullopt;
}

PreflightResult OperationPreflightService::checkProgramRun(bool programHasBlocks, bool linkPresent) const
{
    // Tested before the link: an empty program on an unconnected arm reports the missing blocks,
    // and carries no action because neither shell command would add any.
    if (!programHasBlocks) {
        return blocker("暂时不能执行程序", "当前程序里还没有积木块。", "建议先添加动作块，再开始执行。", std::nullopt);
    }
    if (!linkPresent) {
        return blocker("暂时不能执行程序", "当前还没有连接机械臂，无法执行程序。", "建议先连接设备，再执行程序。",
                       OperationPreflightAction::goConnectionPage);
    }
    return std::nullopt;
}

PreflightResult OperationPreflightService::checkTeachingStart(bool linkPresent) const
{
    if (!linkPresent) {
        return blocker("暂时不能开始示教", "当前还没有连接机械臂，无法进入零重力录制。",
                       "建议先连接设备，再开始轨迹示教。", OperationPreflightAction::goConnectionPage);
    }
    return std::nullopt;
}

PreflightResult OperationPreflightService::checkReplayStart(bool trajectorySelected, bool linkPresent) const
{
    if (!trajectorySelected) {
        return blocker("暂时不能开始重播", "请先选择一条轨迹，再开始重播。", "可以先录制一条轨迹，或从文件中导入轨迹。",
                       std::nullopt);
    }
    if (!linkPresent) {
        return blocker("暂时不能开始重播", "当前还没有连接机械臂，无法发送轨迹重播指令。", "建议先连接设备，再开始重播。",
                       OperationPreflightAction::goConnectionPage);
    }
    return std::nullopt;
}

PreflightResult OperationPreflightService::checkFirmwareUpgrade(bool connectionActive, bool otaCapable) const
{
    // The reverse of the other checks: here a live connection is the obstacle. While it lasts, a
    // device without OTA support still gets the disconnect reason first.
    if (connectionActive) {
        return blocker("暂时不能开始固件升级", "当前 GUI 仍与机械臂保持连接。", "建议先安全断开连接，再执行固件升级。",
                       OperationPreflightAction::disconnectRobot);
    }
    if (!otaCapable) {
        return blocker("当前设备不支持固件升级", "检测到该终端尚未启用 OTA 基座。",
                       "请先手动安装支持 OTA 的控制栈版本，再重试升级。", std::nullopt);
    }
    return std::nullopt;
}
