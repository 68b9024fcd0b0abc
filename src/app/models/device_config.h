#pragma once

#include "models/camera_connection_mode.h"

#include <QMetaType>

#include <optional>
#include <utility>

// The mounted gripper; the labels "T3" and "T3S" also pick the arm model asset.
enum class GripperModel { standardParallel, compactParallel };

// One arm's settings kept on this computer (the fields the views read so far).
struct DeviceConfig {
    bool gripperEnabled = false;
    std::optional<GripperModel> gripperModel;
    CameraConnectionMode cameraConnectionMode = CameraConnectionMode::autoDetect;
    int gripperFeedforwardKp = 4;
    bool developerMode = false;

    bool operator==(const DeviceConfig&) const = default;

    // (max, min) of the gripper motor's stroke: (2.2, 0.01) with a model, else (1.0, 0.0).
    std::pair<double, double> gripperStrokeRange() const;
    // Opening fraction (0 closed, 1 open) to motor position, and back (clamped to 0..1).
    double gripperPercentToPosition(double percent) const;
    double gripperPositionToPercent(double position) const;
};

Q_DECLARE_METATYPE(DeviceConfig)
