/*
 * Keeps local arm names by serial and works out which name to show. Construction and a rename both
 * end by recomputing the selected arm's name and writing it into the selectedRobotProvider record.
 * That step reads the cell's current map, so it has to run after the map has been changed.
 */
#include "robot_alias_provider.h"

#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "services/robot_display_name_sync_service.h"

QString resolveRobotDisplayName(const RobotAliases& aliases, const std::optional<QString>& robotSideName,
                                const QString& serial)
{
    // A name of nothing but spaces counts as absent, so a robot name of two spaces with the alias
    // "Lab" gives "Lab". A serial without an alias gets an empty string from the map and falls
    // through to the serial itself.
    if (robotSideName && !robotSideName->trimmed().isEmpty()) {
        return robotSideName->trimmed();
    }
    const QString alias = aliases.value(serial).trimmed();
    if (!alias.isEmpty()) {
        return alias;
    }
    return serial;
}

RobotAliasesNotifier::RobotAliasesNotifier(QString id, ProviderScope& scope, std::shared_ptr<RobotAliasService> service)
    : Cell<RobotAliases>(std::move(id), {}), _scope(&scope), _service(std::move(service))
{
    _value = _service->loadAliases();
    syncSelectedRobotDisplayName();
}

QString RobotAliasesNotifier::displayNameFor(const std::optional<QString>& robotSideName, const QString& serial) const
{
    return resolveRobotDisplayName(_value, robotSideName, serial);
}

void RobotAliasesNotifier::renameRobot(const QString& alias, const QString& serial)
{
    const QString name = alias.trimmed();
    RobotAliases next = _value;
    if (name.isEmpty()) {
        next.remove(serial);
    } else {
        next.insert(serial, name);
    }
    set(next);
    // The cell already holds the new map here. If saving throws, the sync below is skipped and the
    // selected record keeps its former display_name.
    _service->saveAliases(next);
    syncSelectedRobotDisplayName();
}

void RobotAliasesNotifier::syncSelectedRobotDisplayName()
{
    if (!_scope) {
        return;
    }
    const auto selected = _scope->read(selectedRobotProvider);
    if (!selected) {
        return;
    }
    const QString serial = selected->value(QStringLiteral("serial"));
    if (serial.isEmpty()) {
        return;
    }
    std::optional<QString> remote;
    if (selected->contains(QStringLiteral("remote_display_name"))) {
        remote = selected->value(QStringLiteral("remote_display_name"));
    }
    const QString name = displayNameFor(remote, serial);
    // An unchanged name leaves the record alone, so listeners of the selection, such as the one
    // that fetches the calibration result, are not run for nothing.
    if (selected->value(QStringLiteral("display_name")) == name) {
        return;
    }
    // Copied whole, so the record's other keys, such as the serial, survive the write.
    SelectedRobot next = *selected;
    next.insert(QStringLiteral("display_name"), name);
    _scope->set(selectedRobotProvider, std::optional<SelectedRobot>(next));
}

const ProviderDef<Cell<std::shared_ptr<RobotAliasService>>> robotAliasServiceProvider{
    QStringLiteral("robotAliasServiceProvider"), [](Ref& ref, const QString& id) {
        const QString dir = settingsDirectory(ref.read(settingsDirProvider).value());
        return std::make_unique<Cell<std::shared_ptr<RobotAliasService>>>(id, std::make_shared<RobotAliasService>(dir));
    }};

const ProviderDef<RobotAliasesNotifier> robotAliasesProvider{
    QStringLiteral("robotAliasesProvider"), [](Ref& ref, const QString& id) {
        return std::make_unique<RobotAliasesNotifier>(id, ref.scope(), ref.read(robotAliasServiceProvider).value());
    }};

const ProviderDef<Cell<std::shared_ptr<RobotDisplayNameSyncService>>> robotDisplayNameSyncServiceProvider{
    QStringLiteral("robotDisplayNameSyncServiceProvider"), [](Ref&, const QString& id) {
        return std::make_unique<Cell<std::shared_ptr<RobotDisplayNameSyncService>>>(
            id, std::make_shared<RobotDisplayNameSyncService>());
    }};
