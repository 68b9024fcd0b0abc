// Installing a plug-in package of about 200 MB (tar.gz, 5,000 files) through the plug-in
// manager, from an HTTPS server in a child process. Prints the whole install's time, the
// longest gap of the event loop and the growth of resident memory against the archive's size;
// then, on the same bytes, the digest + extraction the manager runs on its worker against
// libarchive alone reading the archive (nothing written), measured in the same run.
// Goals: digest + extract <= 3 s, RSS growth <= 2.2x the archive, UI-loop stall <= 50 ms.
// Usage: bench_plugin_install [--host 127.0.0.125] [--files 5000] [--mb 200]
#include "services/workstation_plugin_manager_service.h"
#include "support/fake_http_server.h"
#include "utils/plugin_archive.h"
#include "utils/sha256.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace {
// Returns the number that follows `field` in /proc/self/status, which the kernel gives in kB: from
// "VmRSS:   51200 kB" the call with "VmRSS:" yields 51200. The field name must carry its colon, as
// the match is on the start of the line. The result is -1 when the file cannot be opened or has no
// such line.
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
void resetPeakResident()
{
    // When this file cannot be opened nothing is reset, and a later VmHWM still holds any higher
    // peak from before, such as one reached while the package was built.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// A package as a plug-in would ship it: plugin.json at the top, then `files` files of equal
// size in 50 folders, with content that does not compress (so the archive is about `bytes`).
bool writePackage(const QString& path, int files, qint64 bytes)
{
    archive* a = archive_write_new();
    // libarchive wants the format, the filter and their options set before the archive is opened
    // for writing.
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_set_options(a, "gzip:compression-level=1");
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    auto add = [a](const QByteArray& name, const QByteArray& content, int mode) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, mode);
        // The tar header carries the size, so it has to be set before the header is written; the
        // data that follows fills exactly that many bytes.
        archive_entry_set_size(entry, content.size());
        archive_write_header(a, entry);
        archive_write_data(a, content.constData(), size_t(content.size()));
        archive_entry_free(entry);
    };
    add("plugin.json",
        R"({"pluginId": "bench", "entry": {"command": "bin/run", "healthUrl": "http://127.0.0.1:1/health"}})", 0644);
    add("bin/run", "#!/bin/sh\n", 0755);
    // One buffer serves all files. With the defaults it holds 209715200 / 5000 = 41943 bytes, the
    // division rounding down. The caller has to make sure that `files` is not zero.
    QByteArray content(int(bytes / files), Qt::Uninitialized);
    // The state must not start at zero, because the shifts and XORs below would then give zeros
    // for ever. It runs on from one file to the next, so the files differ from each other.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < files; ++i) {
        auto* words = reinterpret_cast<quint64*>(content.data());
        for (qsizetype w = 0; w < content.size() / 8; ++w) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[w] = state;
        }
        // The remainder spreads the files evenly: file 123 goes to data/23/file-123.bin.
        add(QStringLiteral("data/%1/file-%2.bin").arg(i % 50).arg(i).toUtf8(), content, 0644);
    }
    // Closing writes out what is still buffered and the end of the archive, so success is known
    // only now. The handle is freed whatever the outcome.
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

