/*
 * Launches plug-in processes, waits until they answer and stops them. start() keeps a healthy
 * process, otherwise replaces it, then waits first for Qt's started signal and next for the health
 * probe. The supervisor owns each QProcess, which owns a Running with the log and pipes; signal
 * handlers set flags there that start() polls. `_processes` maps an id to its current process and
 * loses the entry on stop, failure or exit. Calls for one id must not overlap, which the manager's
 * turns ensure.
 */
#include "workstation_plugin_supervisor.h"

#include "communication/http_exchange.h"
#include "services/plugin_output_pipe.h"
#include "services/plugin_runtime_log.h"
#include "services/workstation_plugin_folders.h"
#include "utils/precise_wait.h"
#include "utils/safe_tree.h"

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// A negative pid addresses the whole process group. The guard matters because QProcess reports 0
// when nothing runs, and kill(0, ...) would signal the station's own group.
void signalGroup(qint64 pid, int signal)
{
    if (pid > 0) {
        ::kill(pid_t(-pid), signal);
    }
}

// Signal 0 delivers nothing and only tests whether the group can be signalled, which stays true
// while a member outlives the leader.
bool groupAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(-pid), 0) == 0;
}
}  // namespace

// One started plug-in: its log and the two pipes its output comes through.
struct WorkstationPluginSupervisor::Running : QObject {
    Running(const QString& logPath, qint64 maxLogBytes, PluginLogRate rate, PluginOutputPipe::Pace pace)
        : log(logPath, maxLogBytes, std::move(rate)),
          out(
              pace, [this](QByteArrayView bytes) { log.append(PluginRuntimeLog::Stream::out, bytes); }, this),
          err(
              pace, [this](QByteArrayView bytes) { log.append(PluginRuntimeLog::Stream::err, bytes); }, this)
    {
    }

    // Declared before the pipes, whose callbacks append to it, so it is built before them and
    // destroyed after them.
    PluginRuntimeLog log;
    PluginOutputPipe out;
    PluginOutputPipe err;
    // Both flags false means the launch is still undecided.
    bool started = false;
    bool failedToStart = false;
};

WorkstationPluginSupervisor::WorkstationPluginSupervisor(const WorkstationPluginFolders& folders,
                                                         WorkstationPluginManagerTimings timings,
                                                         WorkstationPluginManagerLimits limits,
                                                         std::optional<QProcessEnvironment> environment, Probe probe)
    : _folders(folders),
      _timings(timings),
      _limits(limits),
      _environment(std::move(environment)),
      _probe(std::move(probe))
{
}

WorkstationPluginSupervisor::~WorkstationPluginSupervisor()
{
    *_alive = false;
    // A copy: a process that ends while waited for removes itself from the map.
    const QHash<QString, QPointer<QProcess>> processes = _processes;
    for (auto it = processes.begin(); it != processes.end(); ++it) {
        QProcess* process = it.value();
        if (!process || process->state() == QProcess::NotRunning) {
            continue;
        }
        // Saved before waiting, because processId() returns 0 once the process has ended, while
        // the group may still need a signal.
        const qint64 pid = process->processId();
        signalGroup(pid, SIGTERM);
        // Blocks for up to the grace time, plus one second after SIGKILL. With the default 3000
        // ms, two processes that ignore SIGTERM can hold the exit for about eight seconds.
        if (!process->waitForFinished(int(_timings.stopGrace.count()))) {
            signalGroup(pid, SIGKILL);
            process->waitForFinished(1000);
        } else if (groupAlive(pid)) {
            // The leader has ended in time, but something it spawned is still in the group.
            signalGroup(pid, SIGKILL);
        }
    }
}

QStringList WorkstationPluginSupervisor::startedPluginIds() const
{
    QStringList ids;
    for (auto it = _processes.begin(); it != _processes.end(); ++it) {
        if (it.value()) {
            ids << it.key();
        }
    }
    return ids;
}

qint64 WorkstationPluginSupervisor::processIdOf(const QString& pluginId) const
{
    const QPointer<QProcess> process = _processes.value(pluginId);
    return process ? process->processId() : 0;
}

