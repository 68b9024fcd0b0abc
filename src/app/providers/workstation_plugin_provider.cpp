/*
 * Joins the plug-in catalog with the manager's snapshot of installed records and health into one
 * list of views, and runs plug-in operations through the manager service. An operation marks its
 * plug-in busy, awaits the service call, drops the mark, refreshes, and last writes a failure onto
 * the card. Refreshes may overlap: _refreshesStarted and _lastApplied decide whose result counts,
 * and _busy is laid over each rebuilt list. The notifier can die during an await, so refresh() and
 * runPluginMutation() check a QPointer before touching members again.
 */
#include "workstation_plugin_provider.h"

#include "platform/app_info.h"
#include "platform/host_service_registry.h"
#include "utils/guarded_zone.h"

#include <QPointer>
#include <QTimer>

const ProviderDef<Cell<std::shared_ptr<WorkstationPluginCatalogService>>> workstationPluginCatalogServiceProvider{
    QStringLiteral("workstationPluginCatalogServiceProvider"), [](Ref& ref, const QString& id) {
        WorkstationPluginCatalogService::Options options =
            ref.read(workstationPluginCatalogOptionsProvider).value().value_or(WorkstationPluginCatalogService::Options{});
        // The host's folder only fills a gap: a directory already set in the options wins, and
        // without a platform registry the options stay as they are.
        if (const HostServiceRegistry* platform = ref.scope().platform(); platform && options.devPackageDirectory.isEmpty()) {
            options.devPackageDirectory = platform->pluginDevRoot;
        }
        return std::make_unique<Cell<std::shared_ptr<WorkstationPluginCatalogService>>>(
            id, std::make_shared<WorkstationPluginCatalogService>(std::move(options)));
    }};

const ProviderDef<Cell<std::shared_ptr<WorkstationPluginManagerService>>> workstationPluginManagerServiceProvider{
    QStringLiteral("workstationPluginManagerServiceProvider"), [](Ref& ref, const QString& id) {
        WorkstationPluginManagerService::Options options =
            ref.read(workstationPluginManagerOptionsProvider).value().value_or(WorkstationPluginManagerService::Options{});
        if (!options.guiVersion) {
            AppInfo* appInfo = ref.scope().platform() ? ref.scope().platform()->appInfo : nullptr;
            // The version is read when asked for, so missing app info does not stop the service
            // from being made; the throw surfaces in refresh(), which turns it into errorMessage.
            // The raw pointer is captured, so the AppInfo must outlive the use of this function.
            options.guiVersion = [appInfo]() -> QString {
                if (!appInfo) {
                    throw std::runtime_error("无法读取应用版本");
                }
                return appInfo->version();
            };
        }
        return std::make_unique<Cell<std::shared_ptr<WorkstationPluginManagerService>>>(
            id, std::make_shared<WorkstationPluginManagerService>(std::move(options)));
    }};

namespace {
QString messageOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}
}  // namespace

WorkstationPluginManagerNotifier::WorkstationPluginManagerNotifier(QString id, ProviderScope& scope)
    : Cell<WorkstationPluginManagerState>(std::move(id), WorkstationPluginManagerState{}), _scope(scope)
{
    // The first read sees the loading state; the refresh starts once it is in place.
    _firstRefreshStarted = true;
    // With this as the context object, Qt drops the shot if the notifier is destroyed before the
    // event loop reaches it.
    QTimer::singleShot(0, this, [this] { guarded_zone::spawn(refresh()); });
}

QList<WorkstationPluginView> WorkstationPluginManagerNotifier::buildPluginViews(
    const WorkstationPluginCatalog& catalog, const WorkstationPluginManagerSnapshot& snapshot,
    const QString& guiVersion, const QString& archKey)
{
    using S = WorkstationPluginRuntimeStatus;
    QList<WorkstationPluginView> views;
    for (const WorkstationPluginManifest& manifest : catalog.plugins) {
        WorkstationPluginView view;
        view.manifest = manifest;
        // The first record with the id wins. A record whose plug-in is not in the catalog gets no
        // view, since the outer loop walks the manifests.
        for (const auto& [key, record] : snapshot.registry) {
            if (key == manifest.pluginId) {
                view.installedRecord = record;
                break;
            }
        }
        const bool installed = view.installedRecord.has_value();
        const bool compatible = manifest.isCompatibleWithGuiVersion(guiVersion);
        const bool hasPackage = manifest.resolveForPlatform(archKey).has_value();
        // A plug-in the health map does not mention counts as not running.
        view.isRunning = snapshot.health.value(manifest.pluginId, false);
        const bool versionDiffers = installed && view.installedRecord->version != manifest.version;
        // The first true case wins, so the order matters: a compatible plug-in running 1.0.0 while
        // the catalog lists 1.1.0 shows updateAvailable, not running, though isRunning and canStop
        // stay true. Any difference counts, also a lower catalog version.
        view.status = !compatible                     ? S::incompatible
                      : versionDiffers                ? S::updateAvailable
                      : installed && view.isRunning   ? S::running
                      : installed                     ? S::installed
                                                      : S::notInstalled;
        // The permissions come from the facts, not from the status: an incompatible plug-in can
        // still be stopped and uninstalled, and updateAvailable without a package for this
        // platform leaves canUpdate false.
        view.canInstall = compatible && hasPackage && !installed;
        view.canStart = compatible && installed && !view.isRunning;
        view.canStop = view.isRunning;
        view.canUninstall = installed;
        view.canUpdate = compatible && versionDiffers && hasPackage;
        views << view;
    }
    return views;
}

