#pragma once

#include "models/device_config.h"

#include <QString>

#include <optional>

// A jaw's opening direction in the jaw node's parent frame.
struct GripperAxis {
    double x = 0, y = 0, z = 0;
};

// How a gripper model is drawn: its arm asset, jaw nodes, opening directions and travel.
struct GripperVisualSpec {
    QString assetPath;
    QString leftJawNodeName;
    QString rightJawNodeName;
    GripperAxis leftJawAxis;
    GripperAxis rightJawAxis;
    double maxJawTravel = 0;  // metres at full opening
};

inline const QString kArmModelWithoutGripper = QStringLiteral("assets/models/arm.glb");

std::optional<GripperVisualSpec> gripperVisualSpecForDeviceConfig(const DeviceConfig& config);
QString resolveArmModelAssetPath(const DeviceConfig& config);
double gripperOpenFractionFromPosition(const DeviceConfig& config, std::optional<double> position);
double gripperJawTravelMetersFromPosition(const DeviceConfig& config, std::optional<double> position);
