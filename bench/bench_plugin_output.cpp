// What a plug-in writing without pause costs the station: the plug-in manager starts
// tools/fake_plugin writing numbered lines as fast as its pipe takes them, and this program
// measures its own CPU time (every thread: the UI loop and the workers) while the plug-in writes.
// Cases: "blocks" (lines in 64 KiB writes), "lines" (one write per line), "binary" (64 KiB writes
// without newlines, mostly invalid UTF-8) and the reference "quiet" (a plug-in that writes
// nothing). Prints the station's CPU in % of one core, the plug-in's, what the plug-in wrote a
// second, and how fast the newest line in the log advanced (lines dropped over the log's rate
// count too: they are numbered).
// Goal: a plug-in writing as fast as it can costs the release station <= 10 % of a core.
// Usage: bench_plugin_output [--host 127.0.0.127] [--port 18990] [--seconds 10] [--cases blocks,lines,binary]
#include "services/workstation_plugin_manager_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {
double cpuSecondsOfSelf()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Bytes the process has written so far (its write calls), or 0.
double bytesWrittenBy(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toDouble();
        }
    }
    return 0;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

void spin(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The number of the last whole "flood:" line in the log, or -1.
qint64 lastLineNumber(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        return -1;
    }
    file.seek(std::max<qint64>(0, file.size() - 4096));
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->startsWith("flood:") && it->size() > 17) {
            return it->mid(6, 10).toLongLong();
        }
    }
    return -1;
}

template <class T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        loop.quit();
    };
    auto runner = run();
    if (!result && !error) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

void await(QCoro::Task<void> task)
{
    bool done = false;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto runner = run();
    if (!done) {
        loop.exec();
    }
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"host", "Loopback address the plug-in answers on.", "address", "127.0.0.127"});
    parser.addOption({"port", "Port the plug-in answers on.", "port", "18990"});
    parser.addOption({"seconds", "Measured time per case.", "seconds", "10"});
    parser.addOption({"cases", "Cases to run (the reference always runs).", "list", "blocks,lines,binary"});
    parser.process(app);
    const QString host = parser.value("host");
    const QString port = parser.value("port");
    const auto measured = std::chrono::milliseconds(qint64(parser.value("seconds").toDouble() * 1000));

    std::printf("load average before: %s\n", loadAverage().constData());
    QStringList cases{"quiet"};
    cases += parser.value("cases").split(',', Qt::SkipEmptyParts);
    for (const QString& kind : cases) {
        QTemporaryDir dir;
        WorkstationPluginManagerService::Options options;
        options.rootDir = dir.filePath(".vantorarm");
        options.guiVersion = [] { return QStringLiteral("1.0.0"); };
        WorkstationPluginManagerService service(options);
        const QString package = dir.filePath("pkg");
        QDir().mkpath(package);
        Json args = Json::array({"--host", host.toStdString(), "--port", port.toStdString()});
        if (kind != "quiet") {
            args.push_back("--flood-forever");
            args.push_back(kind.toStdString());
        }
        const Json entry{{"command", QUILLMOOR_FAKE_PLUGIN},
                         {"args", args},
                         {"healthUrl", "http://" + host.toStdString() + ":" + port.toStdString() + "/health"}};
        QFile pluginJson(package + "/plugin.json");
        if (!pluginJson.open(QIODevice::WriteOnly)) {
            return 1;
        }
        pluginJson.write(QByteArray::fromStdString(Json{{"entry", entry}}.dump()));
        pluginJson.close();
        const Json manifest{{"pluginId", "bench"}, {"name", "Bench"}, {"version", "1.0.0"}, {"category", "native_helper"},
                            {"description", "d"},
                            {"platforms", {{hostPlatformName().toStdString(), {{"localDirectory", package.toStdString()},
                                                                                {"entry", entry}}}}}};
        try {
            await(service.installPlugin(WorkstationPluginManifest::fromJson(manifest)));
            await(service.startPlugin(QStringLiteral("bench")));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(kind), error.what());
            return 1;
        }
        const qint64 pid = service.processIdOf(QStringLiteral("bench"));
        const QString log = service.pluginStateDirPath(QStringLiteral("bench")) + QStringLiteral("/logs/runtime.log");
        spin(std::chrono::milliseconds(1000));  // past the start-up
        const double self0 = cpuSecondsOfSelf();
        const double plugin0 = cpuSecondsOf(pid);
        const double written0 = bytesWrittenBy(pid);
        const qint64 line0 = lastLineNumber(log);
        spin(measured);
        const double self1 = cpuSecondsOfSelf();
        const double plugin1 = cpuSecondsOf(pid);
        const double written1 = bytesWrittenBy(pid);
        const qint64 line1 = lastLineNumber(log);
        const double seconds = double(measured.count()) / 1000;
        await(service.stopPlugin(QStringLiteral("bench")));
        std::printf("%-7s station %6.1f %% of a core   plug-in %6.1f %%, wrote %7.1f MB/s   %10.0f lines/s in the log\n",
                    qPrintable(kind), (self1 - self0) / seconds * 100, (plugin1 - plugin0) / seconds * 100,
                    (written1 - written0) / seconds / 1e6, line0 < 0 || line1 < 0 ? 0.0 : double(line1 - line0) / seconds);
        std::fflush(stdout);
    }
    std::printf("load average after: %s\n", loadAverage().constData());
    return 0;
}
