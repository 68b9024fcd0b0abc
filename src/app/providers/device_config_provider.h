#pragma once

#include "models/device_config.h"
#include "providers/core/computed_cell.h"
#include "providers/core/provider_scope.h"
#include "services/robot_device_config_service.h"

#include <QMap>

#include <memory>

using DeviceConfigTable = QMap<QString, DeviceConfig>;

// Every arm's configuration on this computer, keyed by serial; loaded from the file when the
// cell is first read.
class RobotDeviceConfigsNotifier : public Cell<DeviceConfigTable> {
public:
    RobotDeviceConfigsNotifier(QString id, std::shared_ptr<RobotDeviceConfigService> service);

    // The entry under exactly `serial`, else the default configuration.
    DeviceConfig configForSerial(const QString& serial) const;
    // Publishes the change at once, then writes the whole table; throws SettingsWriteException
    // when the write fails (the in-memory change stays).
    void saveConfigForSerial(const DeviceConfig& config, const QString& serial);

private:
    std::shared_ptr<RobotDeviceConfigService> _service;
};

extern const ProviderDef<Cell<std::shared_ptr<RobotDeviceConfigService>>> robotDeviceConfigServiceProvider;
extern const ProviderDef<RobotDeviceConfigsNotifier> robotDeviceConfigsProvider;
// The selected arm's configuration (the default one when none is selected or stored).
extern const ProviderDef<ComputedCell<DeviceConfig>> deviceConfigProvider;
