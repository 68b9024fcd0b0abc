#pragma once

#include "models/installed_workstation_plugin_record.h"
#include "models/workstation_plugin_manifest.h"
#include "services/workstation_plugin_manager_types.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

class HttpExchange;
class WorkstationPluginFolders;
class WorkstationPluginRegistryFile;

// What is installed on disk: a package placed as a version folder (copied from a local folder,
// or downloaded, checked and extracted), recorded in the registry; a rollback to another version
// folder; the removal of every version. A failed install leaves the tree as it found it.
class WorkstationPluginInstaller {
public:
    WorkstationPluginInstaller(const WorkstationPluginFolders& folders, const WorkstationPluginRegistryFile& registry,
                               HttpExchange& http, WorkstationPluginManagerTimings timings,
                               WorkstationPluginManagerLimits limits);
    // Waits for the disk steps still running: they use this object's paths (each is bounded).
    ~WorkstationPluginInstaller();

    // Places `package` of `manifest` as the installed version and records it.
    QCoro::Task<InstalledWorkstationPluginRecord> install(WorkstationPluginManifest manifest,
                                                          WorkstationPluginPackageInfo package);
    // Records the most recently modified other version folder as the installed one; none when
    // there is no other. Throws when the plug-in is not installed.
    std::optional<InstalledWorkstationPluginRecord> rollback(const QString& pluginId);
    // Removes the plug-in from the registry (the file is written even when it had no entry) and,
    // when it had one, deletes its folder with all its versions (never through a link).
    QCoro::Task<void> uninstall(QString pluginId);

private:
    QCoro::Task<void> downloadAndExtract(WorkstationPluginPackageInfo package, QString folder);
    QCoro::Task<void> waitForArchiveExtractionToSettle(QString folder);
    InstalledWorkstationPluginRecord placeStagedVersion(const WorkstationPluginManifest& manifest,
                                                        const WorkstationPluginPackageInfo& package,
                                                        const QString& staging, QStringList* made) const;
    void ensureEntryCommandExecutable(const WorkstationPluginEntry& entry, const QString& bundleRoot,
                                      const QString& stateRoot) const;

    const WorkstationPluginFolders& _folders;
    const WorkstationPluginRegistryFile& _registry;
    HttpExchange& _http;
    WorkstationPluginManagerTimings _timings;
    WorkstationPluginManagerLimits _limits;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QThreadPool _diskPool;
};
