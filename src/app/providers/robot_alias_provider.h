#pragma once

#include "providers/core/provider_scope.h"
#include "services/robot_alias_service.h"

#include <QMap>
#include <QPointer>

#include <memory>
#include <optional>

using RobotAliases = QMap<QString, QString>;

// The name shown for an arm: its own (robot-side) name, else the local alias, else the serial.
QString resolveRobotDisplayName(const RobotAliases& aliases, const std::optional<QString>& robotSideName,
                                const QString& serial);

// Local aliases keyed by serial; loaded from the file when the cell is first read.
class RobotAliasesNotifier : public Cell<RobotAliases> {
public:
    RobotAliasesNotifier(QString id, ProviderScope& scope, std::shared_ptr<RobotAliasService> service);

    QString displayNameFor(const std::optional<QString>& robotSideName, const QString& serial) const;
    // Stores (or, for a blank alias, removes) the alias, writes the file and refreshes the
    // selected arm's display name. Throws SettingsWriteException after the in-memory change.
    void renameRobot(const QString& alias, const QString& serial);

private:
    void syncSelectedRobotDisplayName();

    QPointer<ProviderScope> _scope;
    std::shared_ptr<RobotAliasService> _service;
};

extern const ProviderDef<Cell<std::shared_ptr<RobotAliasService>>> robotAliasServiceProvider;
extern const ProviderDef<RobotAliasesNotifier> robotAliasesProvider;

class RobotDisplayNameSyncService;
extern const ProviderDef<Cell<std::shared_ptr<RobotDisplayNameSyncService>>> robotDisplayNameSyncServiceProvider;
