/*
 * Derives the arm model to load and the jaw movement to draw from the device configuration. Asset
 * path and jaw travel both start from the same spec lookup, so they agree on whether there is a
 * gripper; without one they fall back to the plain arm and to zero travel.
 */
#include "gripper_visual_spec.h"

namespace {
GripperVisualSpec spec(const char* asset)
{
    return GripperVisualSpec{QString::fromLatin1(asset), QStringLiteral("G_L"), QStringLiteral("G_R"), {0, 0, -1}, {0, 0, 1}, 0.04};
}
}  // namespace

std::optional<GripperVisualSpec> gripperVisualSpecForDeviceConfig(const DeviceConfig& config)
{
    if (!config.gripperEnabled || !config.gripperModel) {
        return std::nullopt;
    }
    // Any model other than standardParallel lands on the second asset, including one added to the
    // enum later.
    return *config.gripperModel == GripperModel::standardParallel ? spec("assets/models/arm_T3.glb")
                                                                  : spec("assets/models/arm_T3S.glb");
}

QString resolveArmModelAssetPath(const DeviceConfig& config)
{
    const auto s = gripperVisualSpecForDeviceConfig(config);
    return s ? s->assetPath : kArmModelWithoutGripper;
}

double gripperOpenFractionFromPosition(const DeviceConfig& config, std::optional<double> position)
{
    if (!config.gripperEnabled || !config.gripperModel || !position) {
        return 0.0;
    }
    return config.gripperPositionToPercent(*position);
}

double gripperJawTravelMetersFromPosition(const DeviceConfig& config, std::optional<double> position)
{
    const auto s = gripperVisualSpecForDeviceConfig(config);
    // A fraction of 0.5 gives 0.5 * 0.04 = 0.02 metres.
    return s ? gripperOpenFractionFromPosition(config, position) * s->maxJawTravel : 0.0;
}