// Every wait may outlive the supervisor, so the local `alive` copy is tested before members are
// used again. A tracked process that no longer answers is stopped before its replacement is
// launched.
QCoro::Task<bool> WorkstationPluginSupervisor::start(QString pluginId, InstalledWorkstationPluginRecord record)
{
    const std::shared_ptr<bool> alive = _alive;
    if (_processes.value(pluginId)) {
        const WorkstationPluginEntry entry = record.entry;
        const bool healthy = co_await _probe(entry);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        if (healthy) {
            co_return false;
        }
        co_await stop(pluginId);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
    }
    // Both are QPointers because a process that exits during a wait is deleted by its finished
    // handler, and Running goes with it.
    const QPointer<Running> running = launch(pluginId, record);
    QPointer<QProcess> process = _processes.value(pluginId);
    // Launch failure arrives asynchronously: wait for the outcome.
    const auto launchDeadline = std::chrono::steady_clock::now() + _timings.launch;
    // A Running that has vanished counts as an outcome too: the program started and ended between
    // two polls.
    auto outcomeKnown = [&running] { return !running || running->started || running->failedToStart; };
    while (!outcomeKnown() && std::chrono::steady_clock::now() < launchDeadline) {
        co_await QCoro::sleepFor(5ms);
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
    }
    // Reached when the launch failed, the process is already gone, or neither signal came before
    // the deadline.
    if (!running || !running->started) {
        const QString reason = process ? process->errorString() : QString();
        // Qt's words are English: the operator reads the kind of failure in Chinese.
        const QString shown = process && process->error() == QProcess::FailedToStart
                                  ? QStringLiteral("无法启动插件程序")
                              : process && process->error() == QProcess::Crashed ? QStringLiteral("插件程序异常退出")
                                                                                 : QStringLiteral("插件程序未就绪");
        // The entry is removed only if it still refers to this process.
        if (_processes.value(pluginId) == process) {
            _processes.remove(pluginId);
        }
        if (process) {
            // QProcess does not emit finished after a failed start, so the finished handler cannot
            // free the object and it is done here.
            process->kill();
            process->deleteLater();
        }
        qDebug() << "【能力中心】插件启动失败:" << pluginId << reason;
        throwPluginManagerError(QStringLiteral("插件启动失败: ") + shown);
    }
    const WorkstationPluginEntry entry = record.entry;
    const bool ready = co_await waitForHealth(entry);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    if (!ready) {
        // Taken out of the map before the stop is awaited, so the id is not listed as started
        // during the grace time.
        if (_processes.value(pluginId) == process) {
            _processes.remove(pluginId);
        }
        co_await stopProcess(process);
        throwPluginManagerError(QStringLiteral("插件启动后未通过健康检查"));
    }
    co_return true;
}

QCoro::Task<void> WorkstationPluginSupervisor::stop(QString pluginId)
{
    // take() clears the entry first, so the id counts as stopped while the process is still
    // ending. An unknown id gives a null pointer, which stopProcess() ignores.
    const QPointer<QProcess> process = _processes.take(pluginId);
    co_await stopProcess(process);
}

