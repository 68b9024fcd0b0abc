/*
 * Checks how plugin listings are read and chosen: manifest and catalog JSON become typed records,
 * a package is resolved from them by platform and architecture, and the catalog service fetches a
 * remote listing or falls back to a local one. The table-driven slots send damaged JSON through
 * failure(), so a row pins the exact message or the kind of exception. Qt Test runs the slots in
 * order on one object, so the fake server started in initTestCase is shared, and a test that
 * publishes to it must withdraw its listings again. Service tests take their settings from
 * options() and work in temporary folders.
 */
#include "models/app_update_manifest.h"
#include "models/installed_workstation_plugin_record.h"
#include "models/workstation_plugin_manifest.h"
#include "services/workstation_plugin_catalog_service.h"
#include "support/fake_plugin_catalog.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/sha256.h"
#include "support/test_class.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The smallest entry the reader accepts. command and healthUrl are both required, as the rows "no
// command" and "no health" show by blanking one and removing the other.
Json entryJson()
{
    return Json{{"command", "bin/run"}, {"healthUrl", "http://127.0.0.1:8960/health"}};
}

// A complete, valid manifest that tests use as it is or damage through withPatch(). The digest is
// written AB, and resolveForPlatform() expects it back as ab, so the upper case matters to that
// test.
Json manifestJson()
{
    return Json{{"pluginId", "p1"},
                {"name", "Plug"},
                {"version", "1.2.0"},
                {"category", "native_helper"},
                {"description", "d"},
                {"platforms", {{"linux", {{"url", "https://dl.example/p.tgz"}, {"sha256", "AB"}, {"entry", entryJson()}}}}}};
}

// The failure text of reading `json` with `read`, or "" when it reads.
template <class F>
QString failure(F read)
{
    // JsonFormatError gives its own text and a JSON value of the wrong kind gives the fixed word
    // type_error, so one table column can name either outcome. Other exceptions, such as
    // parse_error for broken syntax, are not caught and leave the function.
    try {
        read();
        return {};
    } catch (const JsonFormatError& error) {
        return error.message();
    } catch (const nlohmann::json::type_error&) {
        return QStringLiteral("type_error");
    }
}

Json withPatch(Json base, const char* patch)
{
    // In a JSON merge patch a null deletes the key, nested objects merge key by key, and other
    // values, lists included, replace what was there. So {"pluginId":null} tests a missing id
    // rather than a null one, and a patch of the linux url keeps that package's sha256 and entry.
    base.merge_patch(Json::parse(patch));
    return base;
}
}  // namespace

class TestPluginCatalog : public QObject {
    Q_OBJECT

    FakePluginCatalog _catalog;

    // Settings for a service that talks to the fake server. The timeout keeps the hanging row of
    // fetchFallsBack to about a second and a half, the fake's certificate is added so that its
    // address can be verified, and cwd decides which local catalog the fallback produces.
    WorkstationPluginCatalogService::Options options(const QString& cwd)
    {
        WorkstationPluginCatalogService::Options o;
        o.catalogUri = _catalog.catalogUri();
        o.timeout = std::chrono::milliseconds(1500);
        o.extraCaCertificates = {_catalog.certificate()};
        o.workingDirectory = cwd;
        return o;
    }

private slots:
    // Runs once before the other slots. If it fails, Qt Test runs none of them, and the server's
    // own error text tells why.
    void initTestCase() { QVERIFY2(_catalog.start(testHost()), qPrintable(_catalog.errorText())); }

