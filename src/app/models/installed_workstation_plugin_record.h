#pragma once

#include "models/workstation_plugin_manifest.h"

#include <optional>

// One installed plug-in as the plug-in manager's registry keeps it. Times are UTC, to the
// microsecond as read.
struct InstalledWorkstationPluginRecord {
    QString pluginId;
    QString version;
    QString installDir;
    WorkstationPluginEntry entry;
    IsoDateTime installedAt;
    std::optional<QString> sourceLabel;  // "local-directory", "remote-archive", "rollback"
    std::optional<IsoDateTime> lastStartedAt;
    std::optional<QString> lastError;

    bool operator==(const InstalledWorkstationPluginRecord&) const = default;
    // `now` stands in for a missing or unreadable "installedAt".
    static InstalledWorkstationPluginRecord fromJson(const Json& json, const IsoDateTime& now);
    Json toJson() const;

    // Replaces the given fields; an inner none clears lastStartedAt or lastError.
    InstalledWorkstationPluginRecord copyWith(std::optional<QString> installDir = std::nullopt,
                                              std::optional<std::optional<IsoDateTime>> lastStartedAt = std::nullopt,
                                              std::optional<std::optional<QString>> lastError = std::nullopt) const;

    // A package with this record's entry and installDir as its folder.
    WorkstationPluginPackageInfo entryToPackageInfo() const;
};

// The current time in UTC, to the microsecond.
IsoDateTime utcNow();
