#pragma once

#include "models/installed_workstation_plugin_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class WorkstationPluginFolders;

// Plug-in id to its installed record, in the file's order (a replaced entry keeps its place).
using WorkstationPluginRegistry = std::vector<std::pair<QString, InstalledWorkstationPluginRecord>>;

// The record stored under `id`, or null.
const InstalledWorkstationPluginRecord* findRecord(const WorkstationPluginRegistry& registry, const QString& id);
// Replaces the record under `id` in place, or adds it last.
void putRecord(WorkstationPluginRegistry& registry, const QString& id, const InstalledWorkstationPluginRecord& record);

// "registry.json": which version of each plug-in is the installed one. Read without following a
// link and under a size cap; a file that cannot be read or decoded fails every read and is never
// overwritten; written whole and atomically, keeping the keys the reader skipped.
class WorkstationPluginRegistryFile {
public:
    explicit WorkstationPluginRegistryFile(const WorkstationPluginFolders& folders) : _folders(folders) {}

    // The registry as on disk (empty when there is none); throws on a damaged file.
    WorkstationPluginRegistry load() const;
    // Re-reads the registry, applies `change` and writes it back as one step under the folders'
    // lock; folders made on the way are appended to `made`.
    void update(const std::function<void(WorkstationPluginRegistry&)>& change, QStringList* made = nullptr) const;

private:
    void save(const WorkstationPluginRegistry& registry, QStringList* made) const;

    const WorkstationPluginFolders& _folders;
};
