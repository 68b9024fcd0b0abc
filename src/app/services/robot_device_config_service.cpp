/*
 * Plugs DeviceConfig's JSON conversion into the serial-keyed table; an entry that is not a JSON
 * object is refused before fromJson sees it.
 */
#include "robot_device_config_service.h"

RobotDeviceConfigService::RobotDeviceConfigService(const QString& settingsDir)
    : _table(
          settingsDir, QStringLiteral("robot_device_configs.json"),
          [](const Json& value) {
              return value.is_object() ? std::optional<DeviceConfig>(DeviceConfig::fromJson(value)) : std::nullopt;
          },
          [](const DeviceConfig& config) { return std::optional<Json>(config.toJson()); })
{
}