QList<WorkstationPluginView> WorkstationPluginManagerNotifier::keepBusy(QList<WorkstationPluginView> views) const
{
    for (WorkstationPluginView& view : views) {
        if (const auto it = _busy.constFind(view.manifest.pluginId); it != _busy.constEnd()) {
            view.status = it.value();
            view.canInstall = view.canStart = view.canStop = view.canUninstall = view.canUpdate = false;
        }
    }
    return views;
}

QCoro::Task<void> WorkstationPluginManagerNotifier::refresh()
{
    QPointer<WorkstationPluginManagerNotifier> self(this);
    // Numbered before the first await, so the numbers follow the order of starting, not of
    // finishing.
    const quint64 number = ++_refreshesStarted;
    WorkstationPluginManagerState loading = _value;
    loading.isLoading = true;
    loading.errorMessage.reset();
    set(loading);
    // These local pointers keep both services alive across the awaits, even if their cells go away
    // meanwhile.
    std::shared_ptr<WorkstationPluginCatalogService> catalogService = _scope.read(workstationPluginCatalogServiceProvider);
    std::shared_ptr<WorkstationPluginManagerService> managerService = _scope.read(workstationPluginManagerServiceProvider);
    std::optional<QString> failure;
    QString guiVersion;
    WorkstationPluginCatalog catalog;
    QList<WorkstationPluginView> views;
    try {
        guiVersion = managerService->guiVersion();
        catalog = co_await catalogService->fetchCatalog();
        if (!self) {
            co_return;
        }
        const WorkstationPluginManagerSnapshot snapshot = co_await managerService->loadSnapshot();
        if (!self) {
            co_return;
        }
        views = buildPluginViews(catalog, snapshot, guiVersion, managerService->currentArchKey());
    } catch (const std::exception& error) {
        // Only noted here, so that a failed refresh also passes the lifetime and staleness checks
        // below.
        failure = messageOf(error);
    }
    if (!self) {
        co_return;
    }
    // Refreshes are not serialised; one that started before the last applied one is stale.
    if (number < _lastApplied) {
        co_return;
    }
    // If refreshes 1 and 2 overlap and 2 ends first, this becomes 2 and 1 is dropped, as 1 < 2; if
    // 1 ends first, both are applied in turn. A failed refresh claims its number too.
    _lastApplied = number;
    // Starts from the current value, not from the copy made before the awaits, which may have
    // missed changes made by operations since.
    WorkstationPluginManagerState next = _value;
    next.isLoading = false;
    if (failure) {
        // After a failure the previous version, catalog and list stay in the state beside the
        // message.
        next.errorMessage = failure;
    } else {
        next.guiVersion = guiVersion;
        next.catalog = catalog;
        next.plugins = keepBusy(views);
        next.errorMessage.reset();
    }
    set(next);
}

void WorkstationPluginManagerNotifier::markBusy(const QString& pluginId, WorkstationPluginRuntimeStatus busyStatus)
{
    // Must come before keepBusy(), which reads _busy; a second operation on the same plug-in
    // replaces the status.
    _busy.insert(pluginId, busyStatus);
    WorkstationPluginManagerState next = _value;
    next.plugins = keepBusy(next.plugins);
    set(next);
}

void WorkstationPluginManagerNotifier::markError(const QString& pluginId, const QString& message)
{
    // Changes only the status and message, so the permissions stay as the last rebuild set them.
    // The mark lasts until the next successful refresh replaces the views.
    WorkstationPluginManagerState next = _value;
    for (WorkstationPluginView& view : next.plugins) {
        if (view.manifest.pluginId == pluginId) {
            view.status = WorkstationPluginRuntimeStatus::error;
            view.message = message;
        }
    }
    set(next);
}

