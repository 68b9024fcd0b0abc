/*
 * Ties the registry file, the installer and the supervisor into one set of plug-in operations.
 * Install, uninstall, rollback, start and stop each wait for the plug-in's turn, which the
 * coroutine's local `turn` holds until the operation ends, while different ids do not wait for
 * each other. Each coroutine that uses the service after a wait first copies the shared `_alive`
 * flag and tests it, because the service may have been destroyed meanwhile. The supervisor gets
 * its health check from here, so starting and snapshots judge health alike.
 */
#include "workstation_plugin_manager_service.h"

#include <QDir>

namespace {
// An explicit root wins. Otherwise the default comes from the same environment the plug-ins get,
// so an overridden HOME moves the root too.
QString chosenRoot(const WorkstationPluginManagerService::Options& options)
{
    if (!options.rootDir.isEmpty()) {
        return options.rootDir;
    }
    const QProcessEnvironment environment = options.environment.value_or(QProcessEnvironment::systemEnvironment());
    return WorkstationPluginFolders::defaultRootDir(environment, QDir::currentPath());
}
}  // namespace

// The initializers read `_options`, not `options`, because the parameter has already been moved
// from by then.
WorkstationPluginManagerService::WorkstationPluginManagerService(Options options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _folders(chosenRoot(_options)),
      _installer(_folders, _registry, _http, _options.timings, _options.limits),
      _supervisor(_folders, _options.timings, _options.limits, _options.environment,
                  [this](WorkstationPluginEntry entry) { return probeHealth(std::move(entry)); })
{
    _http.setExtraCaCertificates(_options.extraCaCertificates);
}

WorkstationPluginManagerService::~WorkstationPluginManagerService()
{
    *_alive = false;
}

QString WorkstationPluginManagerService::guiVersion() const
{
    if (!_options.guiVersion) {
        throw std::runtime_error("无法读取应用版本");
    }
    return _options.guiVersion();
}

void WorkstationPluginManagerService::requireValid(const QString& text) const
{
    if (!isValidName(text)) {
        throwPluginManagerError(QStringLiteral("插件标识或版本无效"));
    }
}

QString WorkstationPluginManagerService::currentArchKey() const
{
    // An architecture that cannot be normalized becomes an empty key, which is then passed on to
    // the package lookup as it is.
    return PlatformUpdateChannel::normalizeArchKey(_options.archKey).value_or(QString());
}

// Turns every std::exception, a timeout or refused connection included, into false, so callers
// handle only two outcomes. Only status 200 counts; a 204 is unhealthy.
QCoro::Task<bool> WorkstationPluginManagerService::probeHealth(WorkstationPluginEntry entry)
{
    try {
        HttpLimits limits;
        limits.deadline = _options.timings.probe;
        limits.maxBodyBytes = 1 << 20;
        HttpHeaders headers{{"Accept", "application/json"}};
        const QUrl url = entry.healthUrl;
        const HttpResponse response = co_await _http.get(url, std::move(headers), limits);
        co_return response.status == 200;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Takes no turn and probes one plug-in after another: at the default 2000 ms limit, three that do
// not answer add about six seconds.
QCoro::Task<WorkstationPluginManagerSnapshot> WorkstationPluginManagerService::loadSnapshot()
{
    const std::shared_ptr<bool> alive = _alive;
    WorkstationPluginManagerSnapshot snapshot;
    snapshot.registry = loadRegistry();
    for (const auto& [id, record] : snapshot.registry) {
        const WorkstationPluginEntry entry = record.entry;
        const bool healthy = co_await probeHealth(entry);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        snapshot.health.insert(id, healthy);
    }
    co_return snapshot;
}

// The manifest is checked before the turn is awaited, so an unusable one fails at once instead of
// queuing behind a running operation.
QCoro::Task<InstalledWorkstationPluginRecord> WorkstationPluginManagerService::installPlugin(WorkstationPluginManifest manifest)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(manifest.pluginId);
    requireValid(manifest.version);
    if (!manifest.isCompatibleWithGuiVersion(guiVersion())) {
        throwPluginManagerError(QStringLiteral("当前 GUI 版本与插件不兼容"));
    }
    const std::optional<WorkstationPluginPackageInfo> package = manifest.resolveForPlatform(currentArchKey());
    if (!package) {
        throwPluginManagerError(QStringLiteral("当前平台没有可安装的能力包"));
    }
    KeyedTurns::Turn turn = co_await _turns.acquire(manifest.pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    const WorkstationPluginPackageInfo chosen = *package;
    co_return co_await _installer.install(manifest, chosen);
}

QCoro::Task<void> WorkstationPluginManagerService::uninstallPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(pluginId);
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    // The process is stopped before its installation is removed, so the plug-in does not run on
    // while its files go.
    co_await _supervisor.stop(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    co_await _installer.uninstall(pluginId);
}

QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> WorkstationPluginManagerService::rollbackPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(pluginId);
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    // The rollback runs without suspending, so no further test of the flag is needed.
    co_return _installer.rollback(pluginId);
}

QCoro::Task<InstalledWorkstationPluginRecord> WorkstationPluginManagerService::startPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(pluginId);
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    // Read only once the turn is held, so an install that was ahead in the queue is already
    // visible.
    const WorkstationPluginRegistry registry = loadRegistry();
    const InstalledWorkstationPluginRecord* found = findRecord(registry, pluginId);
    if (!found) {
        throwPluginManagerError(QStringLiteral("插件尚未安装"));
    }
    const InstalledWorkstationPluginRecord record = *found;
    const bool launched = co_await _supervisor.start(pluginId, record);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    if (!launched) {
        co_return record;  // the process started before still answers
    }
    InstalledWorkstationPluginRecord started = record;
    // The start may have waited for seconds while other plug-ins' operations wrote the registry.
    // The start time therefore goes onto the freshly read record, and onto the earlier copy only
    // if the id is no longer listed.
    _registry.update([&](WorkstationPluginRegistry& fresh) {
        const InstalledWorkstationPluginRecord* latest = findRecord(fresh, pluginId);
        started = (latest ? *latest : record).copyWith(std::nullopt, std::optional<IsoDateTime>(utcNow()),
                                                      std::optional<QString>());
        putRecord(fresh, pluginId, started);
    });
    co_return started;
}

// The id is not validated, since it only looks up a process; one without a process is a no-op.
QCoro::Task<void> WorkstationPluginManagerService::stopPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        co_return;
    }
    co_await _supervisor.stop(pluginId);
}

// Takes no turn itself, as both halves take their own. Another queued operation can run in
// between: after an uninstall there, the start throws because the record is gone.
QCoro::Task<void> WorkstationPluginManagerService::restartPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    co_await stopPlugin(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    co_await startPlugin(pluginId);
}

QCoro::Task<void> WorkstationPluginManagerService::dispose()
{
    const std::shared_ptr<bool> alive = _alive;
    // A copied list, because each stop removes its entry from the supervisor's map while the loop
    // runs.
    const QStringList ids = _supervisor.trackedPluginIds();
    for (const QString& id : ids) {
        co_await stopPlugin(id);
        if (!*alive) {
            co_return;
        }
    }
}
