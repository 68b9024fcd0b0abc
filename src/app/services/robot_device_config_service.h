#pragma once

#include "models/device_config.h"
#include "services/settings_file.h"

#include <QMap>

// Reads and writes "robot_device_configs.json": serial -> configuration.
class RobotDeviceConfigService {
public:
    explicit RobotDeviceConfigService(const QString& settingsDir);

    // Never fails: a missing, blank or broken file gives the empty table; bad entries are skipped.
    QMap<QString, DeviceConfig> loadConfigs();
    // Throws SettingsWriteException.
    void saveConfigs(const QMap<QString, DeviceConfig>& configs);

    QString filePath() const { return _file.path(); }

private:
    SettingsFile _file;
};