    // Which failure a damaged manifest reports first decides what the operator reads.
    void manifestReadingOrder_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QString>("message");
        // The control row: the unpatched manifest reads without failure, so a failure in a later
        // row comes from its patch.
        QTest::newRow("valid") << "{}" << "";
        QTest::newRow("no id") << R"({"pluginId":null})" << "pluginId 缺失";
        QTest::newRow("blank id") << R"({"pluginId":"  "})" << "pluginId 缺失";
        // Two fields are damaged at once and the message shows which is checked first. Rows of
        // this kind fix name before platforms, description before the category's value, and
        // platforms before that value too. Reordering the checks in the reader breaks them.
        QTest::newRow("name before platforms") << R"({"name":null,"platforms":null})" << "name 缺失";
        QTest::newRow("version is a number") << R"({"version":3})" << "version 缺失";
        QTest::newRow("description before category") << R"({"description":null,"category":"x"})"
                                                     << "description 缺失";
        QTest::newRow("platforms empty") << R"({"platforms":null})" << "p1 缺少 platforms";
        QTest::newRow("platforms before category value") << R"({"platforms":[],"category":"x"})"
                                                         << "p1 缺少 platforms";
        QTest::newRow("unknown category") << R"({"category":"robot"})" << "未知插件分类: robot";
        // A wrong kind here gets no message of its own; the JSON library's type_error comes
        // through. In the next row the null deletes the key, which shows that releaseNotes is
        // optional.
        QTest::newRow("release notes not a list") << R"({"releaseNotes":"a"})" << "type_error";
        QTest::newRow("release notes null") << R"({"releaseNotes":null})" << "";
        QTest::newRow("platform not an object") << R"({"platforms":{"linux":3}})" << "type_error";
        // linux is deleted so that mac is the one channel left to fail. An object patched onto a
        // missing key starts out empty, so mac becomes {} with neither entry nor variants.
        QTest::newRow("channel empty") << R"({"platforms":{"linux":null,"mac":{}}})" << "平台插件缺少 entry 或 variants";
        // The key entry is present, so the channel passes the check of the row above, and the list
        // is then rejected when the package itself is read.
        QTest::newRow("entry a list") << R"({"platforms":{"linux":null,"mac":{"entry":[],"url":"https://a/b.zip"}}})"
                                      << "插件包缺少 entry";
        QTest::newRow("variants a list") << R"({"platforms":{"linux":null,"mac":{"variants":[]}}})"
                                         << "平台插件 variants 格式错误";
        QTest::newRow("variants text") << R"({"platforms":{"mac":{"variants":"x"}}})" << "平台插件 variants 格式错误";
        QTest::newRow("variant text") << R"({"platforms":{"mac":{"variants":{"x64":1}}}})" << "平台变体 x64 格式错误";
        QTest::newRow("relative url") << R"({"platforms":{"linux":{"url":"pkg/p.zip"}}})"
                                      << "插件包下载地址无效: pkg/p.zip";
        // Both url and entry are wrong and the entry is reported. The row above keeps the valid
        // entry of the base manifest, which is why the url error can surface there.
        QTest::newRow("entry checked before url") << R"({"platforms":{"linux":{"url":"pkg/p.zip","entry":1}}})"
                                                  << "插件包缺少 entry";
        // With the url gone, sha256 and entry remain but there is no place to take the package
        // from. A localDirectory would do instead, as pkg() in resolveForArch_data relies on.
        QTest::newRow("no source") << R"({"platforms":{"linux":{"url":null}}})" << "插件包必须提供 url 或 localDirectory";
        QTest::newRow("no command") << R"({"platforms":{"linux":{"entry":{"command":" "}}}})" << "entry.command 缺失";
        QTest::newRow("no health") << R"({"platforms":{"linux":{"entry":{"healthUrl":null}}}})"
                                   << "entry.healthUrl 缺失";
        // A bare localhost parses as a relative path with neither scheme nor host, so it is not
        // enough that the text is present.
        QTest::newRow("bad health") << R"({"platforms":{"linux":{"entry":{"healthUrl":"localhost"}}}})"
                                    << "healthUrl 无效: localhost";
    }

    void manifestReadingOrder()
    {
        QFETCH(QString, patch);
        QFETCH(QString, message);
        const Json json = withPatch(manifestJson(), patch.toUtf8().constData());
        QCOMPARE(failure([&] { (void)WorkstationPluginManifest::fromJson(json); }), message);
    }

    void catalogReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("count");
        // The valid manifest is spliced in as text, so these rows test the list and the fields
        // around it.
        const std::string manifest = manifestJson().dump();
        QTest::newRow("no plugins") << R"({"generatedAt":"2026-01-01T00:00:00Z"})" << "插件 catalog 缺少 plugins" << 0;
        QTest::newRow("plugins object") << R"({"plugins":{}})" << "插件 catalog 缺少 plugins" << 0;
        QTest::newRow("not an object") << "[1]"
                                       << "插件 catalog 格式错误" << 0;
        // A list item that is not an object is passed over, so [1, manifest] gives one plugin. An
        // object that is a bad manifest is treated more strictly: in the last row a valid first
        // manifest does not save the catalog.
        QTest::newRow("number skipped") << QString::fromStdString(R"({"plugins":[1,)" + manifest + "]}") << "" << 1;
        QTest::newRow("source label number") << R"({"sourceLabel":1,"plugins":[]})" << "type_error" << 0;
        QTest::newRow("source label text") << R"({"sourceLabel":"cdn","plugins":[]})" << "" << 0;
        QTest::newRow("bad manifest fails all")
            << QString::fromStdString(R"({"plugins":[)" + manifest + R"(,{"pluginId":"x"}]})") << "name 缺失" << 0;
    }

    void catalogReading()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, count);
        WorkstationPluginCatalog catalog;
        QCOMPARE(failure([&] { catalog = WorkstationPluginCatalog::fromJsonString(text); }), message);
        // When reading throws, the assignment to catalog does not happen, so the count is compared
        // just for rows that succeed. The 0 in failing rows has no effect.
        if (message.isEmpty()) {
            QCOMPARE(catalog.plugins.size(), count);
        }
        // Broken syntax is a further outcome, which failure() would let through, so it is checked
        // apart from the table. It does not depend on the row.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, WorkstationPluginCatalog::fromJsonString("{"));
    }

    void categoriesAndEntryFields()
    {
        QCOMPARE(workstationPluginCategoryFromJsonValue(" native_helper "), WorkstationPluginCategory::nativeHelper);
        QCOMPARE(workstationPluginCategoryLabel(WorkstationPluginCategory::optionalBackend), QStringLiteral("增强功能"));
        // Args are trimmed, and empty or non-string items are dropped, so four items give a and b.
        // The environment is more lenient about kinds, turning 1 into "1" and true into "true",
        // but an empty name or an empty value drops the pair.
        const Json json = Json::parse(R"({"command":" python3 ","args":[" a ","",1,"b"],)"
                                      R"("healthUrl":"http://127.0.0.1:1/h","environment":{"E":"","N":1,"":"x","B":true},)"
                                      R"("workingDirectory":"  ","startupTimeoutSeconds":"12"})");
        const WorkstationPluginEntry entry = WorkstationPluginEntry::fromJson(json);
        QCOMPARE(entry.command, QStringLiteral("python3"));
        QCOMPARE(entry.args, (QStringList{"a", "b"}));
        // N stands before B as in the text, so the reader has to keep document order; a map sorted
        // by name would put B first.
        QCOMPARE(entry.environment, (std::vector<std::pair<QString, QString>>{{"N", "1"}, {"B", "true"}}));
        // A workingDirectory made of blanks counts as unset, not as a folder whose name is spaces.
        QVERIFY(!entry.workingDirectory);
        QCOMPARE(entry.startupTimeoutSeconds, std::optional<qint64>(12));
    }

    void startupTimeout_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");  // 0: none
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("text 0") << "\"0\"" << 0;
        // A real is refused even when its value is whole, while the text "12" two lines down in
        // the table is accepted. The last row, 1e308, lies far beyond the range of qint64 and
        // gives none as well.
        QTest::newRow("real 12.0") << "12.0" << 0;
        QTest::newRow("text 12") << "\"12\"" << 12;
        QTest::newRow("20") << "20" << 20;
        QTest::newRow("not a number") << "\"soon\"" << 0;
        QTest::newRow("negative") << "-3" << 0;
        QTest::newRow("huge real") << "1e308" << 0;
    }

    void startupTimeout()
    {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        Json json = entryJson();
        json["startupTimeoutSeconds"] = Json::parse(value.toStdString());
        const WorkstationPluginEntry entry = WorkstationPluginEntry::fromJson(json);
        // An absent timeout is folded into 0, the value that stands for none in the seconds
        // column.
        QCOMPARE(entry.startupTimeoutSeconds.value_or(0), qint64(seconds));
    }

    void resolveForArch_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("chosen");  // the chosen package's command; "" for none
        const auto pkg = [](const char* command) {
            // A local package needs neither url nor digest. The command serves as a name tag, by
            // which the test tells which package was chosen.
            return Json{{"localDirectory", "/p"}, {"entry", {{"command", command}, {"healthUrl", "http://h/"}}}};
        };
        auto row = [](const char* name, const Json& channel, const char* arch, const char* chosen) {
            QTest::newRow(name) << QString::fromStdString(channel.dump()) << arch << chosen;
        };
        // Architecture names are matched through aliases: AMD64 in the listing serves a request
        // for x64, and in the last row a request for aarch64 finds arm64.
        row("AMD64 serves x64", Json{{"variants", {{"AMD64", pkg("amd")}}}}, "x64", "amd");
        row("all when no own", Json{{"variants", {{"arm64", pkg("arm")}, {"all", pkg("all")}}}}, "x64", "all");
        // all is listed first and yet universal is chosen, so the preference goes by name and not
        // by position.
        row("universal before all", Json{{"variants", {{"all", pkg("all")}, {"universal", pkg("uni")}}}}, "x64", "uni");
        // The catch-all name needs its exact case. Universal with a capital is no match for arm64,
        // so nothing is chosen.
        row("Universal not a catch-all", Json{{"variants", {{"Universal", pkg("U")}}}}, "arm64", "");
        // A channel may carry a package of its own beside its variants. With arm64 as the sole
        // variant, x64 gets the channel's own package instead of none.
        row("default with other arch",
            Json{{"localDirectory", "/d"}, {"entry", {{"command", "default"}, {"healthUrl", "http://h/"}}},
                 {"variants", {{"arm64", pkg("arm")}}}},
            "x64", "default");
        row("aarch64 asked", Json{{"variants", {{"arm64", pkg("arm")}}}}, "aarch64", "arm");
    }

    void resolveForArch()
    {
        QFETCH(QString, channel);
        QFETCH(QString, arch);
        QFETCH(QString, chosen);
        const auto package = WorkstationPluginPlatformChannel::fromJson(Json::parse(channel.toStdString())).resolveForArch(arch);
        // A null QString compares equal to "", so finding no package satisfies a row whose chosen
        // column is empty.
        QCOMPARE(package ? package->entry.command : QString(), chosen);
    }

    // The station looks its own platform up: on this host the "linux" channel and its own arch.
    void resolveForPlatform()
    {
        WorkstationPluginManifest manifest = WorkstationPluginManifest::fromJson(manifestJson());
        QVERIFY(manifest.resolveForPlatform(hostArchKey()));
        QCOMPARE(manifest.resolveForPlatform(hostArchKey())->sha256, QStringLiteral("ab"));
        // Renaming the channel leaves its package untouched, so the failed lookup below is due to
        // the platform name alone.
        manifest.platforms.front().first = QStringLiteral("macos");
        QVERIFY(!manifest.resolveForPlatform(hostArchKey()));
    }

    void compatibility_data()
    {
        QTest::addColumn<QString>("gui");
        QTest::addColumn<QString>("min");
        QTest::addColumn<QString>("max");
        QTest::addColumn<QString>("result");  // "true", "false" or "fails"
        // The lower bound is inclusive. An empty min or max column means that the test leaves the
        // field as the manifest had it, unset, not that it sets an empty version.
        QTest::newRow("at minimum") << "1.0.0" << "1.0.0" << "" << "true";
        QTest::newRow("above maximum") << "1.0.0" << "" << "0.9.9" << "false";
        // A pre-release ranks below its release, as in Semantic Versioning. So 1.0.0 satisfies a
        // minimum of 1.0.0-dev, while 1.0.0-rc.1 in the next row misses a minimum of 1.0.0.
        QTest::newRow("release above pre-release") << "1.0.0" << "1.0.0-dev" << "" << "true";
        QTest::newRow("pre-release below release") << "1.0.0-rc.1" << "1.0.0" << "" << "false";
        // Semantic Versioning ignores build metadata when ranking, but here it counts: 1.0.0+5
        // ranks above 1.0.0 and so exceeds that maximum. In the next row build 5 lies between 4
        // and 10, which holds for numbers but not for text, where "10" sorts before "5".
        QTest::newRow("build after plain") << "1.0.0+5" << "" << "1.0.0" << "false";
        QTest::newRow("builds compared") << "1.0.0+5" << "1.0.0+4" << "1.0.0+10" << "true";
        // A short version is not padded to 1.0.0. It raises an error, as the malformed bound in
        // the next row does, instead of counting as incompatible.
        QTest::newRow("two parts") << "1.0" << "1.0.0" << "" << "fails";
        QTest::newRow("bad bound") << "1.0.0" << "" << "v2" << "fails";
        QTest::newRow("no bounds") << "3.1.4" << "" << "" << "true";
    }

    void compatibility()
    {
        QFETCH(QString, gui);
        QFETCH(QString, min);
        QFETCH(QString, max);
        QFETCH(QString, result);
        WorkstationPluginManifest manifest = WorkstationPluginManifest::fromJson(manifestJson());
        if (!min.isEmpty()) {
            manifest.minGuiVersion = min;
        }
        if (!max.isEmpty()) {
            manifest.maxGuiVersion = max;
        }
        QString got;
        // An unreadable version throws, a third result besides compatible and incompatible that
        // callers of this query have to expect.
        try {
            got = manifest.isCompatibleWithGuiVersion(gui) ? QStringLiteral("true") : QStringLiteral("false");
        } catch (const JsonFormatError&) {
            got = QStringLiteral("fails");
        }
        QCOMPARE(got, result);
    }

    // Keys in their written order; times in UTC with microseconds kept as read.
    void recordRoundTrip()
    {
        // Key order here differs from the expected output: startupTimeoutSeconds and environment
        // stand before workingDirectory, and lastStartedAt before sourceLabel. The output must
        // follow the writer's own order, not that of the input.
        const Json json = Json::parse(R"({"pluginId":"p","version":"1","installDir":"/x/1",)"
                                      R"("entry":{"command":"c","args":["a"],"healthUrl":"http://h:1/x","startupTimeoutSeconds":3,)"
                                      R"("environment":{"K":"V"},"workingDirectory":"${bundleRoot}"},)"
                                      R"("installedAt":"2026-03-01T10:30:15.250123+02:00","lastStartedAt":"2026-03-01T08:00:00Z",)"
                                      R"("sourceLabel":"rollback"})");
        const InstalledWorkstationPluginRecord record = InstalledWorkstationPluginRecord::fromJson(json, utcNow());
        // The installation time 10:30:15.250123+02:00 becomes 08:30:15.250123Z, two hours earlier
        // on the clock with its six fraction digits kept. A time without a fraction is written
        // with three zeros. The placeholder ${bundleRoot} passes through unexpanded.
        const std::string expected =
            R"({"pluginId":"p","version":"1","installDir":"/x/1","entry":{"command":"c","args":["a"],)"
            R"("healthUrl":"http://h:1/x","workingDirectory":"${bundleRoot}","environment":{"K":"V"},)"
            R"("startupTimeoutSeconds":3},"installedAt":"2026-03-01T08:30:15.250123Z","sourceLabel":"rollback",)"
            R"("lastStartedAt":"2026-03-01T08:00:00.000Z"})";
        // Comparing the dumped text, not the Json values, makes key order part of the check.
        QCOMPARE(QString::fromStdString(record.toJson().dump()), QString::fromStdString(expected));

        // Passing an empty std::optional<IsoDateTime> clears lastStartedAt, which this record does
        // have, while installDir is carried over unchanged.
        const auto cleared = record.copyWith(std::nullopt, std::optional<IsoDateTime>(), std::optional<QString>());
        QVERIFY(!cleared.lastStartedAt);
        QCOMPARE(cleared.installDir, record.installDir);

        // The empty entry lacks its command and healthUrl too, so the message also shows that
        // installDir is checked before the entry.
        const Json noDir = Json::parse(R"({"pluginId":"p","version":"1","entry":{}})");
        QCOMPARE(failure([&] { (void)InstalledWorkstationPluginRecord::fromJson(noDir, utcNow()); }),
                 QStringLiteral("installDir 缺失"));
        const Json textEntry = Json::parse(R"({"pluginId":"p","version":"1","installDir":"/d","entry":"x"})");
        QCOMPARE(failure([&] { (void)InstalledWorkstationPluginRecord::fromJson(textEntry, utcNow()); }),
                 QStringLiteral("type_error"));
    }

    // Every failure of the remote catalog falls back to the local one, silently.
    void fetchFallsBack_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hang");
        QTest::addColumn<bool>("remote");
        // The inner braces make a list holding one manifest. The rows 404 and 202 carry this same
        // valid body, so it is refused for its status alone; 202 shows that a success code other
        // than 200 does not count.
        const QByteArray good = QByteArray::fromStdString(Json{{"plugins", {manifestJson()}}}.dump());
        QTest::newRow("ok") << 200 << good << false << true;
        QTest::newRow("404") << 404 << good << false << false;
        QTest::newRow("202") << 202 << good << false << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << false << false;
        QTest::newRow("bad manifest") << 200 << QByteArray(R"({"plugins":[{"pluginId":"x"}]})") << false << false;
        QTest::newRow("type error") << 200 << QByteArray(R"({"sourceLabel":[],"plugins":[]})") << false << false;
        // This body is a well-formed catalog with no plugins, but 1100000 bytes of padding take it
        // past 1 MiB, which is 1048576, so size alone must refuse it. The next row stays below
        // that limit, and its 100000 open brackets must end in the fallback, not in a crash.
        QTest::newRow("over 1 MiB") << 200 << QByteArray(R"({"plugins":[],"pad":")") + QByteArray(1100000, 'a') + "\"}"
                                    << false << false;
        QTest::newRow("deep") << 200 << QByteArray(100000, '[') << false << false;
        QTest::newRow("hang") << 200 << good << true << false;
    }

    void fetchFallsBack()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hang);
        QFETCH(bool, remote);
        FakeHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        reply.behaviour = hang ? FakeHttpServer::Behaviour::hang : FakeHttpServer::Behaviour::reply;
        // The reply is queued under the path the service will ask for, and has to be in place
        // before the fetch starts.
        _catalog.server().enqueue(_catalog.catalogUri().path(), reply);
        QTemporaryDir cwd;
        WorkstationPluginCatalogService service(options(cwd.path()));
        const WorkstationPluginCatalog catalog = runTask(service.fetchCatalog());
        // Either listing has one plugin, so the count holds both ways and the id tells them apart:
        // p1 comes from the server, workstation-core from the local catalog.
        QCOMPARE(catalog.plugins.size(), 1);
        QCOMPARE(catalog.plugins[0].pluginId, remote ? QStringLiteral("p1") : QStringLiteral("workstation-core"));
        // The server is shared by the rows and its request list grows, so the last request is the
        // one made in this row. The request is expected in fallback rows too, the hanging one
        // included.
        QCOMPARE(_catalog.server().requests().constLast().header("Accept"), QByteArray("application/json"));
    }

    // What a catalog publishes is what the station resolves for this host: the package address
    // and digest as listed, and a newer version replacing the old listing.
    void fetchesThePublishedCatalog()
    {
        // The first package sets no digest, and its listing is expected to carry the SHA-256 of
        // the archive bytes. The second sets its own, 64 times A, which must read back in lower
        // case.
        FakePluginCatalog::Package first;
        first.archive = "first archive";
        FakePluginCatalog::Package second;
        second.pluginId = QStringLiteral("p2");
        second.version = QStringLiteral("2.1.0");
        second.path = QStringLiteral("/packages/p2.zip");
        second.archive = "second archive";
        second.sha256 = QString(64, QLatin1Char('A'));
        _catalog.publish(first);
        _catalog.publish(second);
        QTemporaryDir cwd;
        WorkstationPluginCatalogService service(options(cwd.path()));
        WorkstationPluginCatalog catalog = runTask(service.fetchCatalog());
        QCOMPARE(catalog.plugins.size(), 2);
        const auto p1 = catalog.plugins[0].resolveForPlatform(hostArchKey());
        QVERIFY(p1);
        QCOMPARE(p1->url, std::optional<QUrl>(_catalog.server().url(first.path)));
        QCOMPARE(p1->sha256, std::optional<QString>(sha256Hex(first.archive)));
        const auto p2 = catalog.plugins[1].resolveForPlatform(hostArchKey());
        QVERIFY(p2);
        QCOMPARE(p2->sha256, std::optional<QString>(QString(64, QLatin1Char('a'))));

        // Publishing an id again replaces its listing and puts it at the end: the count stays 2,
        // and p1 is now at index 1, behind p2.
        first.version = QStringLiteral("1.1.0");
        first.path = QStringLiteral("/packages/p1-1.1.0.tgz");
        _catalog.publish(first);
        catalog = runTask(service.fetchCatalog());
        QCOMPARE(catalog.plugins.size(), 2);
        QCOMPARE(catalog.plugins[1].pluginId, QStringLiteral("p1"));
        QCOMPARE(catalog.plugins[1].version, QStringLiteral("1.1.0"));
        // The server outlives this test, so both listings are taken down for the tests that
        // follow.
        _catalog.withdraw(QStringLiteral("p1"));
        _catalog.withdraw(QStringLiteral("p2"));
    }

    void plainHttpIsNeverFetched()
    {
        QTemporaryDir cwd;
        auto o = options(cwd.path());
        // Just the scheme changes, while host, port and path still point at the running server.
        // The local plugin id and the unchanged request count together show that nothing was asked
        // of it.
        o.catalogUri.setScheme(QStringLiteral("http"));
        const qsizetype before = _catalog.server().requests().size();
        WorkstationPluginCatalogService service(o);
        QCOMPARE(runTask(service.fetchCatalog()).plugins[0].pluginId, QStringLiteral("workstation-core"));
        QCOMPARE(_catalog.server().requests().size(), before);
    }

    // Without a root: the sample manifest from the current folder; it is offered for this
    // platform only when --plugin-dev-root names the package folder.
    void localCatalog()
    {
        // The empty folder holds no repository markers, so the sample listing 0.1.0-dev is
        // expected. With a repository root found, repositoryRoot() expects 0.2.0-dev instead.
        QTemporaryDir cwd;
        WorkstationPluginCatalogService service(options(cwd.path()));
        const WorkstationPluginCatalog catalog = service.localDevelopmentCatalog();
        QVERIFY(catalog.generatedAt && catalog.generatedAt->isUtc());
        const WorkstationPluginManifest& m = catalog.plugins.at(0);
        QCOMPARE(m.version, QStringLiteral("0.1.0-dev"));
        QCOMPARE(m.minGuiVersion, std::optional<QString>("1.0.0"));
        QVERIFY(!m.resolveForPlatform(hostArchKey()));
        // The manifest does list a package, though not one that the lookup for this host finds, so
        // its channel is read directly through front().
        const auto package = m.platforms.front().second.resolveForArch(QStringLiteral("x64"));
        QCOMPARE(package->localDirectory, std::optional<QString>(QDir(cwd.path()).filePath("plugin_samples/workstation_core")));
        QCOMPARE(package->entry.healthUrl, QUrl("http://127.0.0.1:8960/health"));
        // The port given to the script has to agree with the one in healthUrl, 8960 in both, or
        // the health check would ask where the plugin does not listen.
        QCOMPARE(package->entry.args, (QStringList{"bin/sample_workstation_core_plugin.py", "--port", "8960"}));

        auto o = options(cwd.path());
        o.devPackageDirectory = cwd.filePath(QStringLiteral("mine"));
        const auto offered = WorkstationPluginCatalogService(o).localDevelopmentCatalog().plugins[0].resolveForPlatform(hostArchKey());
        QVERIFY(offered);
        QCOMPARE(offered->localDirectory, std::optional<QString>(o.devPackageDirectory));
    }

    void repositoryRoot_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("root");  // relative to the temporary folder; "-" for none
        QTest::newRow("repo") << QStringList{"desktop_gui/CMakeLists.txt", "arm_driver_new/ARCHITECTURE.md"} << ""
                              << "";
        // Started inside desktop_gui, the search reports the root with .. left in the path. The
        // test compares text, so a normalised path would fail here.
        QTest::newRow("from desktop_gui") << QStringList{"desktop_gui/CMakeLists.txt"} << "desktop_gui"
                                          << "desktop_gui/..";
        // sub/x is there so that the folder sub exists to start from; the markers lie one level
        // up.
        QTest::newRow("parent is repo") << QStringList{"desktop_gui/CMakeLists.txt", "arm_driver_new/ARCHITECTURE.md",
                                                       "sub/x"}
                                        << "sub" << "";
        // A CMakeLists.txt directly in the starting folder does not make it a root.
        QTest::newRow("marker only") << QStringList{"CMakeLists.txt"} << "" << "-";
    }

    void repositoryRoot()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, cwd);
        QFETCH(QString, root);
        QTemporaryDir dir;
        for (const QString& file : files) {
            // The parent folders come first because QFile does not create them. Opening for
            // writing then leaves an empty file, so the search can go by a marker's existence but
            // not by its content.
            const QString path = dir.filePath(file);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        WorkstationPluginCatalogService service(options(dir.filePath(cwd)));
        const std::optional<QString> found = service.findRepositoryRoot();
        // No root becomes "-" to match the column. Otherwise the expected path is joined to the
        // temporary folder and a closing slash is cut off, so that an empty root column compares
        // equal to the folder itself.
        QCOMPARE(found.value_or(QStringLiteral("-")),
                 root == QLatin1String("-") ? root : QDir(dir.path()).filePath(root).replace(QRegularExpression("/$"), ""));
        // A found root switches the local catalog to a different listing, whose first environment
        // value is that root and whose health path differs from the sample's.
        if (found) {
            const WorkstationPluginCatalog catalog = service.localDevelopmentCatalog();
            const WorkstationPluginManifest& m = catalog.plugins[0];
            QCOMPARE(m.version, QStringLiteral("0.2.0-dev"));
            const auto package = m.platforms.front().second.resolveForArch(QStringLiteral("arm64"));
            QCOMPARE(package->entry.environment.at(0).second, *found);
            QCOMPARE(package->entry.healthUrl.path(), QStringLiteral("/api/point-cloud-grasp/health"));
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included below it or
// the program will not link.
QUILLMOOR_TEST_MAIN(TestPluginCatalog)
#include "test_plugin_catalog.moc"
