#include "workstation_plugin_manager_service.h"

#include "services/plugin_output_pipe.h"
#include "services/plugin_runtime_log.h"
#include "utils/atomic_file.h"
#include "utils/bounded_file.h"
#include "utils/safe_tree.h"
#include "utils/sha256.h"
#include "utils/precise_wait.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
const QString pluginJsonName = QStringLiteral("plugin.json");
constexpr qint64 kMaxPluginJsonBytes = 8 << 20;
constexpr qint64 kMaxRegistryBytes = 8 << 20;

[[noreturn]] void fail(const QString& message)
{
    throw WorkstationPluginManagerException(message);
}

QString randomSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

QByteArray jsonBytes(const Json& json)
{
    return QByteArray::fromStdString(json.dump(2)) + '\n';
}

// Sub-folders of `dir` listed without following links; links count as neither file nor folder.
struct Listing {
    QStringList files;
    QStringList dirs;
};

Listing listOneLevel(const QString& dir)
{
    Listing listing;
    const QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir + QLatin1Char('/') + name;
        if (safe_tree::isSymLink(path)) {
            continue;
        }
        (safe_tree::isRealDir(path) ? listing.dirs : listing.files) << name;
    }
    return listing;
}

bool hasPluginJson(const QString& dir)
{
    return QFileInfo(dir + QLatin1Char('/') + pluginJsonName).isFile();
}

// The single sub-folder holding plugin.json when the folder holds nothing else; else none.
std::optional<QString> singleBundleFolder(const QString& dir)
{
    const Listing listing = listOneLevel(dir);
    if (listing.files.isEmpty() && listing.dirs.size() == 1 && hasPluginJson(dir + QLatin1Char('/') + listing.dirs[0])) {
        return dir + QLatin1Char('/') + listing.dirs[0];
    }
    return std::nullopt;
}

bool archiveExtractionHasPluginJson(const QString& dir)
{
    return hasPluginJson(dir) || singleBundleFolder(dir).has_value();
}

void renameOrFail(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throw std::runtime_error("rename " + from.toStdString() + ": " + std::strerror(errno));
    }
}

using DiskStep = std::function<void()>;

// Runs a step that touches the disk on the service's pool, so the event loop keeps running;
// the step's exception is rethrown here, on the caller's thread.
QCoro::Task<void> runOnDiskPool(QThreadPool* pool, DiskStep step)
{
    QFuture<std::exception_ptr> work = QtConcurrent::run(pool, [step = std::move(step)]() -> std::exception_ptr {
        try {
            step();
            return {};
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr error = co_await work;
    if (error) {
        std::rethrow_exception(error);
    }
}

void signalGroup(qint64 pid, int signal)
{
    if (pid > 0) {
        ::kill(pid_t(-pid), signal);
    }
}

// The registry is never read through a link; one that is not a regular file, or too large,
// is refused like a damaged one.
bounded_file::ReadResult readRegistryFile(const QString& path)
{
    return bounded_file::read(path, {.maxBytes = kMaxRegistryBytes, .noFollow = true});
}

QString registryReadFailure(const bounded_file::ReadResult& read)
{
    using Outcome = bounded_file::ReadResult::Outcome;
    switch (read.outcome) {
    case Outcome::notRegular:
        return QStringLiteral("不是普通文件");
    case Outcome::tooLarge:
        return QStringLiteral("文件过大");
    default:
        return read.reason;
    }
}

bool groupAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(-pid), 0) == 0;
}
}  // namespace

// One started plug-in: its log and the two pipes its output comes through.
struct WorkstationPluginManagerService::Running : QObject {
    Running(const QString& logPath, qint64 maxLogBytes, PluginOutputPipe::Pace pace)
        : log(logPath, maxLogBytes),
          out(pace, [this](QByteArrayView bytes) { log.append(PluginRuntimeLog::Stream::out, bytes); }, this),
          err(pace, [this](QByteArrayView bytes) { log.append(PluginRuntimeLog::Stream::err, bytes); }, this)
    {
    }

    PluginRuntimeLog log;
    PluginOutputPipe out;
    PluginOutputPipe err;
    bool started = false;
    bool failedToStart = false;
};