QCoro::Task<bool> WorkstationPluginSupervisor::waitForHealth(WorkstationPluginEntry entry)
{
    const std::shared_ptr<bool> alive = _alive;
    // Whole seconds from the entry; a value too large for the clock is taken as "very long".
    const qint64 seconds = std::min<qint64>(entry.startupTimeoutSeconds.value_or(0), 24 * 3600);
    // For example, 90 gives 90,000 ms, 100,000 is capped at 86,400 seconds, and no value gives the
    // default of 6000 ms. An explicit 0 is already due, so the result is false without a probe.
    const std::chrono::milliseconds timeout =
        entry.startupTimeoutSeconds ? std::chrono::milliseconds(seconds * 1000) : _timings.defaultStartup;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto poll = _timings.readinessPoll;
    // The deadline is tested only before a probe: one begun in time still counts if it succeeds
    // later.
    while (std::chrono::steady_clock::now() < deadline) {
        const bool healthy = co_await _probe(entry);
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
QCoro::Task<void> WorkstationPluginSupervisor::stopProcess(QPointer<QProcess> process)
{
    const std::shared_ptr<bool> alive = _alive;
    if (!process || process->state() == QProcess::NotRunning) {
        co_return;
    }
    // The child calls setsid(), so its pid is also the group's id and remains usable after the
    // leader has gone.
    const qint64 pid = process->processId();
    signalGroup(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + _timings.stopGrace;
    // Sleeping instead of blocking lets the event loop notice the exit. The pointer is tested
    // first each time because the finished handler may have deleted the process meanwhile.
    while (process && process->state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        co_await QCoro::sleepFor(20ms);
        if (!*alive) {
            co_return;
        }
    }
    // Returns without waiting for SIGKILL to take effect; the finished handler does the remaining
    // cleanup.
    if (groupAlive(pid)) {
        signalGroup(pid, SIGKILL);
    }
}

// Throws if the state folders or pipes cannot be made. A program that cannot be run shows up
// later, through the flags in the returned Running.
WorkstationPluginSupervisor::Running*
WorkstationPluginSupervisor::launch(const QString& pluginId, const InstalledWorkstationPluginRecord& record)
{
    const QString bundleRoot = record.installDir;
    const QString stateRoot = _folders.stateDir(pluginId);
    const WorkstationPluginEntry& entry = record.entry;
    const QString workingDirectory = WorkstationPluginFolders::resolveTemplatePath(
        entry.workingDirectory.value_or(bundleRoot), bundleRoot, stateRoot);
    _folders.ensureRoot();
    if (!safe_tree::makeDir(stateRoot, 0700) || !safe_tree::makeDir(stateRoot + QStringLiteral("/logs"), 0700)) {
        throw std::runtime_error("无法创建插件状态目录: " + stateRoot.toStdString());
    }
    // Later inserts win: the entry's own variables replace inherited ones and even the two
    // VANTORARM values set here.
    QProcessEnvironment environment = _environment.value_or(QProcessEnvironment::systemEnvironment());
    environment.insert(QStringLiteral("VANTORARM_PLUGIN_ID"), pluginId);
    environment.insert(QStringLiteral("VANTORARM_PLUGIN_STATE_DIR"), stateRoot);
    for (const auto& [name, value] : entry.environment) {
        environment.insert(name, WorkstationPluginFolders::resolveTemplatePath(value, bundleRoot, stateRoot));
    }
    QString program = WorkstationPluginFolders::resolveTemplatePath(entry.command, bundleRoot, stateRoot);
    // With working directory /opt/p, `bin/run` becomes /opt/p/bin/run and an absolute path stays.
    // A bare `python3` is searched on PATH and stays bare if not found.
    if (!program.contains(QLatin1Char('/'))) {
        // A bare name is looked up on the child's own search path, not on ours.
        const QStringList searchPath =
            environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        const QString found = QStandardPaths::findExecutable(program, searchPath);
        if (!found.isEmpty()) {
            program = found;
        }
    } else if (QDir::isRelativePath(program)) {
        program = QDir(workingDirectory).filePath(program);
    }
    QStringList args;
    for (const QString& arg : entry.args) {
        args << WorkstationPluginFolders::resolveTemplatePath(arg, bundleRoot, stateRoot);
    }
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(args);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingDirectory);
    // The handlers are connected before start(), so no signal of the launch can be missed.
    Running* running = attachLog(pluginId, process);
    // The output goes through pipes of our own, read at our pace (QProcess would read every
    // byte as soon as it arrives, however fast the plug-in writes).
    if (!running->out.create() || !running->err.create()) {
        // Also deletes Running, its child; the process is not in the map yet, so nothing else
        // refers to it.
        delete process;
        throw std::runtime_error("无法创建插件输出管道");
    }
    // With forwarded channels QProcess makes no output pipes of its own; the child modifier then
    // points stdout and stderr at ours.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Fetched as plain numbers beforehand, because the modifier runs between fork and exec, where
    // little more than bare system calls is allowed.
    const int out = running->out.childEnd();
    const int err = running->err.childEnd();
    // Its own process group, so a stop reaches whatever the plug-in spawned.
    process->setChildProcessModifier([out, err] {
        ::setsid();
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
    });
    process->start(QIODevice::ReadOnly);
    // The child has its copies after start(). If this process kept its own write ends open, the
    // pipes would never report end of file.
    running->out.closeChildEnd();
    running->err.closeChildEnd();
    _processes.insert(pluginId, process);
    return running;
}

WorkstationPluginSupervisor::Running* WorkstationPluginSupervisor::attachLog(const QString& pluginId, QProcess* process)
{
    PluginOutputPipe::Pace pace;
    pace.pause = _timings.outputPause;
    pace.chunkBytes = _limits.outputChunkBytes;
    auto* running = new Running(_folders.stateDir(pluginId) + QStringLiteral("/logs/runtime.log"), _limits.maxLogBytes,
                                {_limits.maxLogBytesPerSecond, {}}, pace);
    // Owned by the process and also the context of the connections below, so the handlers are
    // disconnected when it is destroyed.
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
        // Reading starts even if the log could not be opened; otherwise the plug-in would block
        // once a pipe filled up.
        running->out.startReading();
        running->err.startReading();
    });
    // Destroying the supervisor deletes its remaining processes, which can still emit finished
    // after `_processes` is gone. The QPointer is null by then, so the handler leaves the map
    // alone.
    const QPointer<WorkstationPluginSupervisor> self(this);
    connect(process, &QProcess::finished, running, [self, pluginId, running, process] {
        // The pipes are finished before the log is closed, so output they still hand over finds it
        // open.
        running->out.finish();
        running->err.finish();
        running->log.close();
        // After a stop and a new start the map may already hold a newer process under this id,
        // which must stay.
        if (self && self->_processes.value(pluginId) == process) {
            self->_processes.remove(pluginId);
        }
        // Deferred, because the process is still emitting the signal being handled; Running is
        // deleted along with it.
        process->deleteLater();
    });
    return running;
}
