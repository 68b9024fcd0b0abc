#pragma once

#include "models/workstation_plugin_state.h"
#include "providers/core/provider_scope.h"
#include "services/workstation_plugin_catalog_service.h"
#include "services/workstation_plugin_manager_service.h"

#include <QCoroTask>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>

// How the catalog and manager services are made; tests set these before the first read.
inline const auto workstationPluginCatalogOptionsProvider =
    stateProvider<std::optional<WorkstationPluginCatalogService::Options>>(
        QStringLiteral("workstationPluginCatalogOptionsProvider"), std::nullopt);
inline const auto workstationPluginManagerOptionsProvider =
    stateProvider<std::optional<WorkstationPluginManagerService::Options>>(
        QStringLiteral("workstationPluginManagerOptionsProvider"), std::nullopt);

// One catalog service for the life of the application.
extern const ProviderDef<Cell<std::shared_ptr<WorkstationPluginCatalogService>>> workstationPluginCatalogServiceProvider;
// One manager service for the life of the application; destroying it stops what it started.
extern const ProviderDef<Cell<std::shared_ptr<WorkstationPluginManagerService>>> workstationPluginManagerServiceProvider;

// The capability centre's state: the catalog joined with what is installed and running. The
// first read starts one refresh; operations mark their plug-in busy, call the service and
// rebuild the list. No operation fails: failures end up in the state.
class WorkstationPluginManagerNotifier : public Cell<WorkstationPluginManagerState> {
public:
    WorkstationPluginManagerNotifier(QString id, ProviderScope& scope);

    QCoro::Task<void> refresh();
    QCoro::Task<void> installPlugin(QString pluginId);
    QCoro::Task<void> startPlugin(QString pluginId);
    QCoro::Task<void> stopPlugin(QString pluginId);
    QCoro::Task<void> restartPlugin(QString pluginId);
    QCoro::Task<void> uninstallPlugin(QString pluginId);
    QCoro::Task<void> rollbackPlugin(QString pluginId);

    // One view per catalog manifest, in catalog order. Throws when the GUI version or a bound
    // is not a semantic version.
    static QList<WorkstationPluginView> buildPluginViews(const WorkstationPluginCatalog& catalog,
                                                         const WorkstationPluginManagerSnapshot& snapshot,
                                                         const QString& guiVersion, const QString& archKey);

private:
    using ServiceCall = std::function<QCoro::Task<void>(std::shared_ptr<WorkstationPluginManagerService>)>;
    QCoro::Task<void> runPluginMutation(QString pluginId, WorkstationPluginRuntimeStatus busyStatus, ServiceCall call);
    void markBusy(const QString& pluginId, WorkstationPluginRuntimeStatus busyStatus);
    void markError(const QString& pluginId, const QString& message);
    std::optional<WorkstationPluginManifest> findManifest(const QString& pluginId) const;
    QList<WorkstationPluginView> keepBusy(QList<WorkstationPluginView> views) const;

    ProviderScope& _scope;
    bool _firstRefreshStarted = false;
    // Plug-ins whose operation runs, with their busy status: a refresh that ends meanwhile
    // leaves their cards busy.
    QHash<QString, WorkstationPluginRuntimeStatus> _busy;
    quint64 _refreshesStarted = 0;
    quint64 _lastApplied = 0;
};

inline const auto workstationPluginManagerProvider = ProviderDef<WorkstationPluginManagerNotifier>{
    QStringLiteral("workstationPluginManagerProvider"),
    [](Ref& ref, const QString& id) { return std::make_unique<WorkstationPluginManagerNotifier>(id, ref.scope()); }};