// Returns a copy, which stays valid when a refresh replaces the catalog. Empty for an unknown id
// and while no catalog has been loaded.
std::optional<WorkstationPluginManifest> WorkstationPluginManagerNotifier::findManifest(const QString& pluginId) const
{
    if (_value.catalog) {
        for (const WorkstationPluginManifest& manifest : _value.catalog->plugins) {
            if (manifest.pluginId == pluginId) {
                return manifest;
            }
        }
    }
    return std::nullopt;
}

// The arguments are taken by value because they must live in the coroutine frame across the
// awaits.
QCoro::Task<void> WorkstationPluginManagerNotifier::runPluginMutation(QString pluginId,
                                                                     WorkstationPluginRuntimeStatus busyStatus,
                                                                     ServiceCall call)
{
    QPointer<WorkstationPluginManagerNotifier> self(this);
    markBusy(pluginId, busyStatus);
    std::shared_ptr<WorkstationPluginManagerService> service = _scope.read(workstationPluginManagerServiceProvider);
    std::optional<QString> failure;
    try {
        co_await call(service);
    } catch (const std::exception& error) {
        // The text is carried out of the handler because C++ allows no co_await inside a catch
        // block.
        failure = messageOf(error);
    }
    if (!self) {
        co_return;
    }
    // The card stays busy until its own refresh has rebuilt it.
    _busy.remove(pluginId);
    // Runs after a failed call as well, so the list shows what the service reports now.
    co_await refresh();
    if (!self) {
        co_return;
    }
    // Has to follow the refresh, whose rebuilt views would wipe the error.
    if (failure) {
        markError(pluginId, *failure);
    }
}

QCoro::Task<void> WorkstationPluginManagerNotifier::installPlugin(QString pluginId)
{
    // Installing needs the whole manifest, so an id the loaded catalog lacks ends here without a
    // busy mark or any state change.
    const std::optional<WorkstationPluginManifest> manifest = findManifest(pluginId);
    if (!manifest) {
        co_return;
    }
    // The lambda is a coroutine that reaches its captures through the closure object. Moving it
    // into runPluginMutation() keeps that object in the awaiting frame until the service call has
    // ended.
    ServiceCall call = [chosen = *manifest](std::shared_ptr<WorkstationPluginManagerService> service) -> QCoro::Task<void> {
        co_await service->installPlugin(chosen);
    };
    co_await runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::installing, std::move(call));
}

QCoro::Task<void> WorkstationPluginManagerNotifier::startPlugin(QString pluginId)
{
    // Needs only the id, so no catalog lookup stands before the service call.
    ServiceCall call = [pluginId](std::shared_ptr<WorkstationPluginManagerService> service) -> QCoro::Task<void> {
        co_await service->startPlugin(pluginId);
    };
    co_await runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::starting, std::move(call));
}

QCoro::Task<void> WorkstationPluginManagerNotifier::stopPlugin(QString pluginId)
{
    ServiceCall call = [pluginId](std::shared_ptr<WorkstationPluginManagerService> service) -> QCoro::Task<void> {
        co_await service->stopPlugin(pluginId);
    };
    co_await runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::stopping, std::move(call));
}

QCoro::Task<void> WorkstationPluginManagerNotifier::restartPlugin(QString pluginId)
{
    ServiceCall call = [pluginId](std::shared_ptr<WorkstationPluginManagerService> service) -> QCoro::Task<void> {
        co_await service->restartPlugin(pluginId);
    };
    // A restart shows the same busy status as a start.
    co_await runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::starting, std::move(call));
}

QCoro::Task<void> WorkstationPluginManagerNotifier::uninstallPlugin(QString pluginId)
{
    ServiceCall call = [pluginId](std::shared_ptr<WorkstationPluginManagerService> service) -> QCoro::Task<void> {
        co_await service->uninstallPlugin(pluginId);
    };
    co_await runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::uninstalling, std::move(call));
}

QCoro::Task<void> WorkstationPluginManagerNotifier::rollbackPlugin(QString pluginId)
{
    ServiceCall call = [pluginId](std::shared_ptr<WorkstationPluginManagerService> service) -> QCoro::Task<void> {
        co_await service->rollbackPlugin(pluginId);
    };
    // A rollback shows as installing while it runs; the refresh afterwards derives the real
    // status.
    co_await runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::installing, std::move(call));
}
