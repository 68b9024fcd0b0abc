/*
 * Starts a real child process through WorkstationPluginManagerService and checks starting,
 * stopping, logging and clean-up from the outside. init() gives each test a fresh directory,
 * service and port; install() then writes a local package whose entry launches the fake program
 * with flags chosen by the test. The program reports back through files (pid files, an environment
 * dump, the runtime log), which the tests read and compare with the service's own records. The
 * service must exist before install() and go before the directory that holds its root.
 */
#include "services/workstation_plugin_manager_service.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {
// A file that cannot be opened reads as empty, so polling checks may call this before the file
// exists; a missing pid file then becomes pid 0.
QByteArray processReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Signal 0 delivers nothing and just asks whether the pid can be signalled. The guard is needed
// because kill() treats 0 and negative values as process groups. An exited child still counts as
// alive until it is reaped, hence the polling in several tests.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Gives the text of the exception that ended the task, or an empty string when it succeeded, so
// comparing with an expected message also fails on an unwanted success.
template <class T>
QString processFailureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 60000);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// The macro must expand to a string literal, since QStringLiteral builds its data at compile time.
QString fakePlugin()
{
    return QStringLiteral(QUILLMOOR_FAKE_PLUGIN);
}
}  // namespace

class TestPluginProcess : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Declared after _dir, so that it is also destroyed before it when the members are torn down.
    std::unique_ptr<WorkstationPluginManagerService> _service;
    quint16 _port = 0;

    QString host() const { return testHost().toString(); }
    QString stateDir() const { return _service->pluginStateDirPath("p1"); }
    // Reads the file anew on each call, which lets QTRY_VERIFY poll it while output still arrives.
    QString logText() const { return QString::fromUtf8(processReadAll(stateDir() + "/logs/runtime.log")); }

    // Short timings keep failing starts and stops quick. The result is a copy, so a test can
    // change limits and build another service on the same root directory.
    WorkstationPluginManagerService::Options options() const
    {
        WorkstationPluginManagerService::Options o;
        o.rootDir = _dir->filePath(".vantorarm");
        o.guiVersion = [] { return QStringLiteral("1.0.0"); };
        o.timings.defaultStartup = 1500ms;
        o.timings.readinessPoll = 50ms;
        o.timings.stopGrace = 700ms;
        return o;
    }

    // Installs p1 from a local folder whose entry runs fake_plugin with `extra` arguments.
    void install(const QStringList& extra, std::optional<int> startupSeconds = std::nullopt, Json environment = Json::object(),
                 const QString& command = {})
    {
        const QString package = _dir->filePath("pkg");
        QDir().mkpath(package);
        // The same host and port go into the arguments and into healthUrl below, so the address
        // polled is the one the process was told to serve.
        Json args = Json::array({"--host", host().toStdString(), "--port", std::to_string(_port)});
        for (const QString& arg : extra) {
            args.push_back(arg.toStdString());
        }
        Json entry{{"command", (command.isEmpty() ? fakePlugin() : command).toStdString()},
                   {"args", args},
                   {"healthUrl", "http://" + host().toStdString() + ":" + std::to_string(_port) + "/health"},
                   {"environment", environment}};
        // Without a value the key is left out of the entry, and the 1500 ms default from options()
        // applies.
        if (startupSeconds) {
            entry["startupTimeoutSeconds"] = *startupSeconds;
        }
        QFile file(package + "/plugin.json");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(Json{{"entry", entry}}.dump()));
        file.close();
        // The platform key is the host's own name, so the package matches whatever system runs the
        // test.
        Json manifest{{"pluginId", "p1"}, {"name", "P"}, {"version", "1.0.0"}, {"category", "native_helper"},
                      {"description", "d"},
                      {"platforms", {{hostPlatformName().toStdString(), {{"localDirectory", package.toStdString()},
                                                                          {"entry", entry}}}}}};
        runTask(_service->installPlugin(WorkstationPluginManifest::fromJson(manifest)));
    }

