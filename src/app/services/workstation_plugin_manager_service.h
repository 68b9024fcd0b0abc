#pragma once

#include "communication/http_exchange.h"
#include "models/app_update_manifest.h"
#include "models/installed_workstation_plugin_record.h"
#include "models/workstation_plugin_manifest.h"
#include "services/keyed_turns.h"
#include "services/workstation_plugin_folders.h"
#include "services/workstation_plugin_installer.h"
#include "services/workstation_plugin_manager_types.h"
#include "services/workstation_plugin_registry_file.h"
#include "services/workstation_plugin_supervisor.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct WorkstationPluginManagerSnapshot {
    WorkstationPluginRegistry registry;
    QHash<QString, bool> health;  // every registry key: answered 200 on its health address
};

// Keeps the current user's workstation plug-ins: the folder of installed versions, the
// registry of which version is in use, and the plug-in processes this service started.
// Operations on one plug-in run one after another; operations on different plug-ins may
// overlap (the registry is re-read right before every write, with no wait in between).
// The work itself is done by the registry file, the installer and the supervisor.
class WorkstationPluginManagerService : public QObject {
    Q_OBJECT
public:
    using Timings = WorkstationPluginManagerTimings;
    using Limits = WorkstationPluginManagerLimits;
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
    // Stops every process still running (see WorkstationPluginSupervisor).
    ~WorkstationPluginManagerService() override;

    // HOME, else USERPROFILE, else the working folder; joined with ".vantorarm".
    static QString defaultRootDir(const QProcessEnvironment& environment, const QString& workingDirectory)
    {
        return WorkstationPluginFolders::defaultRootDir(environment, workingDirectory);
    }
    // Ids and versions that may name folders and registry keys.
    static bool isValidName(const QString& text) { return WorkstationPluginFolders::isValidName(text); }
    static QString resolveTemplatePath(QString text, const QString& bundleRoot, const QString& stateRoot)
    {
        return WorkstationPluginFolders::resolveTemplatePath(std::move(text), bundleRoot, stateRoot);
    }

    QString currentArchKey() const;
    // The application's version, asked each time; throws when unknown.
    QString guiVersion() const;
    QString rootDir() const { return _folders.root(); }
    QString pluginsRootDirPath() const { return _folders.pluginsRoot(); }
    QString registryFilePath() const { return _folders.registryFile(); }
    QString pluginStateDirPath(const QString& pluginId) const { return _folders.stateDir(pluginId); }

    QCoro::Task<WorkstationPluginManagerSnapshot> loadSnapshot();
    QCoro::Task<InstalledWorkstationPluginRecord> installPlugin(WorkstationPluginManifest manifest);
    QCoro::Task<void> uninstallPlugin(QString pluginId);
    QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> rollbackPlugin(QString pluginId);

    QCoro::Task<InstalledWorkstationPluginRecord> startPlugin(QString pluginId);
    QCoro::Task<void> stopPlugin(QString pluginId);
    QCoro::Task<void> restartPlugin(QString pluginId);
    QCoro::Task<void> dispose();

    // The plug-ins with a process this service started and that has not ended.
    QStringList startedPluginIds() const { return _supervisor.startedPluginIds(); }
    qint64 processIdOf(const QString& pluginId) const { return _supervisor.processIdOf(pluginId); }

    // Synchronous: the registry as on disk (throws on a damaged file).
    WorkstationPluginRegistry loadRegistry() const { return _registry.load(); }
    QCoro::Task<bool> probeHealth(WorkstationPluginEntry entry);

private:
    void requireValid(const QString& text) const;

    Options _options;
    WorkstationPluginFolders _folders;
    WorkstationPluginRegistryFile _registry{_folders};
    HttpExchange _http;
    KeyedTurns _turns;
    // Declared after what they use, so that they go first.
    WorkstationPluginInstaller _installer;
    WorkstationPluginSupervisor _supervisor;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