// The child: serves the package over TLS until its input closes. Writes the certificate to
// `certificatePath` and prints the port.
int serve(const QHostAddress& host, const QString& packagePath, const QString& certificatePath)
{
    FakeHttpServer server;
    FakeHttpServer::Reply reply;
    reply.filePath = packagePath;
    reply.contentType = "application/gzip";
    // The path has to match the one main() puts into the package's URL.
    server.route(QStringLiteral("/bench-1.0.0.tar.gz"), reply);
    if (!server.startTls(host)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    QFile certificate(certificatePath);
    if (!certificate.open(QIODevice::WriteOnly) || certificate.write(server.certificate().toPem()) < 0) {
        return 1;
    }
    // The certificate is complete on disk before the port is printed: the parent opens the file as
    // soon as it has read the port.
    certificate.close();
    std::printf("%d\n", int(server.serverPort()));
    // Standard output is a pipe here and so fully buffered. Without the flush the port would stay
    // in this process while the parent waits for it.
    std::fflush(stdout);
    // End of input also makes the descriptor readable, so the loop ends when the parent closes its
    // end of the pipe, and also when the parent dies.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

// Parses a manifest whose only platform is this host, with a local directory as its package, then
// turns that package into a download by dropping the directory and setting the URL and digest.
WorkstationPluginManifest manifestFor(const QUrl& url, const QString& sha256)
{
    const Json entry{{"command", "bin/run"}, {"healthUrl", "http://127.0.0.1:1/health"}};
    const Json json{{"pluginId", "bench"},
                    {"name", "Bench"},
                    {"version", "1.0.0"},
                    {"category", "native_helper"},
                    {"description", "d"},
                    {"minGuiVersion", "1.0.0"},
                    {"platforms", {{hostPlatformName().toStdString(), {{"localDirectory", "/unused"}, {"entry", entry}}}}}};
    WorkstationPluginManifest manifest = WorkstationPluginManifest::fromJson(json);
    // A reference into `manifest`, so the changes below are in the object returned.
    WorkstationPluginPackageInfo& package = *manifest.platforms.front().second.defaultPackage;
    package.localDirectory.reset();
    package.url = url;
    package.sha256 = sha256;
    return manifest;
}

// libarchive alone: every entry's data read into a scratch buffer, nothing written.
qint64 readOnly(const QByteArray& bytes)
{
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    qint64 total = 0;
    if (archive_read_open_memory(a, bytes.constData(), size_t(bytes.size())) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        std::vector<char> buffer(1 << 16);
        // Ends at the end of the archive and at any other status than ARCHIVE_OK, so a damaged
        // archive gives a smaller total instead of an error.
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            la_ssize_t n = 0;
            // Zero marks the end of this entry and a negative value an error; both lead on to the
            // next header.
            while ((n = archive_read_data(a, buffer.data(), buffer.size())) > 0) {
                total += n;
            }
        }
    }
    archive_read_free(a);
    return total;
}

// Wall-clock time, not CPU time. `work` hands back any result of its own through what it captures.
double secondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}
}  // namespace