WorkstationPluginManagerService::WorkstationPluginManagerService(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options))
{
    const QProcessEnvironment environment = _options.environment.value_or(QProcessEnvironment::systemEnvironment());
    const QString root =
        QFileInfo(_options.rootDir.isEmpty() ? defaultRootDir(environment, QDir::currentPath()) : _options.rootDir)
            .absoluteFilePath();
    // Resolved once, so later steps work below one canonical path; created (private) on the
    // first write only: reading what is installed leaves the home folder as it is.
    const QFileInfo info(root);
    const QString canonicalParent = QFileInfo(info.path()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    _root = !canonical.isEmpty()         ? canonical
            : !canonicalParent.isEmpty() ? canonicalParent + QLatin1Char('/') + info.fileName()
                                         : root;
    _http.setExtraCaCertificates(_options.extraCaCertificates);
}

QString WorkstationPluginManagerService::guiVersion() const
{
    if (!_options.guiVersion) {
        throw std::runtime_error("无法读取应用版本");
    }
    return _options.guiVersion();
}

void WorkstationPluginManagerService::ensureRoot(QStringList* made) const
{
    if (!safe_tree::makeDir(_root, 0700, made)) {
        throw std::runtime_error("无法创建插件根目录: " + _root.toStdString());
    }
}

WorkstationPluginManagerService::~WorkstationPluginManagerService()
{
    *_alive = false;
    // Disk steps use this object's paths; each is bounded (the package caps).
    _diskPool.waitForDone();
    // A copy: a process that ends while waited for removes itself from the map.
    const QHash<QString, QPointer<QProcess>> processes = _processes;
    for (auto it = processes.begin(); it != processes.end(); ++it) {
        QProcess* process = it.value();
        if (!process || process->state() == QProcess::NotRunning) {
            continue;
        }
        const qint64 pid = process->processId();
        signalGroup(pid, SIGTERM);
        if (!process->waitForFinished(int(_options.timings.stopGrace.count()))) {
            signalGroup(pid, SIGKILL);
            process->waitForFinished(1000);
        } else if (groupAlive(pid)) {
            signalGroup(pid, SIGKILL);
        }
    }
}

QString WorkstationPluginManagerService::defaultRootDir(const QProcessEnvironment& environment,
                                                      const QString& workingDirectory)
{
    QString base = environment.value(QStringLiteral("HOME"));
    if (base.isEmpty()) {
        base = environment.value(QStringLiteral("USERPROFILE"));
    }
    if (base.isEmpty()) {
        base = workingDirectory;
    }
    return QDir(base).filePath(QStringLiteral(".vantorarm"));
}

bool WorkstationPluginManagerService::isValidName(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$"));
    return pattern.match(text).hasMatch();
}

void WorkstationPluginManagerService::requireValid(const QString& text) const
{
    if (!isValidName(text)) {
        fail(QStringLiteral("插件标识或版本无效"));
    }
}

QString WorkstationPluginManagerService::currentArchKey() const
{
    return PlatformUpdateChannel::normalizeArchKey(_options.archKey).value_or(QString());
}

QString WorkstationPluginManagerService::pluginsRootDirPath() const
{
    return _root + QStringLiteral("/plugins");
}

QString WorkstationPluginManagerService::registryFilePath() const
{
    return _root + QStringLiteral("/state/plugin-manager/registry.json");
}

QString WorkstationPluginManagerService::pluginStateDirPath(const QString& pluginId) const
{
    return _root + QStringLiteral("/state/") + pluginId;
}

QString WorkstationPluginManagerService::pluginDirPath(const QString& pluginId) const
{
    return pluginsRootDirPath() + QLatin1Char('/') + pluginId;
}

QString WorkstationPluginManagerService::ensurePluginDir(const QString& pluginId, QStringList* made) const
{
    ensureRoot(made);
    const QString plugins = pluginsRootDirPath();
    const QString dir = pluginDirPath(pluginId);
    if (!safe_tree::makeDir(plugins, 0755, made) || !safe_tree::makeDir(dir, 0755, made)) {
        throw std::runtime_error("无法创建插件目录: " + dir.toStdString());
    }
    return dir;
}

QString WorkstationPluginManagerService::resolveTemplatePath(QString text, const QString& bundleRoot,
                                                            const QString& stateRoot)
{
    text.replace(QStringLiteral("${bundleRoot}"), bundleRoot);
    text.replace(QStringLiteral("${stateRoot}"), stateRoot);
    return text;
}

WorkstationPluginRegistry WorkstationPluginManagerService::loadRegistry() const
{
    WorkstationPluginRegistry registry;
    const bounded_file::ReadResult read = readRegistryFile(registryFilePath());
    using Outcome = bounded_file::ReadResult::Outcome;
    if (read.outcome == Outcome::missing) {
        return registry;
    }
    if (!read.ok()) {
        throw std::runtime_error("无法读取插件注册表: " + registryReadFailure(read).toStdString());
    }
    const QByteArray& bytes = read.bytes;
    if (bytes.trimmed().isEmpty()) {
        return registry;
    }
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (!json_read::nestingWithin(view, 64)) {
        throw JsonFormatError(QStringLiteral("插件注册表格式错误"));
    }
    const Json json = Json::parse(view);
    if (!json.is_object()) {
        return registry;
    }
    const IsoDateTime now = utcNow();
    for (const auto& [key, value] : json.items()) {
        const QString id = QString::fromStdString(key);
        if (!isValidName(id)) {
            qDebug() << "【能力中心】跳过无效的插件注册项:" << id;
            continue;
        }
        (void)value.get_ref<const Json::object_t&>();
        registry.emplace_back(id, InstalledWorkstationPluginRecord::fromJson(value, now));
    }
    return registry;
}

void WorkstationPluginManagerService::saveRegistry(const WorkstationPluginRegistry& registry, QStringList* made) const
{
    ensureRoot(made);
    const QString path = registryFilePath();
    if (!safe_tree::makeDir(QFileInfo(path).path(), 0700, made)) {
        throw std::runtime_error("无法创建插件注册表目录");
    }
    Json json = Json::object();
    // Keys the reader skipped stay as they were.
    if (const bounded_file::ReadResult old = readRegistryFile(path); old.ok()) {
        const QByteArray& bytes = old.bytes;
        if (json_read::nestingWithin(std::string_view(bytes.constData(), size_t(bytes.size())), 64)) {
            if (const std::optional<Json> previous = json_read::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
                previous && previous->is_object()) {
                for (const auto& [key, value] : previous->items()) {
                    if (!isValidName(QString::fromStdString(key))) {
                        json[key] = value;
                    }
                }
            }
        }
    }
    for (const auto& [id, record] : registry) {
        json[id.toStdString()] = record.toJson();
    }
    if (const std::optional<atomic_file::Failure> failure = atomic_file::replace(path, jsonBytes(json))) {
        throw std::runtime_error("无法写入插件注册表: " + failure->reason.toStdString());
    }
}

void WorkstationPluginManagerService::updateRegistry(const std::function<void(WorkstationPluginRegistry&)>& change,
                                                     QStringList* made) const
{
    // Installs record themselves from the disk pool; the read-change-write stays one step.
    const QMutexLocker locker(&_diskLock);
    WorkstationPluginRegistry registry = loadRegistry();
    change(registry);
    saveRegistry(registry, made);
}

namespace {
void put(WorkstationPluginRegistry& registry, const QString& id, const InstalledWorkstationPluginRecord& record)
{
    for (auto& [key, value] : registry) {
        if (key == id) {
            value = record;
            return;
        }
    }
    registry.emplace_back(id, record);
}

const InstalledWorkstationPluginRecord* findRecord(const WorkstationPluginRegistry& registry, const QString& id)
{
    for (const auto& [key, value] : registry) {
        if (key == id) {
            return &value;
        }
    }
    return nullptr;
}
}  // namespace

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

WorkstationPluginEntry WorkstationPluginManagerService::readInstalledEntry(const QString& pluginJson,
                                                                          const WorkstationPluginPackageInfo& fallback) const
{
    const bounded_file::ReadResult read = bounded_file::read(pluginJson, {.maxBytes = kMaxPluginJsonBytes});
    if (!read.ok()) {
        fail(QStringLiteral("无法读取 plugin.json"));
    }
    const QByteArray& bytes = read.bytes;
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (!json_read::nestingWithin(view, 64)) {
        throw JsonFormatError(QStringLiteral("plugin.json 格式错误"));
    }
    const Json json = Json::parse(view);
    if (const Json* entry = json.is_object() ? json_read::find(json, "entry") : nullptr; entry && entry->is_object()) {
        return WorkstationPluginEntry::fromJson(*entry);
    }
    return fallback.entry;
}

void WorkstationPluginManagerService::ensureEntryCommandExecutable(const WorkstationPluginEntry& entry,
                                                                  const QString& bundleRoot, const QString& stateRoot) const
{
    const QString command = resolveTemplatePath(entry.command, bundleRoot, stateRoot);
    if (!command.contains(QLatin1Char('/'))) {
        return;  // a program from the search path ("python3") is not ours to change
    }
    const QString workingDirectory =
        resolveTemplatePath(entry.workingDirectory.value_or(bundleRoot), bundleRoot, stateRoot);
    const QString path = QFileInfo(QDir(workingDirectory), command).absoluteFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString bundle = QFileInfo(bundleRoot).canonicalFilePath();
    // Only a file of the bundle itself is made executable.
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !safe_tree::isStrictChildPath(bundle, canonical)) {
        return;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) == 0) {
        ::chmod(QFile::encodeName(canonical).constData(), st.st_mode | S_IXUSR);
    }
}

