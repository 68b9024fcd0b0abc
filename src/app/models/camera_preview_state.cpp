/*
 * Sets up the preview state for a selected arm, applies patches to it and decides from the arm's
 * record whether a camera may be present. initial fixes the connection mode, ip and serial;
 * copyWith then carries them along unchanged while frames, timing and messages are patched. Both
 * states are plain values, so a patched copy leaves its source as it was.
 */
#include "camera_preview_state.h"

CameraPreviewViewState CameraPreviewViewState::initial(const std::optional<QMap<QString, QString>>& robot)
{
    CameraPreviewViewState state;
    if (!robot) {
        state.statusMessage = QStringLiteral("请先连接机械臂后再查看末端画面");
        return state;
    }
    // A record without this key yields an empty text, which reads as autoDetect.
    state.connectionMode = cameraConnectionModeFromText(robot->value(QStringLiteral("camera_connection_mode")));
    // Testing for the key keeps an absent ip, which stays none, apart from one recorded as empty
    // text.
    if (robot->contains(QStringLiteral("ip"))) {
        state.ip = robot->value(QStringLiteral("ip"));
    }
    if (robot->contains(QStringLiteral("serial"))) {
        state.serial = robot->value(QStringLiteral("serial"));
    }
    switch (state.connectionMode) {
    case CameraConnectionMode::disconnected:
        state.statusMessage = QStringLiteral("当前设备配置为未连接末端相机");
        break;
    case CameraConnectionMode::connected:
        state.statusMessage = QStringLiteral("正在准备末端画面服务...");
        break;
    case CameraConnectionMode::autoDetect:
        state.statusMessage = QStringLiteral("正在检测末端相机并准备画面服务...");
        break;
    }
    return state;
}

CameraPreviewViewState CameraPreviewViewState::copyWith(const CameraPreviewViewStatePatch& patch) const
{
    CameraPreviewViewState next = *this;
    if (patch.frameBytes) {
        next.frameBytes = patch.frameBytes;
    }
    if (patch.statusMessage) {
        next.statusMessage = *patch.statusMessage;
    }
    if (patch.requestInFlight) {
        next.requestInFlight = *patch.requestInFlight;
    }
    if (patch.starting) {
        next.starting = *patch.starting;
    }
    if (patch.lastFrameReceivedAt) {
        next.lastFrameReceivedAt = patch.lastFrameReceivedAt;
    }
    if (patch.estimatedFps) {
        next.estimatedFps = patch.estimatedFps;
    }
    if (patch.paused) {
        next.paused = *patch.paused;
    }
    if (patch.framesDamaged) {
        next.framesDamaged = *patch.framesDamaged;
    }
    // The clears run after the assignments; moved above them, a patch with both frameBytes and
    // clearFrame would keep the frame.
    if (patch.clearFrame) {
        next.frameBytes.reset();
    }
    if (patch.clearLastFrameReceivedAt) {
        next.lastFrameReceivedAt.reset();
    }
    if (patch.clearEstimatedFps) {
        next.estimatedFps.reset();
    }
    return next;
}

bool CameraPreviewOverlayState::cameraAvailableFor(const std::optional<QMap<QString, QString>>& robot)
{
    // A record that doesn't mention the mode counts as available, since only the exact word
    // "disconnected" rules a camera out.
    return robot && cameraConnectionModeFromText(robot->value(QStringLiteral("camera_connection_mode"))) !=
                        CameraConnectionMode::disconnected;
}