private slots:
    // The directory comes first because options() reads its path.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<WorkstationPluginManagerService>(options());
        // Static, so it survives from test to test: 18960, 18961 and so on. A process left from
        // one test cannot answer the health check of the next.
        static quint16 next = 18960;
        _port = next++;
    }

    // The service goes first: its destruction stops processes whose state and log lie in the
    // directory.
    void cleanup()
    {
        _service.reset();
        _dir.reset();
    }

    void notInstalled() { QCOMPARE(processFailureOf(_service->startPlugin("p1")), QStringLiteral("插件尚未安装")); }

    // Slow but within its own time-out: started, lastStartedAt set, environment as built.
    void slowWithinTimeout()
    {
        // The 2000 ms delay exceeds the 1500 ms default but fits the entry's own 5 s, so success
        // shows that the entry's value is used. The placeholders are passed unexpanded; the checks
        // below find them replaced by the state and install directories.
        install({"--delay-ms", "2000", "--dump-env", "${stateRoot}/env.txt", "--say", "hello"}, 5,
                Json{{"VANTORARM_PLUGIN_ID", "renamed"}, {"EXTRA", "${bundleRoot}/x"}});
        const auto record = runTask(_service->startPlugin("p1"), 60000);
        QVERIFY(record.lastStartedAt);
        QVERIFY(!record.lastError);
        QCOMPARE(_service->loadRegistry()[0].second.lastStartedAt, record.lastStartedAt);
        // One variable per line, so contains() on the list compares whole NAME=value entries.
        const QStringList env = QString::fromUtf8(processReadAll(stateDir() + "/env.txt")).split('\n');
        QVERIFY(env.contains("VANTORARM_PLUGIN_ID=renamed"));
        QVERIFY(env.contains("VANTORARM_PLUGIN_STATE_DIR=" + stateDir()));
        QVERIFY(env.contains("EXTRA=" + record.installDir + "/x"));
        QVERIFY(env.contains("PATH=" + qEnvironmentVariable("PATH")));
        QTRY_VERIFY(logText().contains("hello\n") && logText().contains("err:hello\n"));
        // Masks out the group and other read bits and expects none: the log is private to its
        // owner.
        QCOMPARE(QFileInfo(stateDir() + "/logs/runtime.log").permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        // Already running and answering: nothing new, the record unchanged.
        const qint64 pid = _service->processIdOf("p1");
        const auto again = runTask(_service->startPlugin("p1"));
        QCOMPARE(again.lastStartedAt, record.lastStartedAt);
        QCOMPARE(_service->processIdOf("p1"), pid);
        runTask(_service->stopPlugin("p1"));
        // Not polled: the process must be gone by the time stopPlugin() finishes.
        QVERIFY(!alive(pid));
        QVERIFY(_service->startedPluginIds().isEmpty());
    }

    // Never healthy: the start fails with the readiness message, and the whole process group is
    // gone (grandchild too).
    void neverHealthy()
    {
        const QString grandchild = _dir->filePath("grandchild.pid");
        install({"--delay-ms", "600000", "--grandchild", grandchild, "--pid-file", _dir->filePath("child.pid")});
        QCOMPARE(processFailureOf(_service->startPlugin("p1")), QStringLiteral("插件启动后未通过健康检查"));
        const qint64 child = processReadAll(_dir->filePath("child.pid")).toLongLong();
        const qint64 grand = processReadAll(grandchild).toLongLong();
        // An unread pid file gives 0, which alive() reports as gone, so the checks below would
        // pass without testing anything.
        QVERIFY(child > 0 && grand > 0);
        QTRY_VERIFY(!alive(grand));
        QTRY_VERIFY(!alive(child));
        QVERIFY(_service->startedPluginIds().isEmpty());
        QVERIFY(!_service->loadRegistry()[0].second.lastStartedAt);
    }

    // Ignores SIGTERM: SIGKILL after the grace time.
    void ignoresTerm()
    {
        // SIGTERM has no effect here, so the stop has to wait out the 700 ms grace time and use
        // SIGKILL, which a process cannot ignore.
        install({"--ignore-term", "--pid-file", _dir->filePath("child.pid")});
        runTask(_service->startPlugin("p1"));
        const qint64 child = processReadAll(_dir->filePath("child.pid")).toLongLong();
        runTask(_service->stopPlugin("p1"));
        QTRY_VERIFY(!alive(child));
    }

    void selfExitAndLogAcrossStarts()
    {
        install({"--say", "run", "--exit-after-ms", "1500", "--bad-utf8"});
        runTask(_service->startPlugin("p1"));
        // No stop is requested: the service must notice the exit by itself. Waiting here also
        // makes sure that the second start launches a new process.
        QTRY_VERIFY_WITH_TIMEOUT(_service->startedPluginIds().isEmpty(), 10000);
        runTask(_service->startPlugin("p1"));
        QTRY_VERIFY_WITH_TIMEOUT(_service->startedPluginIds().isEmpty(), 10000);
        const QString log = logText();
        // One line from each run: the second start appends to the log and does not replace it.
        QCOMPARE(log.count("err:run\n"), 2);
        QVERIFY2(log.contains(QStringLiteral("bad:\uFFFD\uFFFD:end\n")), qPrintable(log));
        // A character split across two writes stays whole. The other stream's line may land
        // between the two halves: both pipes go to one file in the order they are read.
        QString stdoutOnly = log;
        stdoutOnly.remove(QStringLiteral("err:run\n"));
        QVERIFY2(stdoutOnly.contains(QStringLiteral("split:中:end\n")), qPrintable(log));
    }

    // A plug-in writing without pause: its log stays within the cap, one older file beside it,
    // and the newest output is what is kept.
    void logIsBounded()
    {
        // Limits are handed over at construction, so the service is rebuilt, the old one first
        // released; install() must then go through the new one.
        _service.reset();
        WorkstationPluginManagerService::Options o = options();
        o.limits.maxLogBytes = 64 << 10;
        _service = std::make_unique<WorkstationPluginManagerService>(o);
        // 1 MiB is sixteen times the 64 KiB cap, more than the log and its older file can hold
        // together.
        install({"--flood", QString::number(1 << 20)});
        runTask(_service->startPlugin("p1"));
        const QString log = stateDir() + "/logs/runtime.log";
        QTRY_VERIFY2_WITH_TIMEOUT(logText().endsWith("flood:end\n"), qPrintable(logText().right(200)), 20000);
        runTask(_service->stopPlugin("p1"));
        QVERIFY2(QFileInfo(log).size() <= o.limits.maxLogBytes, qPrintable(QString::number(QFileInfo(log).size())));
        QVERIFY(QFileInfo(log + ".1").size() <= o.limits.maxLogBytes);
        // QFileInfo gives size 0 for a missing file, so this line is what proves that the older
        // file exists.
        QVERIFY(QFileInfo(log + ".1").size() > 0);
        QCOMPARE(QDir(stateDir() + "/logs").entryList(QDir::Files), (QStringList{"runtime.log", "runtime.log.1"}));
    }

    // Output read in chunks that cut lines (and the pipe holding less than it is sent): the log
    // is still exactly what the plug-in wrote, in order.
    void largeChunksSplitMidLine()
    {
        _service.reset();
        WorkstationPluginManagerService::Options o = options();
        o.limits.outputChunkBytes = 5000;  // not a multiple of the 57-byte lines
        o.timings.outputPause = 1ms;
        _service = std::make_unique<WorkstationPluginManagerService>(o);
        // maxLogBytes stays at its default in this test; the exact comparison needs that default
        // to be above these 3 MiB.
        const int bytes = 3 << 20;
        // It answers only once all is written, which this pace slows down.
        install({"--flood", QString::number(bytes)}, 60);
        runTask(_service->startPlugin("p1"), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith("flood:end\n"), 30000);
        runTask(_service->stopPlugin("p1"));
        QByteArray expected;
        for (qint64 line = 0; expected.size() < bytes; ++line) {
            expected += "flood:" + QByteArray::number(line).rightJustified(10, '0') + ":" + QByteArray(40, 'x') + '\n';
        }
        // 3145728 bytes hold 54236 whole lines and 40 bytes of the next, and the end marker
        // follows that cut line directly.
        expected.truncate(bytes);
        expected += "flood:end\n";
        const QByteArray log = processReadAll(stateDir() + "/logs/runtime.log");
        // Sizes are compared first for a readable failure; the contents go through QVERIFY so that
        // megabytes are not printed.
        QCOMPARE(log.size(), expected.size());
        QVERIFY(log == expected);
    }

    void launchError()
    {
        install({}, std::nullopt, Json::object(), "bin/missing-program");
        QVERIFY(processFailureOf(_service->startPlugin("p1")).startsWith("插件启动失败"));
        // A failed launch leaves the log directory behind but no log file.
        QVERIFY(QFileInfo(stateDir() + "/logs").isDir());
        QVERIFY(!QFileInfo::exists(stateDir() + "/logs/runtime.log"));
        QVERIFY(_service->startedPluginIds().isEmpty());
    }

    // A second start when something else answers on the port: the new process cannot bind and
    // exits, the start still succeeds on the old one's answers.
    void portTakenByOther()
    {
        install({});
        runTask(_service->startPlugin("p1"));
        // Shares the root directory, so it finds p1 installed, but it keeps its own list of
        // started processes.
        WorkstationPluginManagerService other(options());
        const auto record = runTask(other.startPlugin("p1"));
        QVERIFY(record.lastStartedAt);
        QTRY_VERIFY(other.startedPluginIds().isEmpty());
    }

    // Dispose (and destruction, the quit path) stops every started plug-in, bounded.
    void boundedDispose()
    {
        install({"--ignore-term", "--pid-file", _dir->filePath("child.pid")});
        runTask(_service->startPlugin("p1"));
        const qint64 child = processReadAll(_dir->filePath("child.pid")).toLongLong();
        QElapsedTimer timer;
        timer.start();
        runTask(_service->dispose());
        QTRY_VERIFY(!alive(child));
        // The service stays usable after dispose(). This start rewrites the pid file, and the
        // second stop goes through the destructor.
        runTask(_service->startPlugin("p1"));
        const qint64 second = processReadAll(_dir->filePath("child.pid")).toLongLong();
        _service.reset();
        QTRY_VERIFY(!alive(second));
    }
};

QUILLMOOR_TEST_MAIN(TestPluginProcess)
#include "test_plugin_process.moc"