QCoro::Task<InstalledWorkstationPluginRecord> WorkstationPluginManagerService::installPlugin(WorkstationPluginManifest manifest)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(manifest.pluginId);
    requireValid(manifest.version);
    if (!manifest.isCompatibleWithGuiVersion(guiVersion())) {
        fail(QStringLiteral("当前 GUI 版本与插件不兼容"));
    }
    const std::optional<WorkstationPluginPackageInfo> package = manifest.resolveForPlatform(currentArchKey());
    if (!package) {
        fail(QStringLiteral("当前平台没有可安装的能力包"));
    }
    const QString id = manifest.pluginId;
    KeyedTurns::Turn turn = co_await _turns.acquire(id);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    const QString pluginDir = pluginDirPath(id);
    const QString staging = pluginDir + QStringLiteral("/.staging-") + randomSuffix();
    // The folders this install makes, so that a failed one leaves the tree as it found it.
    auto made = std::make_shared<QStringList>();
    // Steps are named before they are awaited: a temporary inside a co_await expression is
    // not reliably destroyed once by this compiler.
    DiskStep prepare = [this, id, staging, made] {
        const QMutexLocker locker(&_diskLock);
        ensurePluginDir(id, made.get());
        if (::mkdir(QFile::encodeName(staging).constData(), 0755) != 0) {
            throw std::runtime_error("无法创建安装目录");
        }
    };
    auto cleanUp = [staging, made] {
        safe_tree::removeTree(staging);
        safe_tree::removeMadeDirs(*made);
    };
    const WorkstationPluginPackageInfo chosen = *package;
    auto installed = std::make_shared<InstalledWorkstationPluginRecord>();
    std::exception_ptr failure;
    try {
        co_await runOnDiskPool(&_diskPool, std::move(prepare));
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        if (chosen.isLocalDirectory()) {
            const QString source = *chosen.localDirectory;
            if (!QFileInfo(source).isDir()) {
                fail(QStringLiteral("本地能力包目录不存在: ") + source);
            }
            DiskStep copy = [source, staging] { safe_tree::copyDirectory(source, staging); };
            co_await runOnDiskPool(&_diskPool, std::move(copy));
        } else if (!chosen.url) {
            fail(QStringLiteral("不支持的能力包来源"));
        } else {
            co_await downloadAndExtract(chosen, staging);
        }
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        DiskStep place = [this, manifest, chosen, staging, installed, made] {
            *installed = placeStagedVersion(manifest, chosen, staging, made.get());
        };
        co_await runOnDiskPool(&_diskPool, std::move(place));
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (*alive) {
            // Shared folders are made and removed under one lock, so a concurrent install never
            // loses the folder it has just found or made.
            DiskStep clean = [this, cleanUp] {
                const QMutexLocker locker(&_diskLock);
                cleanUp();
            };
            co_await runOnDiskPool(&_diskPool, std::move(clean));
        } else {
            cleanUp();  // the service is gone, and its lock with it
        }
        std::rethrow_exception(failure);
    }
    co_return *installed;
}

