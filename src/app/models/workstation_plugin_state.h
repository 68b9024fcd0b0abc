/*
 * Holds what the plug-in pages work from: a status, a view joining one manifest with its install
 * record and permitted actions, and a manager state gathering the views with the catalog and an
 * error text. All are plain values compared member by member.
 */
#pragma once

#include "models/installed_workstation_plugin_record.h"
#include "models/workstation_plugin_manifest.h"

#include <QList>
#include <QString>

#include <optional>

enum class WorkstationPluginRuntimeStatus {
    notInstalled,
    installed,
    installing,
    running,
    starting,
    stopping,
    uninstalling,
    updateAvailable,
    incompatible,
    error,
};

QString workstationPluginStatusLabel(WorkstationPluginRuntimeStatus status);

// One plug-in as the pages see it.
struct WorkstationPluginView {
    WorkstationPluginManifest manifest;
    WorkstationPluginRuntimeStatus status = WorkstationPluginRuntimeStatus::notInstalled;
    std::optional<InstalledWorkstationPluginRecord> installedRecord;
    bool isRunning = false;
    std::optional<QString> message;
    bool canInstall = false;
    bool canStart = false;  // also restart
    bool canStop = false;
    bool canUninstall = false;  // also rollback
    bool canUpdate = false;

    // Needs a usable operator== on InstalledWorkstationPluginRecord as well; without one this
    // operator is defined as deleted.
    bool operator==(const WorkstationPluginView&) const = default;
};

struct WorkstationPluginManagerState {
    // A default-constructed state counts as loading until its owner clears this.
    bool isLoading = true;
    std::optional<QString> guiVersion;
    std::optional<WorkstationPluginCatalog> catalog;
    QList<WorkstationPluginView> plugins;
    std::optional<QString> errorMessage;

    bool operator==(const WorkstationPluginManagerState&) const = default;
};
