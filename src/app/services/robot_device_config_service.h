#pragma once

#include "models/device_config.h"
#include "services/serial_keyed_table.h"

#include <QMap>

// Reads and writes "robot_device_configs.json": serial -> configuration.
class RobotDeviceConfigService {
public:
    explicit RobotDeviceConfigService(const QString& settingsDir);

    // Never fails: a missing, blank or broken file gives the empty table; bad entries are skipped.
    QMap<QString, DeviceConfig> loadConfigs() { return _table.load(); }
    // Throws SettingsWriteException.
    void saveConfigs(const QMap<QString, DeviceConfig>& configs) { _table.save(configs); }

    QString filePath() const { return _table.path(); }

private:
    SerialKeyedTable<DeviceConfig> _table;
};
