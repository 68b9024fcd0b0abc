// A 500 MB firmware package through the station's client: download, verify and upload over
// loopback, with the fakes (package server and the arm's update service) in a child process.
// Prints MB/s per phase, the longest gap of the event loop and the growth of resident memory
// (goal: at most 32 MB). Usage: bench_firmware_transfer [--host 127.0.0.121] [--mb 500]
#include "services/firmware_ota_service.h"
#include "support/fake_http_server.h"
#include "support/fake_ota_service.h"
#include "utils/sha256.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
// Gives one numeric field of this process's status, with -1 for a file that will not open or a
// field that is missing. The caller passes the name with its colon.
qint64 residentKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            // For "VmRSS:   51200 kB" the cut leaves spaces, the trim leaves "51200 kB", and the
            // first word gives 51200.
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The child: serves the package and the arm's update service until its input closes.
int serve(const QHostAddress& host, const QString& packagePath)
{
    FakeHttpServer packages;
    FakeOtaService arm;
    FakeHttpServer::Reply reply;
    reply.filePath = packagePath;
    packages.route(QStringLiteral("/fw.tar.gz"), reply);
    // A failed start prints nothing, so the parent's wait for output ends without a port.
    if (!packages.start(host) || !arm.start(host)) {
        return 1;
    }
    // The parent reads this first line as the port. Its stdout is a pipe and therefore buffered,
    // so without the flush the number would stay here while both sides wait.
    std::printf("%d\n", int(packages.serverPort()));
    std::fflush(stdout);
    // The parent closes our input when it is done.
    QSocketNotifier input(0, QSocketNotifier::Read);
    // End of input also counts as readable, so closing the pipe is enough to end the loop; no
    // message is needed.
    QObject::connect(&input, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

// Runs the three phases in order on the event loop. The manifest and host are taken by value so
// that they live in the coroutine across its waits, while the service and status must outlive it.
// An exception from a phase leaves status as the caller set it.
QCoro::Task<void> run(FirmwareOtaService& service, FirmwareOtaManifest manifest, QString host, int* status)
{
    qint64 longestGapMs = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer loop;
    qint64 peakKb = 0;
    // Anything that blocks the event loop delays the next tick, so the longest time between ticks
    // shows the worst stall. Memory is sampled on the same ticks; a failed reading of -1 cannot
    // lower the peak.
    QObject::connect(&loop, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, gap.restart());
        peakKb = std::max(peakKb, residentKb("VmRSS:"));
    });
    loop.start(1);
    const qint64 startKb = residentKb("VmRSS:");
    const double mb = double(manifest.size) / (1024.0 * 1024.0);
    QElapsedTimer phase;
    phase.start();
    FirmwarePackage package = co_await service.downloadPackage(manifest);
    // Restart returns the milliseconds spent and begins the next phase: 2500 ms becomes 2.5 s,
    // which for 500 MB prints 200 MB/s.
    const double download = phase.restart() / 1000.0;
    const qint64 afterDownloadKb = peakKb;
    const QString path = package.filePath();
    co_await service.verifyPackage(manifest, path);
    const double verify = phase.restart() / 1000.0;
    // The peak is never reset between phases, so this figure includes the download's.
    const qint64 afterVerifyKb = peakKb;
    co_await service.uploadPackage(host, manifest, path, 8890);
    const double upload = phase.restart() / 1000.0;
    loop.stop();
    const double growthMb = double(peakKb - startKb) / 1024.0;
    std::printf("package        %.0f MB\n", mb);
    std::printf("download       %.1f MB/s\n", mb / download);
    std::printf("verify         %.1f MB/s\n", mb / verify);
    std::printf("upload         %.1f MB/s\n", mb / upload);
    std::printf("longest gap    %lld ms\n", static_cast<long long>(longestGapMs));
    // Growth from 81920 to 102400 kB prints 20.0 MB and gives status 0.
    std::printf("RSS growth     %.1f MB (goal <= 32); peak after download %.1f, verify %.1f MB\n", growthMb,
                double(afterDownloadKb - startKb) / 1024.0, double(afterVerifyKb - startKb) / 1024.0);
    *status = growthMb <= 32.0 ? 0 : 1;
}
}  // namespace

// Exits with 0 when growth stays within the limit, 1 on a failure or too much growth, and 2 for an
// address that is not loopback.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Loopback address."), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.121"));
    QCommandLineOption size(QStringLiteral("mb"), QStringLiteral("Package size in MB."), QStringLiteral("mb"),
                            QStringLiteral("500"));
    QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("Child: serve this file."),
                                   QStringLiteral("path"));
    parser.addOptions({host, size, serveOption});
    parser.process(app);
    const QHostAddress address(parser.value(host));
    if (!address.isLoopback()) {
        return 2;
    }
    // The same program plays both roles; the child must branch off before a package is generated.
    if (parser.isSet(serveOption)) {
        return serve(address, parser.value(serveOption));
    }

    QTemporaryDir dir;
    const QString packagePath = dir.filePath(QStringLiteral("package.bin"));
    // The shift turns MB into bytes, 500 into 524288000, a whole number of the 1 MB blocks written
    // below.
    const qint64 bytes = parser.value(size).toLongLong() << 20;
    Sha256 digest;
    {
        // The inner scope closes the file, flushing it before the child can serve it.
        QFile file(packagePath);
        if (!file.open(QIODevice::WriteOnly)) {
            return 1;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < bytes; written += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 8) {
                block[i] = char(written >> 20) ^ char(i);
            }
            file.write(block);
            // The digest takes the very block that was written, so the manifest's hash follows the
            // file's content.
            digest.addData(block);
        }
    }
    QProcess child;
    // Only stderr is passed through; stdout stays on the pipe, where the port is read.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--host"), address.toString(), QStringLiteral("--serve"), packagePath});
    if (!child.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the fakes did not start\n");
        return 1;
    }
    const int port = child.readLine().trimmed().toInt();

    FirmwareOtaService::Options options;
    options.temporaryRoot = dir.path();
    FirmwareOtaService service(options);
    FirmwareOtaManifest manifest;
    manifest.targetVersion = QStringLiteral("9.9.9");
    manifest.arch = QStringLiteral("arm64");
    manifest.sha256 = digest.hexResult();
    manifest.size = bytes;
    manifest.url = QUrl(QStringLiteral("http://%1:%2/fw.tar.gz").arg(address.toString()).arg(port));
    manifest.minBootstrapVersion = QStringLiteral("1.0.0");
    // Stays 1 unless the run reaches its end within the memory goal.
    int status = 1;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            co_await run(service, manifest, address.toString(), &status);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
        }
        QCoreApplication::quit();
    }();
    app.exec();
    // This ends the child's event loop. A child still running later is killed by the QProcess
    // destructor, which runs before the older temporary directory is removed.
    child.closeWriteChannel();
    child.waitForFinished(5000);
    return status;
}
