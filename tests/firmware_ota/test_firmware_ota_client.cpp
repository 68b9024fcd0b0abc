/*
 * Checks the OTA service call by call, without a page: reading the manifest, talking to the arm,
 * and moving the package down and up. A fake TLS server and a fake arm are started once and
 * shared; most tests queue one reply, make one call and compare the text of the error it throws.
 * Queued replies and stream settings outlive a test unless used up or put back, so each test has
 * to leave the fakes as it found them. After every row the temporary root must be empty, which
 * makes each test a check for leftover downloads too.
 */
#include "services/firmware_ota_service.h"
#include "support/fake_http_server.h"
#include "support/fake_ota_service.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/sha256.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtMath>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString manifestPath = QStringLiteral("/hardware-ota/current/manifest.json");
const QString packagePath = QStringLiteral("/fw.tar.gz");

// A file of `size` bytes that are not all alike, so a shifted byte changes the digest.
QString writePackage(const QString& path, qint64 size)
{
    // Writes the file in parts of up to 1 MiB and digests the same parts, so even 48 MiB needs
    // only one block in memory. A size of 3 MiB + 17 gives three full parts and one of 17 bytes.
    // If the file cannot be opened, the result is an empty string.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) {
        // The term i / 251 breaks the 256-byte cycle that i * 131 alone would have: byte 0 is 0,
        // while byte 256 is 1.
        block[i] = char((i * 131 + i / 251) & 0xff);
    }
    Sha256 digest;
    for (qint64 written = 0; written < size;) {
        const QByteArray part = block.left(std::min<qint64>(block.size(), size - written));
        file.write(part);
        digest.addData(part);
        written += part.size();
    }
    return digest.hexResult();
}

// Turns a task's outcome into text, so that tables can hold success and failure in one column.
// Only UserFacingError is caught; another exception type goes on to the caller. The result of a
// task that passes is thrown away.
template <class Task>
QString failureOf(Task task)
{
    try {
        runTask(std::move(task));
    } catch (const UserFacingError& error) {
        return error.message();
    }
    return QStringLiteral("<passed>");
}
}  // namespace

class TestFirmwareOtaClient : public QObject {
    Q_OBJECT

    FakeHttpServer _cdn;  // TLS: the maker's update server and the package
    FakeOtaService _arm;
    QTemporaryDir _files;
    QTemporaryDir _tempRoot;
    QString _host;

    // Built anew for each test, so a test can change its copy freely. It reads the server's
    // address and certificate, so the server has to be started first, which initTestCase sees to.
    FirmwareOtaService::Options options()
    {
        FirmwareOtaService::Options o;
        o.manifestUri = _cdn.url(manifestPath);
        o.extraCaCertificates = {_cdn.certificate()};
        o.temporaryRoot = _tempRoot.path();
        // Short for the rows that wait them out, with room for a loaded sanitizer build in the rest.
        o.timings.request = testwait::scaled(1500ms);
        o.timings.downloadHead = testwait::scaled(1500ms);
        o.timings.downloadInactivity = testwait::scaled(400ms);
        o.timings.uploadInactivity = testwait::scaled(400ms);
        o.timings.uploadReply = testwait::scaled(1500ms);
        return o;
    }

    // Builds the manifest by hand, past the reader of fetchManifest. Tests can thus pass values no
    // real manifest would have, such as a one-byte size or a version full of path separators.
    FirmwareOtaManifest manifest(const QString& sha, qint64 size, const QString& version = QStringLiteral("1.2.0"))
    {
        FirmwareOtaManifest m;
        m.targetVersion = version;
        m.arch = QStringLiteral("arm64");
        m.sha256 = sha;
        m.size = size;
        m.url = _cdn.url(packagePath);
        m.minBootstrapVersion = QStringLiteral("1.0.0");
        return m;
    }