// Runs on the disk pool: completes the staged folder, moves it into place and records it.
InstalledWorkstationPluginRecord WorkstationPluginManagerService::placeStagedVersion(
    const WorkstationPluginManifest& manifest, const WorkstationPluginPackageInfo& package, const QString& staging,
    QStringList* made) const
{
    const QString id = manifest.pluginId;
    const QString pluginDir = pluginDirPath(id);
    const QString versionDir = pluginDir + QLatin1Char('/') + manifest.version;
    const QString pluginJson = staging + QLatin1Char('/') + pluginJsonName;
    if (!safe_tree::exists(pluginJson)) {
        Json json = Json::object();
        json["pluginId"] = manifest.pluginId.toStdString();
        json["name"] = manifest.name.toStdString();
        json["version"] = manifest.version.toStdString();
        json["entry"] = package.entry.toJson();
        if (atomic_file::replace(pluginJson, jsonBytes(json))) {
            throw std::runtime_error("无法写入 plugin.json");
        }
    }
    const WorkstationPluginEntry entry = readInstalledEntry(pluginJson, package);
    // Into place: a same version is moved aside first and deleted after.
    QString aside;
    if (safe_tree::exists(versionDir)) {
        aside = pluginDir + QStringLiteral("/.replaced-") + randomSuffix();
        renameOrFail(versionDir, aside);
    }
    auto putBack = [&] {
        if (!aside.isEmpty()) {
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(versionDir).constData());
        }
    };
    try {
        renameOrFail(staging, versionDir);
    } catch (...) {
        putBack();
        throw;
    }
    InstalledWorkstationPluginRecord record;
    record.pluginId = id;
    record.version = manifest.version;
    record.installDir = versionDir;
    record.entry = entry;
    record.installedAt = utcNow();
    record.sourceLabel = package.isLocalDirectory() ? QStringLiteral("local-directory") : QStringLiteral("remote-archive");
    try {
        ensureEntryCommandExecutable(entry, versionDir, pluginStateDirPath(id));
        updateRegistry([&](WorkstationPluginRegistry& registry) { put(registry, id, record); }, made);
    } catch (...) {
        // Not recorded: the new folder goes back to staging (the caller removes it) and the
        // one it was to replace returns.
        ::rename(QFile::encodeName(versionDir).constData(), QFile::encodeName(staging).constData());
        putBack();
        throw;
    }
    if (!aside.isEmpty()) {
        safe_tree::removeTree(aside);
    }
    return record;
}

