/*
 * Checks the app's update path from fetching a manifest to opening the download link. Most checks
 * of the service go over TLS to a local fake server: a test sets the answer for the manifest path,
 * builds an AppUpdateService from options() and runs its task to the end. The parts below it, such
 * as version comparison, choice by architecture, time texts and sizes, are tested directly with
 * tables. The last tests put the prompt on top of the service and read the dialog rows and
 * messages it produces. The server is started once and shared, while the URL opener is reset
 * before each run.
 */
#include "navigation/app_navigator.h"
#include "services/app_update_service.h"
#include "support/dialog_answerer.h"
#include "support/fake_http_server.h"
#include "support/fake_url_opener.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/format_byte_size.h"
#include "utils/iso_date_time.h"
#include "widgets/gui_update_prompt.h"
#include "support/test_class.h"

#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Status = AppUpdateCheckStatus;
// QTest keeps column values in QVariant, so both enums must be known to the meta-type system
// before addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AppUpdateCheckStatus)
Q_DECLARE_METATYPE(HostLookupOutcome)

namespace {
const QString manifestPath = QStringLiteral("/gui-ota/current/manifest.json");

// A manifest with one linux download and no variants, so it fits whatever architecture the test
// runs on. The blank entry among the release notes is there to be dropped by the reader, and the
// size of 1500000 comes back as 1.43 MB in the prompt test.
QByteArray linuxManifest(const char* version, const char* url = "https://dl.example/app.tar.gz")
{
    Json json{{"version", version},
              {"publishedAt", "2026-03-01T08:30:15.250Z"},
              {"releaseNotes", {"修复连接问题", "  ", "新增功能"}},
              {"platforms", {{"linux", {{"url", url}, {"size", 1500000}}}}}};
    return QByteArray::fromStdString(json.dump());
}

AppUpdateManifest manifestOf(const char* text)
{
    return AppUpdateManifest::fromJson(Json::parse(text));
}
}  // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

    FakeHttpServer _server;
    // Options holds a plain pointer to this member, so it must outlive the services built from it.
    // Resetting it by assignment keeps that pointer valid.
    FakeUrlOpener _urlOpener;

    // Gives the settings shared by the service tests; a test changes single fields before it
    // builds the service. The server must already run, as its address goes into manifestUri. The
    // architecture stays at the default of this build.
    AppUpdateService::Options options(bool trust = true)
    {
        AppUpdateService::Options o;
        o.manifestUri = _server.url(manifestPath);
        o.platform = QStringLiteral("linux");
        // Scaled for slow machines, and short because the row with a silent server has to wait it
        // out in full.
        o.timeout = testwait::scaled(std::chrono::milliseconds(1500));
        // With the server's own certificate among the extra CAs the handshake passes. Leaving it
        // out is the one difference that untrustedServerFails needs.
        if (trust) {
            o.extraCaCertificates = {_server.certificate()};
        }
        // The installed app is taken to be 1.2.0 with build 5, shown as 1.2.0+5. The expected
        // states in the tables below are all relative to this pair.
        o.packageInfoLoader = [] { return std::pair(QStringLiteral("1.2.0"), QStringLiteral("5")); };
        o.urlOpener = &_urlOpener;
        return o;
    }