    // Hidden entries count as well, so a leftover with a leading dot is not missed.
    QStringList leftovers() const { return QDir(_tempRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        QVERIFY2(_cdn.startTls(testHost()), qPrintable(_cdn.errorText()));
        QVERIFY(_arm.start(testHost()));
        _host = testHost().toString();
    }

    // The arm is shared by all tests, so refusals scripted earlier are dropped before each row.
    void init() { _arm.script().refusals.clear(); }

    // Runs after every data row, not just after every test, so a leftover is reported against the
    // row that made it.
    void cleanup() { QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(", "))); }

    void manifestFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The enum travels as an int, since a column needs a type known to Qt's meta-type system;
        // the test casts it back.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("message");
        const int reply = int(FakeHttpServer::Behaviour::reply);
        QTest::newRow("404") << 404 << QByteArray("{}") << reply << "拉取 OTA manifest 失败：HTTP 404";
        // Not every 2xx counts as success: 201 is refused like an error, while the 200 rows get as
        // far as their body.
        QTest::newRow("201") << 201 << QByteArray("{}") << reply << "拉取 OTA manifest 失败：HTTP 201";
        QTest::newRow("array") << 200 << QByteArray("[1]") << reply << "OTA manifest 格式错误";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << reply << "响应不是有效的 JSON";
        QTest::newRow("reader") << 200 << QByteArray(R"({"channel":"s"})") << reply << "OTA manifest 缺少 version";
        // Far beyond any firmware: refused before anything is downloaded, as too large (the
        // size itself is well formed).
        QTest::newRow("size above the ceiling")
            << 200
            << QByteArray::fromStdString(Json{{"channel", "s"}, {"version", "1.2.0"}, {"arch", "arm64"}, {"sha256", "ab"},
                                              {"size", 1000000000000000}, {"url", "https://x/y"},
                                              {"minBootstrapVersion", "1.0.0"}}
                                             .dump())
            << reply << "OTA 包过大（上限 2.00 GB）";
        // 2147483649 bytes, one more than 2 GiB. The message names the limit, not the offending
        // size.
        QTest::newRow("size one byte above the ceiling")
            << 200
            << QByteArray::fromStdString(Json{{"channel", "s"}, {"version", "1.2.0"}, {"arch", "arm64"}, {"sha256", "ab"},
                                              {"size", (qint64(2) << 30) + 1}, {"url", "https://x/y"},
                                              {"minBootstrapVersion", "1.0.0"}}
                                             .dump())
            << reply << "OTA 包过大（上限 2.00 GB）";
        QTest::newRow("hang") << 200 << QByteArray() << int(FakeHttpServer::Behaviour::hang) << "拉取 OTA manifest 超时";
        // Any transport error: its own text follows, in Chinese (Qt's English words go to the log).
        QTest::newRow("reset") << 200 << QByteArray() << int(FakeHttpServer::Behaviour::reset)
                               << "拉取 OTA manifest 失败：网络连接失败";
    }

    void manifestFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, behaviour);
        QFETCH(QString, message);
        const auto kind = FakeHttpServer::Behaviour(behaviour);
        const FakeHttpServer::Reply reply{status, body, "application/json", kind};
        // A GET whose connection drops before any reply is sent again, a few times.
        if (kind == FakeHttpServer::Behaviour::reset) {
            // A queued reply serves one request, and the retry after it would find the normal
            // route. Only a route resets every attempt, so that the error comes through.
            _cdn.route(manifestPath, reply);
        } else {
            _cdn.enqueue(manifestPath, reply);
        }
        FirmwareOtaService service(options());
        const QString failure = failureOf(service.fetchManifest());
        // Takes the resetting route away again for later tests, and leaves a plain 404 as the
        // answer to any request that nobody prepared.
        _cdn.route(manifestPath, {404, "not found", "text/plain"});
        // The expected text is a beginning, as a transport error may add its own words. If another
        // row's failure mentions 404, the service asked again and met the fallback route, not the
        // reply of its row.
        QVERIFY2(failure.startsWith(message) && (status == 404 || !failure.contains(QLatin1String("404"))),
                 qPrintable(failure));
    }

    void manifestOverHttpsOnly()
    {
        FirmwareOtaService::Options o = options();
        o.manifestUri.setScheme(QStringLiteral("http"));
        FirmwareOtaService service(o);
        // The count must not move: the address is refused by its scheme before anything is sent,
        // not by a connection that fails.
        const qsizetype before = _cdn.requests().size();
        QCOMPARE(failureOf(service.fetchManifest()), QStringLiteral("OTA manifest 地址必须使用 HTTPS"));
        QCOMPARE(_cdn.requests().size(), before);
    }

    void manifestRead()
    {
        // Here arch and url are not at the top level but in the one entry of the components array,
        // and the reader has to accept that form. The digest is in capitals to show that it comes
        // out in lower case.
        const Json json{{"channel", "stable"}, {"version", "1.2.0"}, {"sha256", "AB"}, {"size", 4},
                        {"minBootstrapVersion", "1"},
                        {"components", {{{"name", "vantorarm-rpi"}, {"arch", "arm64"}, {"url", "https://x/y"}}}}};
        _cdn.enqueue(manifestPath, {200, QByteArray::fromStdString(json.dump())});
        FirmwareOtaService service(options());
        const FirmwareOtaManifest m = runTask(service.fetchManifest());
        QCOMPARE(m.sha256, QStringLiteral("ab"));
        QCOMPARE(_cdn.requests().last().header("Accept"), QByteArray("application/json"));
    }

    void deviceReplies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("info 500") << "/ota/info" << 500 << QByteArray("{}") << "读取设备 OTA 信息失败：HTTP 500";
        QTest::newRow("info array") << "/ota/info" << 200 << QByteArray("[]") << "设备 OTA 信息格式错误";
        QTest::newRow("info not JSON") << "/ota/info" << 200 << QByteArray("nope") << "响应不是有效的 JSON";
        QTest::newRow("info missing") << "/ota/info" << 200 << QByteArray("{}") << "设备缺少 sw_version";
        QTest::newRow("status 404") << "/ota/status" << 404 << QByteArray("{}") << "查询 OTA 状态失败：HTTP 404";
        QTest::newRow("status array") << "/ota/status" << 200 << QByteArray("[{}]") << "设备 OTA 状态格式错误";
        // A state alone is not enough: a status without the current version is refused.
        QTest::newRow("status missing") << "/ota/status" << 200 << QByteArray(R"({"state":"idle"})")
                                        << "设备缺少 currentVersion";
    }

    void deviceReplies()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Stands in front of the fake arm's own answer for one request. Each row makes exactly one
        // call to that path, so nothing is left for the next row.
        _arm.server().enqueue(path, {status, body});
        FirmwareOtaService service(options());
        // The path decides which call is made, and each call has its own wording for the same kind
        // of fault.
        const QString failure = path.endsWith(QLatin1String("info")) ? failureOf(service.fetchDeviceInfo(_host, 8890))
                                                                     : failureOf(service.fetchStatus(_host, 8890));
        QCOMPARE(failure, message);
    }

    void deviceAddressNeverPasted()
    {
        FirmwareOtaService service(options());
        QCOMPARE(failureOf(service.fetchDeviceInfo(QStringLiteral("未知IP"), 8890)), QStringLiteral("网络连接失败"));
        // Pasted into a URL, the slashes, question mark and hash would change its path or cut it
        // short. Both bad hosts give the general network error, and the last call shows that a
        // real address still works.
        QCOMPARE(failureOf(service.fetchStatus(QStringLiteral("evil/../x?y#"), 8890)), QStringLiteral("网络连接失败"));
        QCOMPARE(runTask(service.fetchDeviceInfo(_host, 8890)).swVersion, _arm.currentVersion());
    }

    void armReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The one row that passes: status 200 together with a JSON true. Each of the others spoils
        // one of these or the shape of the body.
        QTest::newRow("200 ok") << 200 << QByteArray(R"({"ok":true})") << "<passed>";
        QTest::newRow("200 ok false, no reason") << 200 << QByteArray(R"({"ok":false})") << "升级失败";
        QTest::newRow("200 ok false, other code") << 200 << QByteArray(R"({"ok":false,"reason":"x1"})") << "升级失败：x1";
        QTest::newRow("200 reason number") << 200 << QByteArray(R"({"ok":false,"reason":7})") << "升级失败：7";
        // The status counts even when the body claims success, and with no reason given the text
        // stays bare.
        QTest::newRow("409 ok true") << 409 << QByteArray(R"({"ok":true})") << "升级失败";
        // A known code is replaced by a sentence of its own, whereas an unknown one such as x1 is
        // appended as it came.
        QTest::newRow("409 busy") << 409 << QByteArray(R"({"ok":false,"reason":"busy"})")
                                  << "设备当前忙碌，请先断开连接并停止机械臂进程";
        // Text and numbers that merely look true are refused, here and in the next row: ok has to
        // be a JSON boolean.
        QTest::newRow("ok as text") << 200 << QByteArray(R"({"ok":"true"})") << "升级失败";
        QTest::newRow("ok as 1") << 200 << QByteArray(R"({"ok":1})") << "升级失败";
        QTest::newRow("array") << 200 << QByteArray(R"([{"ok":true}])") << "设备响应格式错误";
        // The body's shape is judged before the status, since this gives the format error and not
        // one about HTTP 500.
        QTest::newRow("500 array") << 500 << QByteArray("[]") << "设备响应格式错误";
        QTest::newRow("not JSON") << 200 << QByteArray("ok") << "响应不是有效的 JSON";
    }

    void armReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        FirmwareOtaService service(options());
        const FirmwareOtaManifest m = manifest(QStringLiteral("ab"), 4);
        // Preflight and apply read the arm's reply by the same rules, so each row is run through
        // both.
        for (const QString path : {"/ota/preflight", "/ota/apply"}) {
            _arm.server().enqueue(path, {status, body});
            const QString failure = path.endsWith(QLatin1String("apply")) ? failureOf(service.apply(_host, m, 8890))
                                                                          : failureOf(service.preflight(_host, m, 8890));
            QCOMPARE(failure, message);
        }
    }

    void goldenBodies()
    {
        FirmwareOtaService service(options());
        // The non-ASCII character shows that the version is sent as plain UTF-8, not as an escape.
        FirmwareOtaManifest m = manifest(QStringLiteral("ab"), 4096, QStringLiteral("1.2.0-中"));
        runTask(service.preflight(_host, m, 8890));
        const FakeHttpServer::Request preflight = _arm.server().requests().last();
        QCOMPARE(preflight.path, QStringLiteral("/ota/preflight"));
        QCOMPARE(preflight.header("Content-Type"), QByteArray("application/json"));
        // Compared byte for byte, so the order of the keys and the absence of spaces are fixed
        // too. A change in how the body is built shows up here even if the JSON means the same.
        QCOMPARE(preflight.body, QByteArray(R"({"targetVersion":"1.2.0-中","sha256":"ab","size":4096,"arch":"arm64",)"
                                            R"("minBootstrapVersion":"1.0.0"})"));
        // A prepared reply lets apply pass whatever state the arm is in. Only the body that was
        // sent matters here.
        _arm.server().enqueue(QStringLiteral("/ota/apply"), {200, R"({"ok":true})"});
        runTask(service.apply(_host, m, 8890));
        QCOMPARE(_arm.server().requests().last().body,
                 QByteArray(R"({"targetVersion":"1.2.0-中","minBootstrapVersion":"1.0.0"})"));
    }

    void uploadLayout()
    {
        const QString path = _files.filePath(QStringLiteral("layout.bin"));
        const QString sha = writePackage(path, 3 * 1024 * 1024 + 17);
        FirmwareOtaService service(options());
        QList<double> reports;
        // The manifest claims a size of 1 while the file has 3145745 bytes. All of them must
        // arrive, so the length sent is taken from the file.
        runTask(service.uploadPackage(_host, manifest(sha, 1, QStringLiteral("../../2.0")), path, 8890,
                                      [&](double f) { reports << f; }));
        const FakeOtaService::Upload& upload = _arm.lastUpload();
        QVERIFY(upload.complete);
        // The version goes out unchanged as a form field. Only in the file name further down are
        // its slashes replaced, which turns ../../2.0 into .._.._2.0.
        QCOMPARE(upload.fields, (QList<std::pair<QByteArray, QByteArray>>{{"targetVersion", "../../2.0"}, {"sha256", sha.toUtf8()}}));
        // Two fields and the package make three parts.
        QCOMPARE(upload.partHeads.size(), 3);
        QCOMPARE(upload.packageHead, QByteArray("Content-Disposition: form-data; name=\"package\"; "
                                                "filename=\"vantorarm-rpi-.._.._2.0.tar.gz\"\r\n"
                                                "Content-Type: application/octet-stream"));
        QCOMPARE(upload.packageBytes, 3 * 1024 * 1024 + 17);
        QCOMPARE(upload.packageSha256, sha);
        // The body is over 3 MiB, yet less than 1 MiB was ever held at once, so it was streamed
        // and not gathered first.
        QVERIFY(upload.peakBufferedBytes < 1024 * 1024);
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
        QCOMPARE(reports.last(), 1.0);
        QCOMPARE(_arm.state(), QStringLiteral("uploaded"));
    }

    void downloadProgress_data()
    {
        QTest::addColumn<bool>("announceLength");
        QTest::addColumn<qint64>("declared");
        QTest::newRow("Content-Length") << true << qint64(5 << 20);
        QTest::newRow("no Content-Length, size from the manifest") << false << qint64(5 << 20);
        // Only 5 MiB come, which is 0.625 of the 8 MiB declared. The closing 1.0 therefore has to
        // be reported on completion, not worked out from the bytes.
        QTest::newRow("no Content-Length, manifest says more") << false << qint64(8 << 20);
    }

    void downloadProgress()
    {
        QFETCH(bool, announceLength);
        QFETCH(qint64, declared);
        const QString source = _files.filePath(QStringLiteral("served.bin"));
        const QString sha = writePackage(source, 5 << 20);
        FakeHttpServer::Reply reply;
        reply.filePath = source;
        reply.contentType = "application/gzip";
        reply.announceLength = announceLength;
        _cdn.enqueue(packagePath, reply);
        FirmwareOtaService service(options());
        QList<double> reports;
        const FirmwareOtaManifest m = manifest(sha, declared, QStringLiteral("../../x"));
        {
            // The package owns its folder: leaving this block removes it, and cleanup would
            // complain if it did not. All checks on the file have to stay inside the block.
            FirmwarePackage package = runTask(service.downloadPackage(m, [&](double f) { reports << f; }));
            // Inside its own private folder, whatever the version says.
            QCOMPARE(QFileInfo(package.filePath()).dir().absolutePath(), QDir(package.folderPath()).absolutePath());
            QVERIFY(package.folderPath().startsWith(_tempRoot.path() + QLatin1Char('/')));
            // Every permission of group and others, which the folder must not have.
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                    | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                    | QFileDevice::WriteOther | QFileDevice::ExeOther;
            QCOMPARE(QFileInfo(package.folderPath()).permissions() & others, QFileDevice::Permissions());
            QCOMPARE(QFileInfo(package.filePath()).size(), 5 << 20);
            // Passes in the row that declares 8 MiB as well: verification goes by the digest, so a
            // file shorter than declared is not refused for its size.
            runTask(service.verifyPackage(m, package.filePath()));
            QCOMPARE(failureOf(service.verifyPackage(manifest(QString(64, QLatin1Char('0')), declared),
                                                     package.filePath())),
                     QStringLiteral("下载包校验失败：SHA256 不匹配"));
        }
        // Progress has to arrive on the way and not only at the end. The check also guards the
        // index size() - 2 below.
        QVERIFY(reports.size() > 2);
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
        QCOMPARE(reports.last(), 1.0);
        QVERIFY(reports[reports.size() - 2] <= 1.0);
    }

    void transferLimits_data()
    {
        // The test reads the words of the kind: "upload" or "download" picks the call, and
        // "steady" the file size.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("body stalls") << "stalled download" << "下载 OTA 包超时";
        QTest::newRow("body trickles, never silent") << "trickling download" << "下载 OTA 包超时";
        QTest::newRow("size above the ceiling") << "huge download" << "OTA 包过大（上限 2.00 GB）";
        QTest::newRow("package over plain HTTP") << "plain download" << "OTA 包下载地址必须使用 HTTPS";
        QTest::newRow("package from a file") << "file download" << "OTA 包下载地址必须使用 HTTPS";
        QTest::newRow("no head") << "hanging download" << "下载 OTA 包超时";
        QTest::newRow("more than twice the size") << "oversized download" << "OTA 包大小超出清单声明";
        QTest::newRow("HTTP 404") << "missing download" << "下载 OTA 包失败：HTTP 404";
        QTest::newRow("arm stops reading") << "stalled upload" << "上传 OTA 包超时";
        QTest::newRow("arm reads slowly but steadily") << "steady upload" << "<passed>";
    }

    void transferLimits()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString source = _files.filePath(QStringLiteral("limits.bin"));
        // The steady upload outlasts the (scaled) inactivity limit three times over, so a limit on
        // the whole transfer would end it: 2 MiB a factor, at 64 KiB every 40 ms.
        const qint64 steadyBytes = qint64(2 << 20) * qCeil(testwait::factor());
        // 48 MiB for the stalled upload is far more than socket buffers are likely to swallow, so
        // the sender really gets stuck when the arm stops reading. Downloads use 4 MiB.
        const qint64 size = kind.contains(QLatin1String("upload")) ? (kind.startsWith(QLatin1String("steady")) ? steadyBytes : 48 << 20) : 4 << 20;
        const QString sha = writePackage(source, size);
        FakeHttpServer::Reply reply;
        reply.filePath = source;
        FirmwareOtaManifest m = manifest(sha, size);
        if (kind == QLatin1String("stalled download")) {
            reply.stallAfterBytes = 1 << 20;
        } else if (kind == QLatin1String("hanging download")) {
            reply.behaviour = FakeHttpServer::Behaviour::hang;
        } else if (kind == QLatin1String("trickling download")) {
            reply.behaviour = FakeHttpServer::Behaviour::trickle;
            // A piece every 20 ms never leaves the 400 ms of silence the inactivity limit waits
            // for, so only the minimum rate can end this one.
            reply.chunkBytes = 16;
            reply.intervalMs = 20;
        } else if (kind == QLatin1String("huge download")) {
            m.size = FirmwareOtaService::maxPackageBytes + 1;
        } else if (kind == QLatin1String("plain download")) {
            m.url.setScheme(QStringLiteral("http"));
        } else if (kind == QLatin1String("file download")) {
            // The file exists and could be read, so it is the scheme that gets it refused.
            m.url = QUrl::fromLocalFile(source);
        } else if (kind == QLatin1String("oversized download")) {
            // A third of 4 MiB is 1398101 bytes. Twice that is 2796202, which the 4194304 bytes
            // served exceed, so the download is broken off.
            m.size = size / 3;
        } else if (kind == QLatin1String("missing download")) {
            reply = FakeHttpServer::Reply{404, "gone", "text/plain"};
        }
        FirmwareOtaService::Options o = options();
        const bool aboutTime = kind == QLatin1String("stalled download") || kind == QLatin1String("trickling download") ||
                               kind == QLatin1String("hanging download");
        if (aboutTime) {
            o.timings.downloadHead = 400ms;
            // 800 B/s arrives (16 bytes every 20 ms) against 64 KiB/s at least over 400 ms.
            o.timings.downloadRateWindow = 400ms;
            // Over the 400 ms window this asks for about 26214 bytes, of which the trickle brings
            // some 320.
            o.timings.downloadMinBytesPerSecond = 64 * 1024;
        } else {
            // The other rows are about what arrives, not when: a machine busy starting a dozen
            // sanitizer programs must not turn them into time-outs.
            o.timings.downloadHead = 5000ms;
            o.timings.downloadInactivity = 5000ms;
        }
        FirmwareOtaService service(o);
        if (kind.contains(QLatin1String("download"))) {
            // Whether the service should get as far as a request. If not, no reply is queued,
            // since it would wait there and be served to a later row.
            const bool fetched = m.url.scheme() == QLatin1String("https") && m.size <= FirmwareOtaService::maxPackageBytes;
            if (fetched) {
                _cdn.enqueue(packagePath, reply);
            }
            const qsizetype before = _cdn.requests().size();
            QCOMPARE(failureOf(service.downloadPackage(m)), message);
            if (!fetched) {
                QCOMPARE(_cdn.requests().size(), before);
            }
            return;
        }
        FakeHttpServer::BodyStream& stream = _arm.server().bodyStream(QStringLiteral("/ota/upload"));
        // These settings belong to the shared arm and would slow or stall later uploads. They are
        // put back right after the call, before any comparison, because a failed one leaves the
        // test at once.
        const FakeHttpServer::BodyStream saved = stream;
        if (kind == QLatin1String("stalled upload")) {
            stream.stallAfterBytes = 1 << 20;
        } else {
            // 64 KiB every 40 ms: never silent for the inactivity limit.
            stream.bytesPerTick = 64 * 1024;
            stream.tickMs = 40;
        }
        QElapsedTimer clock;
        clock.start();
        const QString failure = failureOf(service.uploadPackage(_host, m, source, 8890));
        stream = saved;
        QCOMPARE(failure, message);
        if (message == QLatin1String("<passed>")) {
            // Makes sure the row tested something: at factor 1, 32 pieces at 40 ms take about 1280
            // ms against a limit of 400 ms. An upload quicker than the limit would pass without
            // showing that only silence counts.
            QVERIFY(clock.elapsed() > o.timings.uploadInactivity.count());
        }
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestFirmwareOtaClient)
#include "test_firmware_ota_client.moc"
