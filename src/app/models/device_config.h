#pragma once

#include "models/camera_connection_mode.h"
#include "utils/json_read.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <utility>

// The mounted gripper; the labels "T3" and "T3S" also pick the arm model asset.
enum class GripperModel { standardParallel, compactParallel };

QString gripperModelName(GripperModel model);
// "T3" or "T3S".
QString gripperModelLabel(GripperModel model);
std::optional<GripperModel> gripperModelFromName(const QString& name);

// Grip force 1..5: none or a non-finite value gives 4; halves round away from zero.
int normalizeGripperFeedforwardKp(std::optional<double> value);

// One arm's settings on this computer. The gripper model is none whenever no gripper is enabled.
struct DeviceConfig {
    bool gripperEnabled = false;
    std::optional<GripperModel> gripperModel;
    CameraConnectionMode cameraConnectionMode = CameraConnectionMode::autoDetect;
    int gripperFeedforwardKp = 4;
    bool developerMode = false;

    bool operator==(const DeviceConfig&) const = default;

    static const DeviceConfig& defaults();
    static DeviceConfig fromJson(const Json& json);
    Json toJson() const;

    // (max, min) of the gripper motor's stroke.
    std::pair<double, double> gripperStrokeRange() const;
    double gripperPercentToPosition(double percent) const;
    double gripperPositionToPercent(double position) const;

    // {"controller", "motors"}: the "config" object of set_config; every value is a text.
    Json buildPayload() const;
};

Q_DECLARE_METATYPE(DeviceConfig)