// One program plays both roles: started plainly it builds the package, starts itself again with
// --serve as the server, and measures; the child returns early from serve().
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Loopback address."), QStringLiteral("ip"),
                                  QStringLiteral("127.0.0.125"));
    QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Files in the package."), QStringLiteral("n"),
                                   QStringLiteral("5000"));
    QCommandLineOption sizeOption(QStringLiteral("mb"), QStringLiteral("Package size in MB."), QStringLiteral("mb"),
                                  QStringLiteral("200"));
    QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("Child: serve this file."), QStringLiteral("path"));
    QCommandLineOption certificateOption(QStringLiteral("certificate"), QStringLiteral("Child: write the certificate here."),
                                         QStringLiteral("path"));
    parser.addOptions({hostOption, filesOption, sizeOption, serveOption, certificateOption});
    parser.process(app);
    const QHostAddress host(parser.value(hostOption));
    // Checked for both roles, before anything listens or is written. A host name is refused too,
    // since QHostAddress takes only literal addresses.
    if (!host.isLoopback()) {
        return 2;
    }
    if (parser.isSet(serveOption)) {
        return serve(host, parser.value(serveOption), parser.value(certificateOption));
    }

    QTemporaryDir dir;
    const QString packagePath = dir.filePath(QStringLiteral("bench-1.0.0.tar.gz"));
    const QString certificatePath = dir.filePath(QStringLiteral("server.pem"));
    const int files = parser.value(filesOption).toInt();
    // The test for `files` comes first because writePackage() divides by it; text that is no
    // number becomes 0 and stops here as well. The shift turns MB into bytes: 200 becomes
    // 209715200.
    if (files < 1 || !writePackage(packagePath, files, parser.value(sizeOption).toLongLong() << 20)) {
        std::fprintf(stderr, "cannot write the package\n");
        return 1;
    }
    const qint64 archiveBytes = QFileInfo(packagePath).size();
    QString sha256;
    {
        Sha256 digest;
        QFile file(packagePath);
        if (!file.open(QIODevice::ReadOnly)) {
            return 1;
        }
        // Read in pieces of 1 MiB, so the archive is not held whole in this process before its
        // resident memory is measured.
        while (!file.atEnd()) {
            digest.addData(file.read(1 << 20));
        }
        sha256 = digest.hexResult();
    }

    QProcess child;
    // The child's error text goes straight to this program's own stderr, which leaves its standard
    // output with nothing but the port line.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--host"), host.toString(), QStringLiteral("--serve"), packagePath,
                 QStringLiteral("--certificate"), certificatePath});
    // Waits for the port line, which the child prints only once it is listening. This also fails
    // when the child exits without printing.
    if (!child.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = child.readLine().trimmed().toInt();
    QFile pem(certificatePath);
    if (!pem.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem.readAll());

    WorkstationPluginManagerService::Options options;
    // The service's files lie inside the temporary directory. `dir` is declared before the
    // service, so it is destroyed, and its contents removed, after it.
    options.rootDir = dir.filePath(QStringLiteral("home/.vantorarm"));
    // The same version as the manifest's minGuiVersion.
    options.guiVersion = [] { return QStringLiteral("1.0.0"); };
    options.extraCaCertificates = certificates;
    WorkstationPluginManagerService service(options);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host.toString());
    url.setPort(port);
    url.setPath(QStringLiteral("/bench-1.0.0.tar.gz"));
    const WorkstationPluginManifest manifest = manifestFor(url, sha256);

    // The whole install, with the event loop watched every millisecond.
    qint64 longestGapMs = 0;
    QElapsedTimer gap;
    QTimer loop;
    // restart() returns the milliseconds since the previous tick and starts the next gap. A
    // handler that holds the loop for 30 ms delays the next tick, and so shows up as a gap of
    // about 30.
    QObject::connect(&loop, &QTimer::timeout, [&] { longestGapMs = std::max(longestGapMs, gap.restart()); });
    // The baseline is the resident size just before the install; the peak counter is then lowered
    // to about the same level, so the difference read afterwards belongs to the install.
    const qint64 startKb = statusKb("VmRSS:");
    resetPeakResident();
    QString failure;
    QElapsedTimer install;
    install.start();
    gap.start();
    loop.start(1);
    auto task = [&]() -> QCoro::Task<void> {
        try {
            co_await service.installPlugin(manifest);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        QCoreApplication::quit();
    }();
    app.exec();
    loop.stop();
    const double installSeconds = install.nsecsElapsed() / 1e9;
    // Has to be read before the archive is loaded whole further down, which would raise the peak
    // by the archive's size.
    const qint64 peakKb = statusKb("VmHWM:");
    // Closing the pipe is the child's signal to quit. It comes before the check for failure, so
    // the server is stopped after a failed install too.
    child.closeWriteChannel();
    child.waitForFinished(5000);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "install failed: %s\n", qPrintable(failure));
        return 1;
    }
    const double archiveMb = double(archiveBytes) / (1 << 20);
    // From kB to MB: a growth of 409600 kB is 400 MB, or 2.00x for an archive of 200 MB.
    const double growthMb = double(peakKb - startKb) / 1024.0;

    // The worker's part on the same bytes, and libarchive alone as the reference.
    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly)) {
        return 1;
    }
    // The three measurements below work on these bytes in memory, so none of them includes reading
    // the archive from disk.
    const QByteArray bytes = package.readAll();
    QDir(dir.path()).mkdir(QStringLiteral("extract"));
    const QString extractDir = dir.filePath(QStringLiteral("extract"));
    plugin_archive::Result result;
    const double digestSeconds = secondsOf([&] { (void)sha256Hex(bytes); });
    const double extractSeconds =
        secondsOf([&] { result = plugin_archive::extract(bytes, plugin_archive::Kind::tarGz, extractDir); });
    qint64 decoded = 0;
    const double referenceSeconds = secondsOf([&] { decoded = readOnly(bytes); });

    // The two extra files are plugin.json and bin/run, so the default package holds 5002.
    std::printf("package              %.1f MB, %d files (+2), tar.gz\n", archiveMb, files);
    std::printf("install (HTTPS)      %.2f s\n", installSeconds);
    std::printf("longest loop gap     %lld ms (goal <= 50)\n", static_cast<long long>(longestGapMs));
    std::printf("RSS growth           %.1f MB = %.2fx the archive (goal <= 2.2x)\n", growthMb, growthMb / archiveMb);
    std::printf("digest               %.2f s\n", digestSeconds);
    std::printf("extract              %.2f s (%lld entries%s)\n", extractSeconds, static_cast<long long>(result.entries),
                result.outcome == plugin_archive::Result::Outcome::ok ? "" : ", FAILED");
    std::printf("libarchive alone     %.2f s (%.0f MB decoded, nothing written)\n", referenceSeconds,
                double(decoded) / (1 << 20));
    // For example, a digest of 0.4 s and an extraction of 1.6 s against 0.8 s for libarchive give
    // a ratio of 2.50 and 2.00 s in total, which meets the goal. A missed goal is only printed and
    // does not change the exit status.
    std::printf("ratio digest + extract / libarchive alone: %.2f; digest + extract %.2f s (goal <= 3 s): %s\n",
                (digestSeconds + extractSeconds) / referenceSeconds, digestSeconds + extractSeconds,
                digestSeconds + extractSeconds <= 3.0 ? "met" : "not met");
    return 0;
}
