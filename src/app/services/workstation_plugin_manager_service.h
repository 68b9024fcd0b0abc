#pragma once

#include "communication/http_exchange.h"
#include "models/app_update_manifest.h"
#include "models/installed_workstation_plugin_record.h"
#include "models/workstation_plugin_manifest.h"
#include "services/keyed_turns.h"
#include "utils/plugin_archive.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QProcess;

// The manager's own failures, with the text shown on the plug-in's card.
class WorkstationPluginManagerException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

using WorkstationPluginRegistry = std::vector<std::pair<QString, InstalledWorkstationPluginRecord>>;

struct WorkstationPluginManagerSnapshot {
    WorkstationPluginRegistry registry;
    QHash<QString, bool> health;  // every registry key: answered 200 on its health address
};

// Keeps the current user's workstation plug-ins: the folder of installed versions, the
// registry of which version is in use, and the plug-in processes this service started.
// Operations on one plug-in run one after another; operations on different plug-ins may
// overlap (the registry is re-read right before every write, with no wait in between).
class WorkstationPluginManagerService : public QObject {
    Q_OBJECT
public:
    struct Timings {
        std::chrono::milliseconds probe{2000};
        std::chrono::milliseconds settle{2000};
        std::chrono::milliseconds settlePoll{50};
        std::chrono::milliseconds readinessPoll{350};
        std::chrono::milliseconds defaultStartup{6000};
        std::chrono::milliseconds stopGrace{3000};
        std::chrono::milliseconds downloadInactivity{30000};
        std::chrono::milliseconds launch{10000};
        // While a plug-in's output flows, each of its pipes is read at most once per pause.
        std::chrono::milliseconds outputPause{50};
    };
    struct Limits {
        qint64 maxDownloadBytes = qint64(2) << 30;
        plugin_archive::Limits archive;
        // Each plug-in's runtime.log; one older file, runtime.log.1, is kept beside it.
        qint64 maxLogBytes = qint64(10) << 20;
        // The most read from one output pipe at a time.
        qsizetype outputChunkBytes = qsizetype(1) << 20;
    };
    struct Options {
        // The ".vantorarm" folder itself; empty: defaultRootDir() of this process.
        QString rootDir;
        QString archKey = hostArchKey();
        // The application's version (without build number); throws when unknown.
        std::function<QString()> guiVersion;
        Timings timings;
        Limits limits;
        QList<QSslCertificate> extraCaCertificates;
        // The environment handed on to plug-ins; empty: this process's own.
        std::optional<QProcessEnvironment> environment;
    };

    explicit WorkstationPluginManagerService(Options options, QObject* parent = nullptr);
    // Stops every process still running, one after another, each bounded (SIGTERM to its
    // group, the grace time, then SIGKILL): the quit path, where no event loop runs any more.
    ~WorkstationPluginManagerService() override;

    // HOME, else USERPROFILE, else the working folder; joined with ".vantorarm".
    static QString defaultRootDir(const QProcessEnvironment& environment, const QString& workingDirectory);
    // Ids and versions that may name folders and registry keys.
    static bool isValidName(const QString& text);

    QString currentArchKey() const;
    // The application's version, asked each time; throws when unknown.
    QString guiVersion() const;
    QString rootDir() const { return _root; }
    QString pluginsRootDirPath() const;
    QString registryFilePath() const;
    QString pluginStateDirPath(const QString& pluginId) const;

    QCoro::Task<WorkstationPluginManagerSnapshot> loadSnapshot();
    QCoro::Task<InstalledWorkstationPluginRecord> installPlugin(WorkstationPluginManifest manifest);
    QCoro::Task<void> uninstallPlugin(QString pluginId);
    QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> rollbackPlugin(QString pluginId);

    QCoro::Task<InstalledWorkstationPluginRecord> startPlugin(QString pluginId);
    QCoro::Task<void> stopPlugin(QString pluginId);
    QCoro::Task<void> restartPlugin(QString pluginId);
    QCoro::Task<void> dispose();

    // The plug-ins with a process this service started and that has not ended.
    QStringList startedPluginIds() const;
    qint64 processIdOf(const QString& pluginId) const;

    // Synchronous: the registry as on disk (throws on a damaged file).
    WorkstationPluginRegistry loadRegistry() const;
    QCoro::Task<bool> probeHealth(WorkstationPluginEntry entry);

    static QString resolveTemplatePath(QString text, const QString& bundleRoot, const QString& stateRoot);

private:
    struct Running;

    // Folders made on the way are appended to `made`, where one is given.
    void ensureRoot(QStringList* made = nullptr) const;
    void saveRegistry(const WorkstationPluginRegistry& registry, QStringList* made = nullptr) const;
    // Re-reads the registry, applies `change` and writes it back, with no wait in between.
    void updateRegistry(const std::function<void(WorkstationPluginRegistry&)>& change,
                        QStringList* made = nullptr) const;
    QString pluginDirPath(const QString& pluginId) const;
    QString ensurePluginDir(const QString& pluginId, QStringList* made) const;
    QCoro::Task<void> downloadAndExtract(WorkstationPluginPackageInfo package, QString folder);
    QCoro::Task<void> waitForArchiveExtractionToSettle(QString folder);
    static void normalizeExtractedBundleLayout(const QString& folder);
    InstalledWorkstationPluginRecord placeStagedVersion(const WorkstationPluginManifest& manifest,
                                                        const WorkstationPluginPackageInfo& package,
                                                        const QString& staging, QStringList* made) const;
    void ensureEntryCommandExecutable(const WorkstationPluginEntry& entry, const QString& bundleRoot,
                                      const QString& stateRoot) const;
    WorkstationPluginEntry readInstalledEntry(const QString& pluginJson, const WorkstationPluginPackageInfo& fallback) const;
    QCoro::Task<bool> waitForHealth(WorkstationPluginEntry entry);
    QCoro::Task<void> stopProcess(QPointer<QProcess> process);
    QCoro::Task<void> stopLocked(QString pluginId);
    // The started process's bookkeeping, owned by the process.
    Running* launch(const QString& pluginId, const InstalledWorkstationPluginRecord& record);
    Running* attachLog(const QString& pluginId, QProcess* process);
    void requireValid(const QString& text) const;

    Options _options;
    QString _root;  // resolved once
    HttpExchange _http;
    KeyedTurns _turns;
    QHash<QString, QPointer<QProcess>> _processes;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    // The registry's read-change-write, and the making and removing of the shared folders.
    mutable QMutex _diskLock;
    // Install and uninstall steps that touch the disk; waited for before the members go.
    QThreadPool _diskPool;
};
