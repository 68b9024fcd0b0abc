#pragma once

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

// The part of a plug-in's manifest the pages read.
struct WorkstationPluginManifest {
    QString pluginId;
    bool operator==(const WorkstationPluginManifest&) const = default;
};

// One plug-in as the pages see it.
struct WorkstationPluginView {
    WorkstationPluginManifest manifest;
    WorkstationPluginRuntimeStatus status = WorkstationPluginRuntimeStatus::notInstalled;
    bool operator==(const WorkstationPluginView&) const = default;
};

struct WorkstationPluginManagerState {
    bool isLoading = true;
    std::optional<QString> guiVersion;
    QList<WorkstationPluginView> plugins;
    std::optional<QString> errorMessage;
    bool operator==(const WorkstationPluginManagerState&) const = default;
};