QCoro::Task<void> WorkstationPluginManagerService::downloadAndExtract(WorkstationPluginPackageInfo package, QString folder)
{
    const std::shared_ptr<bool> alive = _alive;
    HttpLimits limits;
    limits.inactivity = _options.timings.downloadInactivity;
    limits.maxBodyBytes = _options.limits.maxDownloadBytes;
    const QUrl url = *package.url;
    QByteArray body;
    try {
        HttpHeaders headers;
        HttpResponse response = co_await _http.get(url, std::move(headers), limits);
        if (response.status != 200) {
            fail(QStringLiteral("插件包下载失败: HTTP ") + QString::number(response.status));
        }
        body = std::move(response.body);
    } catch (const HttpError& error) {
        if (error.kind() == HttpErrorKind::httpStatus) {
            fail(QStringLiteral("插件包下载失败: HTTP ") + QString::number(error.statusCode()));
        }
        if (error.kind() == HttpErrorKind::tooBig) {
            fail(QStringLiteral("插件包过大"));
        }
        throw;
    }
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    if (!package.sha256) {
        fail(QStringLiteral("插件包校验失败"));
    }
    const QString expected = *package.sha256;
    const std::optional<plugin_archive::Kind> kind = plugin_archive::kindOfPath(url.path().toLower());
    const plugin_archive::Limits archiveLimits = _options.limits.archive;
    // The digest and the decoding of a large package run off the UI thread; the bytes are
    // shared with the worker, not copied.
    struct Outcome {
        bool digestMatches = false;
        std::optional<plugin_archive::Result> extraction;
    };
    QFuture<Outcome> work = QtConcurrent::run([body, expected, kind, folder, archiveLimits]() {
        Outcome outcome;
        outcome.digestMatches = sha256Hex(body) == expected.toLatin1();
        if (outcome.digestMatches && kind) {
            outcome.extraction = plugin_archive::extract(body, *kind, folder, archiveLimits);
        }
        return outcome;
    });
    body.clear();
    const Outcome outcome = co_await work;
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    if (!outcome.digestMatches) {
        fail(QStringLiteral("插件包校验失败"));
    }
    if (!outcome.extraction) {
        fail(QStringLiteral("暂不支持的插件包格式"));
    }
    using O = plugin_archive::Result::Outcome;
    switch (outcome.extraction->outcome) {
    case O::ok:
        break;
    case O::tooLarge:
        fail(QStringLiteral("插件包过大"));
    case O::damaged:
        fail(QStringLiteral("插件包已损坏: ") + outcome.extraction->detail);
    case O::fileError:
        fail(QStringLiteral("插件包解压失败: ") + outcome.extraction->detail);
    case O::badName:
        fail(QStringLiteral("插件包中的文件名无效"));
    }
    co_await waitForArchiveExtractionToSettle(folder);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    DiskStep flatten = [folder] { normalizeExtractedBundleLayout(folder); };
    co_await runOnDiskPool(&_diskPool, std::move(flatten));
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
}

