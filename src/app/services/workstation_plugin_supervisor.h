#pragma once

#include "models/installed_workstation_plugin_record.h"
#include "services/workstation_plugin_manager_types.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;
class WorkstationPluginFolders;

// The plug-in processes this station started in this run: each launched from its installed
// entry in a process group of its own, its output copied into its log, its readiness awaited on
// its health address; stopped with SIGTERM to the group, then SIGKILL after the grace time.
class WorkstationPluginSupervisor : public QObject {
public:
    // The health probe: true when the entry's health address answers 200.
    using Probe = std::function<QCoro::Task<bool>(WorkstationPluginEntry)>;

    WorkstationPluginSupervisor(const WorkstationPluginFolders& folders, WorkstationPluginManagerTimings timings,
                                WorkstationPluginManagerLimits limits, std::optional<QProcessEnvironment> environment,
                                Probe probe);
    // Stops every process still running, one after another, each bounded (SIGTERM to its
    // group, the grace time, then SIGKILL): the quit path, where no event loop runs any more.
    ~WorkstationPluginSupervisor() override;

    // Starts the plug-in of `record` unless the process started for it still answers (false);
    // true once a new process answers. Throws when it cannot be launched or never answers.
    QCoro::Task<bool> start(QString pluginId, InstalledWorkstationPluginRecord record);
    // Stops the process started for the plug-in, if any.
    QCoro::Task<void> stop(QString pluginId);

    // Every plug-in id the process map holds.
    QStringList trackedPluginIds() const { return _processes.keys(); }
    // The plug-ins with a process this service started and that has not ended.
    QStringList startedPluginIds() const;
    qint64 processIdOf(const QString& pluginId) const;

private:
    struct Running;

    QCoro::Task<bool> waitForHealth(WorkstationPluginEntry entry);
    QCoro::Task<void> stopProcess(QPointer<QProcess> process);
    // The started process's bookkeeping, owned by the process.
    Running* launch(const QString& pluginId, const InstalledWorkstationPluginRecord& record);
    Running* attachLog(const QString& pluginId, QProcess* process);

    const WorkstationPluginFolders& _folders;
    WorkstationPluginManagerTimings _timings;
    WorkstationPluginManagerLimits _limits;
    std::optional<QProcessEnvironment> _environment;
    Probe _probe;
    QHash<QString, QPointer<QProcess>> _processes;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
