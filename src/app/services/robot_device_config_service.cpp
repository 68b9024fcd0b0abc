#include "robot_device_config_service.h"

RobotDeviceConfigService::RobotDeviceConfigService(const QString& settingsDir)
    : _file(settingsDir, QStringLiteral("robot_device_configs.json"))
{
}

QMap<QString, DeviceConfig> RobotDeviceConfigService::loadConfigs()
{
    QMap<QString, DeviceConfig> configs;
    try {
        auto json = _file.readObject();
        if (!json) {
            return {};
        }
        for (auto it = json->begin(); it != json->end(); ++it) {
            const QString serial = QString::fromStdString(it.key()).trimmed();
            if (serial.isEmpty() || !it.value().is_object()) {
                continue;
            }
            configs.insert(serial, DeviceConfig::fromJson(it.value()));
        }
    } catch (...) {
        return {};
    }
    return configs;
}

void RobotDeviceConfigService::saveConfigs(const QMap<QString, DeviceConfig>& configs)
{
    Json json = Json::object();
    for (auto it = configs.cbegin(); it != configs.cend(); ++it) {
        const QString serial = it.key().trimmed();
        if (!serial.isEmpty()) {
            json[serial.toStdString()] = it.value().toJson();
        }
    }
    _file.writeObject(json);
}