QCoro::Task<void> WorkstationPluginManagerService::waitForArchiveExtractionToSettle(QString folder)
{
    const auto deadline = std::chrono::steady_clock::now() + _options.timings.settle;
    const auto poll = _options.timings.settlePoll;
    while (!archiveExtractionHasPluginJson(folder) && std::chrono::steady_clock::now() < deadline) {
        co_await precise_wait::sleepFor(poll);
    }
}

// A package whose files sit in one top folder is flattened by renames only: moving the inner
// folder out and back costs nothing however large (or sparse) its files are.
void WorkstationPluginManagerService::normalizeExtractedBundleLayout(const QString& folder)
{
    if (hasPluginJson(folder)) {
        return;
    }
    const std::optional<QString> inner = singleBundleFolder(folder);
    if (!inner) {
        return;
    }
    const QFileInfo info(folder);
    const QString temporary = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral("-flatten");
    safe_tree::removeTree(temporary);
    renameOrFail(*inner, temporary);
    // What is left are the links beside the inner folder, which the layout ignores.
    if (!safe_tree::removeTree(folder)) {
        safe_tree::removeTree(temporary);
        throw std::runtime_error("无法整理插件目录");
    }
    renameOrFail(temporary, folder);
    // Links that were fine one level down may point outside after moving up.
    plugin_archive::removeEscapingLinks(folder);
}

QCoro::Task<void> WorkstationPluginManagerService::uninstallPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(pluginId);
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    co_await stopLocked(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    bool had = false;
    updateRegistry([&](WorkstationPluginRegistry& registry) {
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if (it->first == pluginId) {
                registry.erase(it);
                had = true;
                break;
            }
        }
    });
    const QString dir = pluginDirPath(pluginId);
    if (had && safe_tree::isRealDir(pluginsRootDirPath()) && safe_tree::isRealDir(dir)) {
        DiskStep remove = [dir] { safe_tree::removeTree(dir); };
        co_await runOnDiskPool(&_diskPool, std::move(remove));
    }
}

QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> WorkstationPluginManagerService::rollbackPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(pluginId);
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    const WorkstationPluginRegistry registry = loadRegistry();
    const InstalledWorkstationPluginRecord* current = findRecord(registry, pluginId);
    if (!current) {
        fail(QStringLiteral("插件尚未安装"));
    }
    const QString dir = pluginDirPath(pluginId);
    if (!safe_tree::isRealDir(pluginsRootDirPath()) || !safe_tree::isRealDir(dir)) {
        co_return std::nullopt;
    }
    struct Candidate {
        QString name;
        qint64 mtime;
    };
    std::vector<Candidate> candidates;
    for (const QString& name : listOneLevel(dir).dirs) {
        // Dot-folders are staging and flatten leftovers, never versions.
        if (name.startsWith(QLatin1Char('.')) || name == current->version || !isValidName(name)) {
            continue;
        }
        candidates.push_back({name, QFileInfo(dir + QLatin1Char('/') + name).lastModified().toMSecsSinceEpoch()});
    }
    if (candidates.empty()) {
        co_return std::nullopt;
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
    });
    const QString chosen = dir + QLatin1Char('/') + candidates.front().name;
    if (!hasPluginJson(chosen)) {
        fail(QStringLiteral("回滚版本缺少 plugin.json"));
    }
    WorkstationPluginPackageInfo fallback = current->copyWith(chosen).entryToPackageInfo();
    InstalledWorkstationPluginRecord record;
    record.pluginId = pluginId;
    record.version = candidates.front().name;
    record.installDir = chosen;
    record.entry = readInstalledEntry(chosen + QLatin1Char('/') + pluginJsonName, fallback);
    record.installedAt = utcNow();
    record.sourceLabel = QStringLiteral("rollback");
    updateRegistry([&](WorkstationPluginRegistry& fresh) { put(fresh, pluginId, record); });
    co_return record;
}

QStringList WorkstationPluginManagerService::startedPluginIds() const
{
    QStringList ids;
    for (auto it = _processes.begin(); it != _processes.end(); ++it) {
        if (it.value()) {
            ids << it.key();
        }
    }
    return ids;
}

qint64 WorkstationPluginManagerService::processIdOf(const QString& pluginId) const
{
    const QPointer<QProcess> process = _processes.value(pluginId);
    return process ? process->processId() : 0;
}

