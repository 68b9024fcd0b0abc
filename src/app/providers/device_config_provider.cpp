/*
 * Holds the device configurations by serial and derives the selected arm's one from them. The
 * service cell is built from the settings directory, the notifier loads its table through that
 * service, and deviceConfigProvider recomputes when either the selection or the table changes.
 */
#include "device_config_provider.h"

#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"

RobotDeviceConfigsNotifier::RobotDeviceConfigsNotifier(QString id, std::shared_ptr<RobotDeviceConfigService> service)
    : Cell<DeviceConfigTable>(std::move(id), {}), _service(std::move(service))
{
    // The file is small and local: loading it here means a save can never race the load.
    _value = _service->loadConfigs();
}

DeviceConfig RobotDeviceConfigsNotifier::configForSerial(const QString& serial) const
{
    return _value.value(serial, DeviceConfig::defaults());
}

void RobotDeviceConfigsNotifier::saveConfigForSerial(const DeviceConfig& config, const QString& serial)
{
    // Keys are stored trimmed: " A1 " is saved under "A1", and a blank serial is ignored without
    // publishing or writing.
    const QString key = serial.trimmed();
    if (key.isEmpty()) {
        return;
    }
    DeviceConfigTable next = _value;
    next.insert(key, config);
    set(next);
    _service->saveConfigs(next);
}

const ProviderDef<Cell<std::shared_ptr<RobotDeviceConfigService>>> robotDeviceConfigServiceProvider{
    QStringLiteral("robotDeviceConfigServiceProvider"), [](Ref& ref, const QString& id) {
        // Read, not watched: a later change of the settings directory does not rebuild this
        // service.
        const QString dir = settingsDirectory(ref.read(settingsDirProvider).value());
        return std::make_unique<Cell<std::shared_ptr<RobotDeviceConfigService>>>(
            id, std::make_shared<RobotDeviceConfigService>(dir));
    }};

const ProviderDef<RobotDeviceConfigsNotifier> robotDeviceConfigsProvider{
    QStringLiteral("robotDeviceConfigsProvider"), [](Ref& ref, const QString& id) {
        return std::make_unique<RobotDeviceConfigsNotifier>(id, ref.read(robotDeviceConfigServiceProvider).value());
    }};

const ProviderDef<ComputedCell<DeviceConfig>> deviceConfigProvider =
    computedProvider<DeviceConfig>(QStringLiteral("deviceConfigProvider"), [](Ref& ref) {
        const auto& selected = ref.watch(selectedRobotProvider).value();
        // Both cells are watched before the early returns, so the dependency on the table exists
        // even while no arm is selected. A missing or empty serial gives the defaults.
        const auto& table = ref.watch(robotDeviceConfigsProvider).value();
        if (!selected) {
            return DeviceConfig::defaults();
        }
        const QString serial = selected->value(QStringLiteral("serial"));
        if (serial.isEmpty()) {
            return DeviceConfig::defaults();
        }
        return table.value(serial, DeviceConfig::defaults());
    });