private slots:
    void initTestCase()
    {
        // A failure here makes QTest skip the rest of the class, as the later tests need the
        // server's address and certificate.
        QVERIFY2(_server.startTls(testHost()), qPrintable(_server.errorText()));
    }

    void init()
    {
        // QTest calls init before each test function and again before each data row, so neither a
        // set result nor recorded addresses pass from one row to the next.
        _urlOpener = FakeUrlOpener();
    }

    void defaultsOfThisBuild()
    {
        const AppUpdateService::Options defaults;
        QCOMPARE(defaults.manifestUri.scheme(), QStringLiteral("https"));
        QCOMPARE(defaults.manifestUri.path(), manifestPath);
        QCOMPARE(defaults.platform, QStringLiteral("linux"));
        // buildCpuArchitecture names the CPU that Qt was compiled for, which can differ from the
        // CPU of the machine. The name goes through normalizeArchKey, so the default has the same
        // form as the short keys, such as x64.
        QCOMPARE(defaults.arch, PlatformUpdateChannel::normalizeArchKey(QSysInfo::buildCpuArchitecture()).value());
        QCOMPARE(defaults.timeout, std::chrono::milliseconds(8000));
        QCOMPARE(appUpdateCheckStatusText(Status::noUpdateForArchitecture),
                 QStringLiteral("AppUpdateCheckStatus.noUpdateForArchitecture"));
    }

    void checkAgainstServer_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hang");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("message");  // "-" for none

        const Json otherOnly{{"version", "9.0.0"}, {"platforms", {{"windows", {{"url", "https://dl.example/w"}}}}}};
        const Json emptyPlatforms{{"version", "9.0.0"}, {"platforms", Json::object()}};
        // Linux is present here but offers arm64 alone, with no default address and no universal
        // variant to fall back on. That separates "nothing for this architecture" from "nothing
        // for this platform".
        const Json armOnly{{"version", "9.0.0"},
                           {"platforms", {{"linux", {{"variants", {{"arm64", {{"url", "https://dl.example/a"}}}}}}}}}};
        const Json badEntry{{"version", "9.0.0"}, {"platforms", {{"linux", "https://dl.example"}}}};
        const Json noVersion{{"platforms", Json::object()}};
        // The same version as the installed one, so the build decides: 6 in the version text
        // against the installed 5. The next manifest gives build 5 as text in its own field and so
        // is not newer.
        const Json equalNewerBuild{{"version", "1.2.0+6"}, {"platforms", {{"linux", {{"url", "https://dl.example/b"}}}}}};
        const Json equalSameBuild{{"version", "1.2.0"}, {"buildNumber", "5"},
                                  {"platforms", {{"linux", {{"url", "https://dl.example/b"}}}}}};
        auto dump = [](const Json& j) { return QByteArray::fromStdString(j.dump()); };

        QTest::newRow("newer") << 200 << linuxManifest("1.3.0") << false << Status::updateAvailable << "-";
        QTest::newRow("older") << 200 << linuxManifest("1.1.9") << false << Status::upToDate << "-";
        QTest::newRow("equal, newer build") << 200 << dump(equalNewerBuild) << false << Status::updateAvailable << "-";
        QTest::newRow("equal, same build") << 200 << dump(equalSameBuild) << false << Status::upToDate << "-";
        // A platform that is missing from the manifest is a normal outcome: the check succeeds,
        // the manifest is kept and there is no message, even though 9.0.0 is newer.
        QTest::newRow("no channel for linux") << 200 << dump(otherOnly) << false << Status::noUpdateUrlForPlatform << "-";
        QTest::newRow("empty platforms") << 200 << dump(emptyPlatforms) << false << Status::noUpdateUrlForPlatform << "-";
        QTest::newRow("no entry for x64") << 200 << dump(armOnly) << false << Status::noUpdateForArchitecture
                                          << "当前架构无可用更新";
        // The version is newer, but a download address without HTTPS counts as no address at all,
        // so the update is not offered and the message gives the reason.
        QTest::newRow("plain http download") << 200 << linuxManifest("1.3.0", "http://dl.example/app") << false
                                             << Status::noUpdateUrlForPlatform << "更新链接必须使用 HTTPS";
        // The rows from here on fail before a usable manifest exists. Each has its own message, so
        // a row also shows at which step the reading stopped: status code, JSON syntax, top-level
        // type, version, platform entry or time-out.
        QTest::newRow("http error") << 500 << QByteArray("{}") << false << Status::fetchFailed << "HTTP 500";
        QTest::newRow("not json") << 200 << QByteArray("<html>") << false << Status::fetchFailed
                                  << "更新清单不是有效的 JSON";
        QTest::newRow("not an object") << 200 << QByteArray("[1]") << false << Status::fetchFailed << "更新清单格式错误";
        QTest::newRow("no version") << 200 << dump(noVersion) << false << Status::fetchFailed << "更新清单缺少 version";
        QTest::newRow("version not semantic") << 200 << linuxManifest("abc") << false << Status::fetchFailed
                                              << "版本号格式错误: abc";
        QTest::newRow("bad platform entry") << 200 << dump(badEntry) << false << Status::fetchFailed
                                            << "平台 linux 的更新信息格式错误";
        // The server takes the request but does not answer, so the time-out from options() is what
        // ends the check.
        QTest::newRow("server silent") << 200 << QByteArray() << true << Status::fetchFailed << "请求超时";
    }
    void checkAgainstServer()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, hang);
        QFETCH(Status, status);
        QFETCH(QString, message);
        // Setting the route again replaces the answer for this path, so each row gets its own
        // although the server is shared.
        _server.route(manifestPath, {httpStatus, body, "application/json",
                                     hang ? FakeHttpServer::Behaviour::hang : FakeHttpServer::Behaviour::reply});
        AppUpdateService service(options());
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QCOMPARE(result.status, status);
        // A result without a message is mapped to "-", so an empty message would not pass for a
        // missing one.
        QCOMPARE(result.message.value_or(QStringLiteral("-")), message);
        // Version and platform of the installed app are filled in on failure too, so a caller can
        // show them whatever the outcome.
        QCOMPARE(result.currentDisplayVersion(), QStringLiteral("1.2.0+5"));
        QCOMPARE(result.platform, QStringLiteral("linux"));
        // A manifest that was read is kept even when it leads to no update; it is missing exactly
        // when the check ends as fetchFailed.
        QCOMPARE(result.manifest.has_value(), status != Status::fetchFailed);
        QCOMPARE(_server.requests().constLast().header("Accept"), QByteArray("application/json"));
    }

    void resultOfAnUpdate()
    {
        _server.route(manifestPath, {200, linuxManifest("1.3.0+9")});
        AppUpdateService service(options());
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QCOMPARE(result.status, Status::updateAvailable);
        // The manifest reader splits 1.3.0+9 into version and build; the display text joins them
        // again.
        QCOMPARE(result.latestDisplayVersion(), QStringLiteral("1.3.0+9"));
        QVERIFY(result.platformInfo());
        QCOMPARE(result.platformInfo()->size, std::optional<qint64>(1500000));
        // Two of the three notes are left, as the blank one is dropped.
        QCOMPARE(result.manifest->releaseNotes, (QStringList{"修复连接问题", "新增功能"}));
        QVERIFY(result.manifest->publishedAt);
    }

    void httpsOnly()
    {
        // The server is shared and keeps the requests of earlier tests, so the count is compared
        // with its value before the check and not with 0.
        const int before = int(_server.requests().size());
        AppUpdateService::Options o = options();
        o.manifestUri.setScheme(QStringLiteral("http"));
        AppUpdateService service(o);
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QCOMPARE(result.status, Status::fetchFailed);
        QCOMPARE(result.message, std::optional<QString>(QStringLiteral("更新清单地址必须使用 HTTPS")));
        QCOMPARE(int(_server.requests().size()), before);
    }

    // The server's name is resolved before any TLS set-up; without an answer nothing is sent.
    void unresolvedHostSendsNothing_data()
    {
        QTest::addColumn<HostLookupOutcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found") << HostLookupOutcome::notFound << QStringLiteral("网络连接失败（找不到主机）");
        QTest::newRow("no answer in time") << HostLookupOutcome::timedOut << QStringLiteral("请求超时");
    }
    void unresolvedHostSendsNothing()
    {
        QFETCH(HostLookupOutcome, outcome);
        QFETCH(QString, message);
        const int before = int(_server.requests().size());
        QStringList asked;
        AppUpdateService::Options o = options();
        // The fake lookup answers for this name, so no real DNS query decides the result.
        o.manifestUri.setHost(QStringLiteral("updates.test"));
        // The captures live in the lambda object and not in the coroutine's frame, so the lambda
        // and the list it refers to must outlive the task. Here both last until runTask has
        // returned.
        o.hostLookup = [&asked, outcome](QString host, std::chrono::milliseconds deadline) -> QCoro::Task<HostLookupOutcome> {
            asked << host + QLatin1Char(' ') + QString::number(deadline.count());
            co_return outcome;
        };
        AppUpdateService service(o);
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QCOMPARE(asked, QStringList{QStringLiteral("updates.test %1").arg(o.timeout.count())});  // the lookup gets the whole time-out
        QCOMPARE(result.status, Status::fetchFailed);
        QCOMPARE(result.message, std::optional<QString>(message));
        QCOMPARE(int(_server.requests().size()), before);
    }

    // Behind a proxy the proxy resolves the name: a local resolver that knows nothing must not
    // stop the check.
    void proxyResolvesTheHost()
    {
        // The application proxy is global to the process. With it set, the service must leave out
        // its own lookup, although the one given below would report the host as not found.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, testHost().toString(), 9));
        // A failed QCOMPARE or QVERIFY returns from the function at once. The guard takes the
        // proxy away on that path too, so the later tests reach the local server directly.
        const auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
        bool asked = false;
        AppUpdateService::Options o = options();
        o.manifestUri.setHost(QStringLiteral("updates.test"));
        o.hostLookup = [&asked](QString, std::chrono::milliseconds) -> QCoro::Task<HostLookupOutcome> {
            asked = true;
            co_return HostLookupOutcome::notFound;
        };
        AppUpdateService service(o);
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QVERIFY(!asked);
        QCOMPARE(result.status, Status::fetchFailed);
        // The check still fails, since no update comes through this proxy. What counts is that the
        // failure is not the one a local lookup would give.
        QVERIFY(result.message != std::optional<QString>(QStringLiteral("网络连接失败（找不到主机）")));
    }

    void hostLookupAnswers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<HostLookupOutcome>("outcome");
        // An address in place of a name counts as found, and an empty host as not found, so a
        // caller needs no special case for either.
        QTest::newRow("an address") << testHost().toString() << HostLookupOutcome::found;
        QTest::newRow("this machine") << QStringLiteral("localhost") << HostLookupOutcome::found;
        QTest::newRow("no name") << QString() << HostLookupOutcome::notFound;
    }
    void hostLookupAnswers()
    {
        QFETCH(QString, host);
        QFETCH(HostLookupOutcome, outcome);
        QCOMPARE(runTask(lookUpHost(host, std::chrono::milliseconds(5000))), outcome);
    }

    // Without trusting the local certificate the check fails: verification stays on.
    void untrustedServerFails()
    {
        _server.route(manifestPath, {200, linuxManifest("1.3.0")});
        // The same manifest and server give an update when the certificate is trusted, so the
        // handshake is the one thing that can make this check fail.
        AppUpdateService service(options(false));
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QCOMPARE(result.status, Status::fetchFailed);
        // In Chinese: Qt's English words for it stay in the log.
        QCOMPARE(result.message, std::optional<QString>(QStringLiteral("网络连接失败（安全连接握手失败）")));
    }

    // A server that is not there: the check fails with the transport's Chinese name.
    void refusedConnection()
    {
        // The server is started just to get a real address and is closed again before the check,
        // so that nothing listens there. The URL has to be read while it still runs.
        FakeHttpServer closed;
        QVERIFY(closed.start(testHost()));
        AppUpdateService::Options o = options();
        o.manifestUri = closed.url(manifestPath);
        // start serves plain HTTP, so its URL needs the scheme changed; otherwise the check would
        // end at the HTTPS rule before any connection is tried.
        o.manifestUri.setScheme(QStringLiteral("https"));
        closed.close();
        AppUpdateService service(o);
        const AppUpdateCheckResult result = runTask(service.checkForUpdate());
        QCOMPARE(result.status, Status::fetchFailed);
        QCOMPARE(result.message, std::optional<QString>(QStringLiteral("网络连接失败（连接被拒绝）")));
    }

    void versionSplit_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("build");  // -1 none
        // The version text is trimmed and split at its last plus, provided there is text on both
        // sides. A separate buildNumber, as number or text, goes before the build in the version:
        // 1.4.0+12 with buildNumber 15 gives build 15.
        QTest::newRow("build in version") << "{\"version\":\"1.4.0+12\",\"platforms\":{}}" << "1.4.0" << 12;
        QTest::newRow("buildNumber wins") << "{\"version\":\"1.4.0+12\",\"buildNumber\":15,\"platforms\":{}}" << "1.4.0" << 15;
        QTest::newRow("buildNumber text wins") << "{\"version\":\"1.4.0+12\",\"buildNumber\":\"15\",\"platforms\":{}}"
                                               << "1.4.0" << 15;
        // With nothing after or before the plus there is no split, and the text stays whole as the
        // version.
        QTest::newRow("trailing plus") << "{\"version\":\"1.4.0+\",\"platforms\":{}}" << "1.4.0+" << -1;
        QTest::newRow("leading plus") << "{\"version\":\"+7\",\"platforms\":{}}" << "+7" << -1;
        // Splitting at the last plus leaves 1.4.0+a as the version and 3 as the build.
        QTest::newRow("last plus") << "{\"version\":\" 1.4.0+a+3 \",\"platforms\":{}}" << "1.4.0+a" << 3;
        // The split takes place here as well: the suffix x leaves the version although it gives no
        // build.
        QTest::newRow("build not a number") << "{\"version\":\"1.4.0+x\",\"platforms\":{}}" << "1.4.0" << -1;
    }
    void versionSplit()
    {
        QFETCH(QString, json);
        QFETCH(QString, version);
        QFETCH(int, build);
        const AppUpdateManifest manifest = manifestOf(json.toUtf8().constData());
        QCOMPARE(manifest.version, version);
        QCOMPARE(manifest.buildNumber.value_or(-1), build);
    }

    void remoteNewer_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("currentBuild");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("remoteBuild");
        QTest::addColumn<bool>("newer");
        QTest::newRow("higher minor") << "1.2.3" << -1 << "1.3.0" << -1 << true;
        // Builds count just between equal versions, so build 99 does not lift 1.2.2 above 1.2.3.
        QTest::newRow("lower") << "1.2.3" << 9 << "1.2.2" << 99 << false;
        // The parts are compared as numbers: 10 is above 9, while a text comparison would put
        // 1.10.0 below 1.9.0.
        QTest::newRow("numeric compare") << "1.9.0" << -1 << "1.10.0" << -1 << true;
        QTest::newRow("release above pre-release") << "1.2.3-beta" << -1 << "1.2.3" << -1 << true;
        // Under semantic versioning a numeric pre-release part ranks below one with letters, so
        // 1.0.0-1 is older than 1.0.0-alpha.
        QTest::newRow("pre-release numeric below alpha") << "1.0.0-alpha" << -1 << "1.0.0-1" << -1 << false;
        QTest::newRow("equal, build 12 vs 13") << "1.2.3" << 12 << "1.2.3" << 13 << true;
        QTest::newRow("equal, no builds") << "1.2.3" << -1 << "1.2.3" << -1 << false;
        // A remote version without a build is not newer than an equal one that has a build, so a
        // manifest that leaves the build out does not offer the same version again.
        QTest::newRow("equal, build vs none") << "1.2.3" << 1 << "1.2.3" << -1 << false;
    }
    void remoteNewer()
    {
        QFETCH(QString, current);
        QFETCH(int, currentBuild);
        QFETCH(QString, remote);
        QFETCH(int, remoteBuild);
        QFETCH(bool, newer);
        // Turns the table's -1 into an absent build, since the columns are plain integers.
        auto opt = [](int b) { return b < 0 ? std::nullopt : std::optional<qint64>(b); };
        QCOMPARE(AppUpdateService::isRemoteNewer(current, opt(currentBuild), remote, opt(remoteBuild)), newer);
    }

    void remoteNewerRejectsOtherVersions()
    {
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, AppUpdateService::isRemoteNewer("1.2", {}, "1.3.0", {}));
        // Blanks are not trimmed here, unlike in the manifest reader, so a caller has to pass a
        // version that is already clean of them.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, AppUpdateService::isRemoteNewer("1.2.0", {}, " 1.3.0", {}));
    }

    void archChoice_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("expected");  // url path, "-" none
        // The table is resolved for x64. Keys such as AMD64 and " x86_64 " are trimmed and
        // normalised to it, and a matching variant goes before universal whatever their order in
        // the JSON.
        QTest::newRow("AMD64 beats universal") << "{\"variants\":{\"universal\":{\"url\":\"https://d/u\"},\"AMD64\":{\"url\":\"https://d/amd\"}}}"
                                               << "/amd";
        QTest::newRow("arm64 only: universal") << "{\"variants\":{\"arm64\":{\"url\":\"https://d/arm\"},\"universal\":{\"url\":\"https://d/u\"}}}"
                                               << "/u";
        // The names for all architectures are matched by case, so "Universal" is not taken as the
        // fallback and nothing is found.
        QTest::newRow("Universal is not universal") << "{\"variants\":{\"Universal\":{\"url\":\"https://d/U\"}}}" << "-";
        // The channel's own address is used once no variant fits; here arm64 does not.
        QTest::newRow("default after variants") << "{\"url\":\"https://d/def\",\"variants\":{\"arm64\":{\"url\":\"https://d/arm\"}}}"
                                                << "/def";
        QTest::newRow("x86_64 key") << "{\"variants\":{\" x86_64 \":{\"url\":\"https://d/x\"}}}" << "/x";
        QTest::newRow("all") << "{\"variants\":{\"all\":{\"url\":\"https://d/all\"}}}" << "/all";
    }
    void archChoice()
    {
        QFETCH(QString, channel);
        QFETCH(QString, expected);
        const PlatformUpdateChannel parsed = PlatformUpdateChannel::fromJson(Json::parse(channel.toStdString()));
        const std::optional<PlatformUpdateInfo> info = parsed.resolveForArch(QStringLiteral("x64"));
        // Each address in the table has its own path, so the path alone tells which entry was
        // chosen.
        QCOMPARE(info ? info->url.path() : QStringLiteral("-"), expected);
    }

    void manifestReading()
    {
        // The older form: components by arch word.
        const AppUpdateManifest older = manifestOf(
            "{\"version\":\"1.0.0\",\"components\":[{\"arch\":\"darwin-x64\",\"url\":\"https://d/m\",\"size\":\"12\"},\n"
            "                                               {\"arch\":\"linux-x64\",\"url\":\"https://d/l\",\"size\":0},\n"
            "                                               {\"arch\":\"plan9\",\"url\":\"https://d/p\"},\n"
            "                                               {\"arch\":\"windows-x64\",\"url\":\"https://d/w\",\"size\":\"-617\"}]}");
        // The arch words map to platforms, with darwin giving macos. The unknown plan9 entry is
        // passed over without spoiling the other three. This check also guards the dereferences
        // below, as QVERIFY returns on failure.
        QVERIFY(older.channel("macos") && older.channel("linux") && older.channel("windows"));
        QCOMPARE(older.channel("macos")->defaultInfo->size, std::optional<qint64>(12));
        // A size of 0 counts as not given, so no empty download is shown to the user.
        QCOMPARE(older.channel("linux")->defaultInfo->size, std::nullopt);
        // A size written as text takes the same rule as a number.
        QCOMPARE(older.channel("windows")->defaultInfo->size, std::nullopt);
        // Unknown entries are passed over just as long as a known one remains; a list with nothing
        // usable is an error, and so is a manifest with neither platforms nor components.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, manifestOf("{\"version\":\"1.0.0\",\"components\":[{\"arch\":\"plan9\"}]}"));
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, manifestOf("{\"version\":\"1.0.0\"}"));
        // Release notes: list first, then changelog zh, en, others; repeats and blanks dropped.
        const QStringList notes = parseReleaseNotes(Json::parse(
            "{\"releaseNotes\":[\"中文说明\", \" \"],\"changelog\":{\"en\":\"English\",\"zh\":\"中文说明\",\"de\":\"Deutsch\"}}"));
        // The zh text repeats the entry of the list and the blank is dropped, so five entries
        // leave three. English comes before German by the language rule.
        QCOMPARE(notes, (QStringList{"中文说明", "English", "Deutsch"}));
        // Entry address errors keep the value as written.
        try {
            PlatformUpdateInfo::fromJson(Json::parse("{\"url\":\" no scheme \"}"));
            QFAIL("accepted an address without a scheme");
        } catch (const JsonFormatError& error) {
            // Two blanks follow the colon: one belongs to the message, the other to the untrimmed
            // value.
            QCOMPARE(error.message(), QStringLiteral("更新链接无效:  no scheme "));
        }
    }

    // One reader for every time text: the program file's reader, the tolerant JSON reader and the
    // manifest's publication time give the same instant for the same text, or all refuse it.
    void timeTextsReadAlike_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read");     // as written back; "local:" before a time without zone; empty: refused
        QTest::addColumn<qint64>("epochMs");  // zoned texts only
        const auto utc = [](const char* name, const char* text, const char* read, qint64 ms) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(read) << ms;
        };
        // The instant of a time without zone depends on the machine's own zone, so these rows hold
        // 0 and the test does not compare it.
        const auto local = [](const char* name, const char* text, const char* read) {
            QTest::newRow(name) << QString::fromUtf8(text) << QStringLiteral("local:") + QString::fromUtf8(read) << qint64(0);
        };
        const auto refused = [](const char* name, const char* text) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString() << qint64(0);
        };
        utc("Z", "2025-03-07T14:05:09.123Z", "2025-03-07T14:05:09.123Z", Q_INT64_C(1741356309123));
        // The offset is taken off to reach UTC: 14:05 at +02:00 becomes 12:05. All six digits are
        // written back, while the epoch value is cut to whole milliseconds, 123.
        utc("offset, microseconds", "2025-03-07T14:05:09.123456+02:00", "2025-03-07T12:05:09.123456Z",
            Q_INT64_C(1741349109123));
        // Taking off a negative offset adds to the time: 20:00 plus 5:30 is 01:30 on the next day,
        // here in the next year.
        utc("negative offset over new year", "2024-12-31T20:00:00-05:30", "2025-01-01T01:30:00.000Z",
            Q_INT64_C(1735695000000));
        utc("basic form", "20240305T102030-0130", "2024-03-05T11:50:30.000Z", Q_INT64_C(1709639430000));
        // Seconds and offset minutes may be left out, and a blank may stand in place of the T.
        utc("hours of offset only", "2024-03-05 10:20+05", "2024-03-05T05:20:00.000Z", Q_INT64_C(1709616000000));
        utc("comma fraction, blank before Z", "2024-03-05T10:20:30,5 Z", "2024-03-05T10:20:30.500Z",
            Q_INT64_C(1709634030500));
        utc("padded", " 2024-02-29T12:00:00z\n", "2024-02-29T12:00:00.000Z", Q_INT64_C(1709208000000));
        utc("expanded year of four digits", "+002024-03-05T00:00:00Z", "2024-03-05T00:00:00.000Z",
            Q_INT64_C(1709596800000));
        utc("expanded year", "+012345-01-01T00:00:00Z", "+012345-01-01T00:00:00.000Z", Q_INT64_C(327403382400000));
        // Without separators the last four digits of the date are month and day, so 0123450101 is
        // year 012345, January 1.
        utc("expanded year, basic form", "+0123450101T000000Z", "+012345-01-01T00:00:00.000Z",
            Q_INT64_C(327403382400000));
        utc("year before year 0", "-0001-01-01T00:00:00Z", "-000001-01-01T00:00:00.000Z", Q_INT64_C(-62198755200000));
        utc("offset into year 0", "-0001-12-31T23:00:00-02:00", "0000-01-01T01:00:00.000Z", Q_INT64_C(-62167215600000));
        // Year 0 exists and is a leap year in this calendar, while -1900, refused below, is not,
        // by the rule for full centuries.
        utc("leap day of year 0", "0000-02-29T00:00:00Z", "0000-02-29T00:00:00.000Z", Q_INT64_C(-62162121600000));
        utc("earliest", "-999999-01-01T00:00:00Z", "-999999-01-01T00:00:00.000Z", Q_INT64_C(-31619087596800000));
        utc("latest", "+999999-12-31T23:59:59Z", "+999999-12-31T23:59:59.000Z", Q_INT64_C(31494784780799000));
        local("no zone", "2024-03-05T10:20:30.250", "2024-03-05T10:20:30.250");
        local("date only", "2024-03-05", "2024-03-05T00:00:00.000");
        local("expanded year, no zone", "+012345-06-01T12:00:00", "+012345-06-01T12:00:00.000");
        // The range holds for the instant in UTC and not just for the written year: 23:30 plus one
        // hour falls into year 1000000.
        refused("offset past the latest year", "+999999-12-31T23:30:00-01:00");
        refused("February 29 of a common year", "2025-02-29T00:00:00Z");
        refused("February 29 of -1900", "-1900-02-29T00:00:00Z");
        refused("April 31", "2024-04-31T00:00:00Z");
        refused("month 13", "2024-13-05");
        refused("day 0", "2024-03-00");
        refused("hour 24", "2024-03-05T24:00:00Z");
        refused("minute 60", "2024-03-05T10:60:00Z");
        refused("second 60", "2024-03-05T10:20:60Z");
        refused("offset of 24 hours", "2024-03-05T10:20:30+24:00");
        refused("offset minute 60", "2024-03-05T10:20:30+05:60");
        utc("five digits without sign", "12345-01-01T00:00:00Z", "+012345-01-01T00:00:00.000Z",
            Q_INT64_C(327403382400000));
        utc("six digits without sign, basic form", "0123450101T000000Z", "+012345-01-01T00:00:00.000Z",
            Q_INT64_C(327403382400000));
        local("six digits without sign, no zone", "012345-06-01T12:00:00", "+012345-06-01T12:00:00.000");
        refused("seven digits", "+1234567-01-01T00:00:00Z");
        refused("three digits", "+123-01-01T00:00:00Z");
        refused("basic and extended mixed", "2024-0305");
        refused("zone without time", "2024-03-05Z");
        refused("not a date", "yesterday");
        refused("blank", "  ");
    }
    void timeTextsReadAlike()
    {
        QFETCH(QString, text);
        QFETCH(QString, read);
        QFETCH(qint64, epochMs);
        const std::string utf8 = text.toStdString();
        const std::optional<IsoDateTime> time = IsoDateTime::parse(utf8);
        const std::optional<QDateTime> fromJson = json_read::toDateTime(Json(utf8));
        const AppUpdateManifest manifest =
            AppUpdateManifest::fromJson({{"version", "1.0.0"}, {"publishedAt", utf8}, {"platforms", Json::object()}});
        // An empty expected text means that the time is refused. The next two checks tie the other
        // readers to this result, so the dereferences further down are reached with values
        // present.
        QCOMPARE(time.has_value(), !read.isEmpty());
        QCOMPARE(fromJson.has_value(), time.has_value());
        QCOMPARE(manifest.publishedAt.has_value(), time.has_value());
        if (!time) {
            return;
        }
        const bool zoned = !read.startsWith(QLatin1String("local:"));
        QCOMPARE(time->isUtc(), zoned);
        // mid(6) cuts off the six characters of "local:".
        QCOMPARE(time->toIso(), zoned ? read : read.mid(6));
        // For a time without zone this value depends on the machine, so it serves just to compare
        // the three readers with each other.
        const qint64 millis = time->msecsSinceEpoch();
        if (zoned) {
            QCOMPARE(millis, epochMs);
        }
        for (const QDateTime& t : {*fromJson, *manifest.publishedAt}) {
            QCOMPARE(t.toMSecsSinceEpoch(), millis);
            QCOMPARE(t.timeSpec(), zoned ? Qt::UTC : Qt::LocalTime);
        }
    }

    // The first of "publishedAt" and "release_date" that is there and not null wins.
    void publishedAtOrReleaseDate_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("utc");  // empty: no time
        // The time is given back in UTC, so 10:30:15 at +02:00 is expected as 08:30:15.
        QTest::newRow("null falls back") << R"("publishedAt":null,"release_date":"2026-03-01T10:30:15+02:00")"
                                         << "2026-03-01T08:30:15.000Z";
        QTest::newRow("missing falls back") << R"("release_date":"2026-03-01 10:30:15Z")" << "2026-03-01T10:30:15.000Z";
        QTest::newRow("published wins") << R"("publishedAt":"2026-01-02T03:04:05-01:00","release_date":"2026-03-01")"
                                        << "2026-01-02T04:04:05.000Z";
        // The choice is made by presence and not by readability: a text or number that gives no
        // time still keeps release_date from being used.
        QTest::newRow("unreadable text wins") << R"("publishedAt":"soon","release_date":"2026-03-01T00:00:00Z")" << "";
        QTest::newRow("number wins") << R"("publishedAt":1772355015,"release_date":"2026-03-01T00:00:00Z")" << "";
        QTest::newRow("both null") << R"("publishedAt":null,"release_date":null)" << "";
    }
    void publishedAtOrReleaseDate()
    {
        QFETCH(QString, fields);
        QFETCH(QString, utc);
        // The row's fields are spliced into an otherwise complete manifest, so the times are the
        // one thing that varies.
        const AppUpdateManifest manifest =
            manifestOf(("{\"version\":\"1.0.0\",\"platforms\":{}," + fields + "}").toUtf8().constData());
        QCOMPARE(manifest.publishedAt.has_value(), !utc.isEmpty());
        if (manifest.publishedAt) {
            QCOMPARE(manifest.publishedAt->timeSpec(), Qt::UTC);
            QCOMPARE(manifest.publishedAt->toString(Qt::ISODateWithMs), utc);
        }
    }

    void byteSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        // Units change at 1024. Small values get two decimals and 10.0 gets one: 1500000 / 1048576
        // is 1.4305, shown as 1.43 MB.
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("10240") << qint64(10240) << "10.0 KB";
        QTest::newRow("1.5e6") << qint64(1500000) << "1.43 MB";
        // The cast on the first factor makes the whole product 64-bit; in int it would overflow.
        // TB is the largest unit, so 2048 TB is not carried further.
        QTest::newRow("2048 TB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048.0 TB";
        QTest::newRow("-1") << qint64(-1) << "未知";
    }
    void byteSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteSize(bytes), text);
    }

    void openUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hasOpener");  // the host registered a URL opener
        QTest::addColumn<bool>("systemOpens");
        QTest::addColumn<QString>("error");  // empty: opened
        QTest::addColumn<bool>("handedOver");  // the address reached the opener
        QTest::newRow("https") << "  https://dl.example/app  " << true << true << "" << true;
        QTest::newRow("system refuses") << "https://dl.example/app" << true << false << "无法打开更新链接" << true;
        // Without an opener the user gets the same message as when the system refuses, but no
        // address is recorded.
        QTest::newRow("no opener") << "https://dl.example/app" << false << true << "无法打开更新链接" << false;
        // Addresses without a scheme or without HTTPS are turned down before the opener is asked,
        // which the last column checks.
        QTest::newRow("no scheme") << "dl.example/app" << true << true << "更新链接无效" << false;
        QTest::newRow("not https") << "http://dl.example/app" << true << true << "更新链接无效" << false;
        QTest::newRow("file") << "file:///etc/passwd" << true << true << "更新链接无效" << false;
    }
    void openUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, hasOpener);
        QFETCH(bool, systemOpens);
        QFETCH(QString, error);
        QFETCH(bool, handedOver);
        _urlOpener.result = systemOpens;
        AppUpdateService::Options o = options();
        if (!hasOpener) {
            o.urlOpener = nullptr;
        }
        AppUpdateService service(o);
        QString got;
        // runTask passes on an exception thrown in the task. When none comes, got stays empty and
        // matches the rows that expect the address to be opened.
        try {
            runTask(service.openUpdateUrl(url));
        } catch (const AppUpdateServiceException& e) {
            got = e.message();
        }
        QCOMPARE(got, error);
        QCOMPARE(_urlOpener.opened, handedOver ? QList<QUrl>{QUrl(url.trimmed())} : QList<QUrl>{});
    }

    // The prompt: once per start, only for an available update; "前往更新" closes the dialog
    // and opens the download; a refused launch shows the red message.
    void promptShowsUpdateOnce()
    {
        _server.route(manifestPath, {200, linuxManifest("1.3.0")});
        // The launch is made to fail, so that closing the dialog leads to the message checked
        // below.
        _urlOpener.result = false;
        AppNavigator navigator;
        GuiUpdatePrompt prompt(std::make_unique<AppUpdateService>(options()), navigator);
        DialogAnswerer dialogs(navigator);
        QStringList snacks;
        connect(&navigator, &AppNavigator::snackBarRequested, this,
                [&snacks](const QString& message) { snacks << message; });

        // Started without runTask, so the test can go on and answer the dialog itself.
        auto running = prompt.checkForGuiUpdateOnStartup();
        QVERIFY(testwait::until([&] { return dialogs.last() != nullptr; }, 5000));
        QPointer<DialogHandle> handle = dialogs.last();
        QVERIFY(prompt.dialogVisible());
        QStringList rows;
        for (const QVariant& row : handle->properties().value("rows").toList()) {
            rows << row.toMap().value("text").toString();
        }
        QCOMPARE(rows.value(0), QStringLiteral("当前版本：1.2.0+5"));
        QCOMPARE(rows.value(1), QStringLiteral("最新版本：1.3.0"));
        QVERIFY(rows.value(2).startsWith(QStringLiteral("发布时间：2026-03-01 ")));
        // The time may be shown in the machine's own zone, so just the day and the length of the
        // row are compared.
        QCOMPARE(rows.value(2).size(), QStringLiteral("发布时间：2026-03-01 08:30:15").size());
        QCOMPARE(rows.value(3), QStringLiteral("更新包大小：1.43 MB"));
        QCOMPARE(rows.mid(4), (QStringList{"更新说明", "• 修复连接问题", "• 新增功能"}));

        // Taken before the second start-up check, which must leave it unchanged: once the prompt
        // has run, it does not even ask the server.
        const int requests = int(_server.requests().size());
        handle->close(QStringLiteral("update"));
        QVERIFY(testwait::until([&] { return !snacks.isEmpty(); }, 2000));
        QCOMPARE(_urlOpener.opened, QList<QUrl>{QUrl("https://dl.example/app.tar.gz")});
        QCOMPARE(snacks, QStringList{"打开更新链接失败：无法打开更新链接"});
        QVERIFY(!prompt.dialogVisible());

        runTask(prompt.checkForGuiUpdateOnStartup());
        QCOMPARE(int(_server.requests().size()), requests);
    }

    void promptWithoutNotesOrFailures()
    {
        AppUpdateCheckResult result;
        result.status = Status::updateAvailable;
        result.currentVersion = QStringLiteral("1.0.0");
        // This manifest has no build, time, size or notes, and dialogRows leaves out the row for
        // each, so just the two versions remain.
        result.manifest = manifestOf("{\"version\":\"1.1.0\",\"platforms\":{\"linux\":{\"url\":\"https://d/l\"}}}");
        result.platform = QStringLiteral("linux");
        result.arch = QStringLiteral("x64");
        QStringList rows;
        for (const QVariant& row : GuiUpdatePrompt::dialogRows(result)) {
            rows << row.toMap().value("text").toString();
        }
        QCOMPARE(rows, (QStringList{"当前版本：1.0.0", "最新版本：1.1.0"}));

        // A failed check only logs.
        _server.route(manifestPath, {503, "{}"});
        AppNavigator navigator;
        QSignalSpy opened(&navigator, &AppNavigator::dialogOpened);
        GuiUpdatePrompt prompt(std::make_unique<AppUpdateService>(options()), navigator);
        // QTest fails the test if this exact message does not come, so the line also proves that
        // the failure is logged. It must be set before the check runs.
        QTest::ignoreMessage(QtDebugMsg, "【GUI 更新】检查失败: HTTP 503");
        runTask(prompt.checkForGuiUpdateOnStartup());
        QCOMPARE(opened.count(), 0);
    }
};

QUILLMOOR_TEST_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