QCoro::Task<bool> WorkstationPluginManagerService::waitForHealth(WorkstationPluginEntry entry)
{
    const std::shared_ptr<bool> alive = _alive;
    // Whole seconds from the entry; a value too large for the clock is taken as "very long".
    const qint64 seconds = std::min<qint64>(entry.startupTimeoutSeconds.value_or(0), 24 * 3600);
    const std::chrono::milliseconds timeout =
        entry.startupTimeoutSeconds ? std::chrono::milliseconds(seconds * 1000) : _options.timings.defaultStartup;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto poll = _options.timings.readinessPoll;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool healthy = co_await probeHealth(entry);
        if (!*alive) {
            co_return false;
        }
        if (healthy) {
            co_return true;
        }
        co_await precise_wait::sleepFor(poll);
        if (!*alive) {
            co_return false;
        }
    }
    co_return false;
}

// SIGTERM to the process's group, the grace time, then SIGKILL to the group; whatever of the
// group outlived its leader (a grandchild ignoring SIGTERM) is killed too.
QCoro::Task<void> WorkstationPluginManagerService::stopProcess(QPointer<QProcess> process)
{
    const std::shared_ptr<bool> alive = _alive;
    if (!process || process->state() == QProcess::NotRunning) {
        co_return;
    }
    const qint64 pid = process->processId();
    signalGroup(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + _options.timings.stopGrace;
    while (process && process->state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        co_await QCoro::sleepFor(20ms);
        if (!*alive) {
            co_return;
        }
    }
    if (groupAlive(pid)) {
        signalGroup(pid, SIGKILL);
    }
}

QCoro::Task<void> WorkstationPluginManagerService::stopLocked(QString pluginId)
{
    const QPointer<QProcess> process = _processes.take(pluginId);
    co_await stopProcess(process);
}

QCoro::Task<void> WorkstationPluginManagerService::stopPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        co_return;
    }
    co_await stopLocked(pluginId);
}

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
    const QStringList ids = _processes.keys();
    for (const QString& id : ids) {
        co_await stopPlugin(id);
        if (!*alive) {
            co_return;
        }
    }
}

WorkstationPluginManagerService::Running* WorkstationPluginManagerService::launch(const QString& pluginId,
                                                                                  const InstalledWorkstationPluginRecord& record)
{
    const QString bundleRoot = record.installDir;
    const QString stateRoot = pluginStateDirPath(pluginId);
    const WorkstationPluginEntry& entry = record.entry;
    const QString workingDirectory =
        resolveTemplatePath(entry.workingDirectory.value_or(bundleRoot), bundleRoot, stateRoot);
    ensureRoot();
    if (!safe_tree::makeDir(stateRoot, 0700) || !safe_tree::makeDir(stateRoot + QStringLiteral("/logs"), 0700)) {
        throw std::runtime_error("无法创建插件状态目录: " + stateRoot.toStdString());
    }
    QProcessEnvironment environment = _options.environment.value_or(QProcessEnvironment::systemEnvironment());
    environment.insert(QStringLiteral("VANTORARM_PLUGIN_ID"), pluginId);
    environment.insert(QStringLiteral("VANTORARM_PLUGIN_STATE_DIR"), stateRoot);
    for (const auto& [name, value] : entry.environment) {
        environment.insert(name, resolveTemplatePath(value, bundleRoot, stateRoot));
    }
    QString program = resolveTemplatePath(entry.command, bundleRoot, stateRoot);
    if (!program.contains(QLatin1Char('/'))) {
        // A bare name is looked up on the child's own search path, not on ours.
        const QStringList searchPath = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        const QString found = QStandardPaths::findExecutable(program, searchPath);
        if (!found.isEmpty()) {
            program = found;
        }
    } else if (QDir::isRelativePath(program)) {
        program = QDir(workingDirectory).filePath(program);
    }
    QStringList args;
    for (const QString& arg : entry.args) {
        args << resolveTemplatePath(arg, bundleRoot, stateRoot);
    }
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(args);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingDirectory);
    Running* running = attachLog(pluginId, process);
    // The output goes through pipes of our own, read at our pace (QProcess would read every
    // byte as soon as it arrives, however fast the plug-in writes).
    if (!running->out.create() || !running->err.create()) {
        delete process;
        throw std::runtime_error("无法创建插件输出管道");
    }
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const int out = running->out.childEnd();
    const int err = running->err.childEnd();
    // Its own process group, so a stop reaches whatever the plug-in spawned.
    process->setChildProcessModifier([out, err] {
        ::setsid();
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
    });
    process->start(QIODevice::ReadOnly);
    running->out.closeChildEnd();
    running->err.closeChildEnd();
    _processes.insert(pluginId, process);
    return running;
}

QCoro::Task<InstalledWorkstationPluginRecord> WorkstationPluginManagerService::startPlugin(QString pluginId)
{
    const std::shared_ptr<bool> alive = _alive;
    requireValid(pluginId);
    KeyedTurns::Turn turn = co_await _turns.acquire(pluginId);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    const WorkstationPluginRegistry registry = loadRegistry();
    const InstalledWorkstationPluginRecord* found = findRecord(registry, pluginId);
    if (!found) {
        fail(QStringLiteral("插件尚未安装"));
    }
    const InstalledWorkstationPluginRecord record = *found;
    if (_processes.value(pluginId)) {
        const WorkstationPluginEntry entry = record.entry;
        const bool healthy = co_await probeHealth(entry);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        if (healthy) {
            co_return record;
        }
        co_await stopLocked(pluginId);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
    }
    const QPointer<Running> running = launch(pluginId, record);
    QPointer<QProcess> process = _processes.value(pluginId);
    // Launch failure arrives asynchronously: wait for the outcome.
    const auto launchDeadline = std::chrono::steady_clock::now() + _options.timings.launch;
    auto outcomeKnown = [&running] { return !running || running->started || running->failedToStart; };
    while (!outcomeKnown() && std::chrono::steady_clock::now() < launchDeadline) {
        co_await QCoro::sleepFor(5ms);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
    }
    if (!running || !running->started) {
        const QString reason = process ? process->errorString() : QString();
        // Qt's words are English: the operator reads the kind of failure in Chinese.
        const QString shown = process && process->error() == QProcess::FailedToStart ? QStringLiteral("无法启动插件程序")
                              : process && process->error() == QProcess::Crashed   ? QStringLiteral("插件程序异常退出")
                                                                                    : QStringLiteral("插件程序未就绪");
        if (_processes.value(pluginId) == process) {
            _processes.remove(pluginId);
        }
        if (process) {
            process->kill();
            process->deleteLater();
        }
        qDebug() << "【能力中心】插件启动失败:" << pluginId << reason;
        fail(QStringLiteral("插件启动失败: ") + shown);
    }
    const WorkstationPluginEntry entry = record.entry;
    const bool ready = co_await waitForHealth(entry);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    if (!ready) {
        if (_processes.value(pluginId) == process) {
            _processes.remove(pluginId);
        }
        co_await stopProcess(process);
        fail(QStringLiteral("插件启动后未通过健康检查"));
    }
    InstalledWorkstationPluginRecord started = record;
    updateRegistry([&](WorkstationPluginRegistry& fresh) {
        const InstalledWorkstationPluginRecord* latest = findRecord(fresh, pluginId);
        started = (latest ? *latest : record).copyWith(std::nullopt, std::optional<IsoDateTime>(utcNow()),
                                                      std::optional<QString>());
        put(fresh, pluginId, started);
    });
    co_return started;
}

WorkstationPluginManagerService::Running* WorkstationPluginManagerService::attachLog(const QString& pluginId,
                                                                                     QProcess* process)
{
    PluginOutputPipe::Pace pace;
    pace.pause = _options.timings.outputPause;
    pace.chunkBytes = _options.limits.outputChunkBytes;
    auto* running =
        new Running(pluginStateDirPath(pluginId) + QStringLiteral("/logs/runtime.log"), _options.limits.maxLogBytes, pace);
    running->setParent(process);
    connect(process, &QProcess::errorOccurred, running, [running](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            running->failedToStart = true;
        }
    });
    // The log is opened only once the program runs: a launch error leaves no log behind.
    connect(process, &QProcess::started, running, [running] {
        running->started = true;
        if (!running->log.open()) {
            qDebug() << "【能力中心】无法打开插件日志:" << running->log.path();
        }
        running->out.startReading();
        running->err.startReading();
    });
    const QPointer<WorkstationPluginManagerService> self(this);
    connect(process, &QProcess::finished, running, [self, pluginId, running, process] {
        running->out.finish();
        running->err.finish();
        running->log.close();
        if (self && self->_processes.value(pluginId) == process) {
            self->_processes.remove(pluginId);
        }
        process->deleteLater();
    });
    return running;
}
