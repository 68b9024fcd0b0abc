/*
 * Checks how firmware-update JSON is read into typed values and how the update service's static
 * helpers choose messages, compare versions and build file names. Most tests are tables: a `_data`
 * slot fills the rows and Qt Test runs the slot of the same name once per row. For the JSON tables
 * the row text goes through parseQuoted(), the reader runs inside readError(), and the message it
 * throws is compared with the expected one. An empty expected message means the input is accepted,
 * and the fields are then compared as well.
 */
#include "models/firmware_ota_manifest.h"
#include "services/firmware_ota_service.h"
#include "support/test_class.h"

#include <QTest>

namespace {
// A manifest that passes, with `patch` merged over the top level.
Json manifestWith(const Json& patch)
{
    // The blanks and capitals are deliberate: accepted rows must come out as "1.4.0" and "abcdef",
    // which proves trimming and lower-casing.
    Json json{{"channel", "stable"},
              {"version", " 1.4.0 "},
              {"arch", "arm64"},
              {"sha256", " ABCDEF "},
              {"size", 1024},
              {"url", " https://dl.example/fw.tar.gz "},
              {"minBootstrapVersion", "1.0.0"}};
    for (const auto& [key, value] : patch.items()) {
        // A leading '-' on a key with a null value removes that field, so {'-url':null} gives a
        // manifest without url. A null under a plain key stays in as JSON null. front() is
        // evaluated just for null values, so such a key must not be empty.
        if (value.is_null() && key.front() == '-') {
            json.erase(key.substr(1));
        } else {
            // Replaces the whole value; nested objects and lists are not merged.
            json[key] = value;
        }
    }
    return json;
}

// Streams one row in the column order set up by manifestReader_data(), so the two must change
// together. Size is a qint64 because Qt Test checks each value against its column type. Rejected
// rows leave out the last three values, which the test then never fetches.
void row(const char* name, const char* patch, const char* error, const char* arch = "", qint64 size = 0,
         const char* url = "")
{
    QTest::newRow(name) << QString::fromUtf8(patch) << QString::fromUtf8(error) << QString::fromUtf8(arch) << size
                        << QString::fromUtf8(url);
}

// The tables write JSON with single quotes.
Json parseQuoted(const QString& text)
{
    // Each apostrophe becomes a double quote, so a table text cannot hold one inside a string. The
    // copy is needed because replace() works in place.
    return Json::parse(QString(text).replace(QLatin1Char('\''), QLatin1Char('"')).toStdString());
}

// Turns the outcome of a read into text: the message of a JsonFormatError, or an empty string when
// nothing was thrown. Other exception types pass through and fail the test instead of being taken
// for a rejection.
QString readError(const std::function<void()>& read)
{
    try {
        read();
    } catch (const JsonFormatError& error) {
        return error.message();
    }
    return {};
}
}  // namespace

class TestFirmwareOtaReaders : public QObject {
    Q_OBJECT
private slots:
    void timingsArePinned()
    {
        const FirmwareOtaTimings t;
        // count() gives the bare number in the field's own unit, so a changed unit breaks this
        // check just as a changed duration does.
        for (auto value : {t.request, t.downloadHead, t.downloadInactivity, t.uploadInactivity, t.uploadReply}) {
            QCOMPARE(value.count(), 12000);
        }
        QCOMPARE(t.downloadRateWindow.count(), 60000);
        QCOMPARE(t.downloadMinBytesPerSecond, 16 * 1024);
        // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit
        // int can hold.
        QCOMPARE(FirmwareOtaService::maxPackageBytes, qint64(2) << 30);
        QCOMPARE(FirmwareOtaService::defaultManifestUri().path(), QStringLiteral("/hardware-ota/current/manifest.json"));
        QCOMPARE(FirmwareOtaService::defaultManifestUri().scheme(), QStringLiteral("https"));
    }

    void manifestReader_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::addColumn<QString>("arch");   // accepted: the arch, the size and the url read
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("url");
        row("top level", "{}", "", "arm64", 1024, "https://dl.example/fw.tar.gz");
        // The matching name wins over an earlier entry, after trimming and ignoring case. This
        // component has no sha256, so that still comes from the top level.
        row("named component, case and blanks", "{'components':[{'name':'other','arch':'x'},{'name':' VantorArm-RPI ','arch':'armv7','size':7,'url':'http://c/b'}]}", "", "armv7", 7, "http://c/b");
        // With no matching name the first object is used: 1 and 'x' are skipped and size 9 is
        // taken, not 11. Its missing arch and url come from the top level.
        row("first object without the name", "{'components':[1,'x',{'name':'other','size':9},{'size':11}]}", "",
            "arm64", 9, "https://dl.example/fw.tar.gz");
        row("no object in the list", "{'components':[1,[2]]}", "", "arm64", 1024, "https://dl.example/fw.tar.gz");
        row("null component value falls back", "{'components':[{'arch':null,'size':null}]}", "", "arm64", 1024,
            "https://dl.example/fw.tar.gz");
        // Zero is a present value, unlike null, so the valid 1024 of the top level does not
        // replace it and the manifest is rejected.
        row("component size 0 beats the top level", "{'components':[{'size':0}]}", "OTA manifest 缺少合法 size");
        row("size as numeric text", "{'size':'1024'}", "OTA manifest 缺少合法 size");
        row("size real", "{'size':1024.5}", "OTA manifest 缺少合法 size");
        row("size 1e308", "{'size':1e308}", "OTA manifest 缺少合法 size");
        // This is 2^64 - 1; squeezed into a signed 64-bit number it would turn into -1.
        row("size above int64", "{'size':18446744073709551615}", "OTA manifest 缺少合法 size");
        // Rows with several faults at once pin the order of the checks, since the first failing
        // check decides the message.
        row("channel checked first", "{'-channel':null,'-version':null,'size':0}", "OTA manifest 缺少 channel");
        row("blank version", "{'version':'  '}", "OTA manifest 缺少 version");
        row("arch before sha256", "{'arch':1,'sha256':''}", "OTA manifest 缺少 arch");
        row("sha256 before size", "{'-sha256':null,'size':-1}", "OTA manifest 缺少 sha256");
        row("size before url", "{'size':0,'-url':null}", "OTA manifest 缺少合法 size");
        row("no url", "{'url':'   '}", "OTA manifest 缺少 url");
        // The message quotes the url as received, so two blanks follow the colon: one from the
        // message and one from the value.
        row("url without scheme, untrimmed", "{'url':' dl.example/fw '}", "OTA manifest url 无效:  dl.example/fw ");
        row("bootstrap last", "{'-minBootstrapVersion':null}", "OTA manifest 缺少 minBootstrapVersion");
        row("snake-case bootstrap", "{'-minBootstrapVersion':null,'min_bootstrap_version':'0.9'}", "", "arm64", 1024,
            "https://dl.example/fw.tar.gz");
    }

    void manifestReader()
    {
        QFETCH(QString, patch);
        QFETCH(QString, error);
        const Json json = manifestWith(parseQuoted(patch));
        QCOMPARE(readError([&] { FirmwareOtaManifest::fromJson(json); }), error);
        // Rejected rows end here, because their remaining columns hold placeholders.
        if (!error.isEmpty()) {
            return;
        }
        const FirmwareOtaManifest manifest = FirmwareOtaManifest::fromJson(json);
        QFETCH(QString, arch);
        QFETCH(qint64, size);
        QFETCH(QString, url);
        // One constant serves all accepted rows because none of them patches the version; the same
        // goes for sha256 below.
        QCOMPARE(manifest.targetVersion, QStringLiteral("1.4.0"));
        QCOMPARE(manifest.arch, arch);
        QCOMPARE(manifest.size, size);
        QCOMPARE(manifest.url.toString(), url);
        QCOMPARE(manifest.sha256, QStringLiteral("abcdef"));
        QVERIFY(!manifest.minBootstrapVersion.isEmpty());
    }

    void releaseNotes()
    {
        // Keys in the order en, zh, de; the zh text again in the list, and a blank entry.
        const Json json = manifestWith(parseQuoted("{'releaseNotes':['  中文说明 ', '', 3],'changelog':{'en':'English notes','zh':'中文说明','de':' Deutsche Hinweise '}}"));
        // The list entry comes first, trimmed. The empty string and the number 3 leave no entry,
        // the repeated Chinese text is dropped, and English precedes German.
        QCOMPARE(FirmwareOtaManifest::fromJson(json).releaseNotes,
                 QStringList({"中文说明", "English notes", "Deutsche Hinweise"}));
    }

    void infoReader_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        // Holds neither the braces nor the port, so each row using it can supply its own port and
        // fail on that alone.
        const char* ok = "'sw_version':' 1.0.0 ','bootstrap_version':'1','ota_state':'idle'";
        QTest::newRow("port integer") << QString("{%1,'ota_http_port':8890}").arg(ok) << "";
        QTest::newRow("port integer text") << QString("{%1,'ota_http_port':'8890'}").arg(ok) << "";
        QTest::newRow("extra keys") << QString("{%1,'ota_http_port':1,'busy_reason':null,'arch':'a'}").arg(ok)
                                    << "";
        QTest::newRow("port 0") << QString("{%1,'ota_http_port':0}").arg(ok) << "设备缺少合法 ota_http_port";
        QTest::newRow("port words") << QString("{%1,'ota_http_port':'web'}").arg(ok) << "设备缺少合法 ota_http_port";
        QTest::newRow("port real") << QString("{%1,'ota_http_port':8890.5}").arg(ok) << "设备缺少合法 ota_http_port";
        QTest::newRow("no version") << "{'bootstrap_version':'1','ota_state':'idle','ota_http_port':1}"
                                    << "设备缺少 sw_version";
        QTest::newRow("no bootstrap") << "{'sw_version':'1','ota_state':'idle','ota_http_port':1}"
                                      << "设备缺少 bootstrap_version";
        // The port is missing here too, so the expected message also shows that the state is
        // checked before the port.
        QTest::newRow("blank state") << "{'sw_version':'1','bootstrap_version':'1','ota_state':' '}"
                                     << "设备缺少 ota_state";
    }

    void infoReader()
    {
        QFETCH(QString, body);
        QFETCH(QString, error);
        const Json json = parseQuoted(body);
        QCOMPARE(readError([&] { DeviceOtaInfo::fromJson(json); }), error);
        if (error.isEmpty()) {
            QCOMPARE(DeviceOtaInfo::fromJson(json).swVersion, QStringLiteral("1.0.0"));
        }
    }

    void statusReader_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("errorText");  // "<none>" when absent
        QTest::newRow("no error") << "{'state':' applying ','currentVersion':'1.0.0','targetVersion':'2'}" << ""
                                  << "<none>";
        QTest::newRow("null error") << "{'state':'failed','currentVersion':'1.0.0','error':null}" << "" << "<none>";
        // A number is accepted as an error and read as its text, whereas a number as state is
        // rejected below.
        QTest::newRow("number error") << "{'state':'failed','currentVersion':'1.0.0','error':42}" << "" << "42";
        QTest::newRow("markup error") << "{'state':'failed','currentVersion':'1.0.0','error':'<b>x</b>'}" << ""
                                      << "<b>x</b>";
        QTest::newRow("no state") << "{'currentVersion':'1.0.0'}" << "设备缺少 OTA state" << "";
        QTest::newRow("state number") << "{'state':1,'currentVersion':'1.0.0'}" << "设备缺少 OTA state" << "";
        QTest::newRow("no version") << "{'state':'idle','currentVersion':''}" << "设备缺少 currentVersion" << "";
    }

    void statusReader()
    {
        QFETCH(QString, body);
        QFETCH(QString, error);
        QFETCH(QString, errorText);
        const Json json = parseQuoted(body);
        QCOMPARE(readError([&] { DeviceOtaStatus::fromJson(json); }), error);
        if (error.isEmpty()) {
            const DeviceOtaStatus status = DeviceOtaStatus::fromJson(json);
            QCOMPARE(status.currentVersion, QStringLiteral("1.0.0"));
            QCOMPARE(status.error.value_or(QStringLiteral("<none>")), errorText);
            // Holds for the accepted states in this table, "applying" and "failed". A row with
            // another final state would need its own expected value.
            QCOMPARE(status.isFinal(), status.state == QLatin1String("failed"));
        }
    }

    void reasons_data()
    {
        QTest::addColumn<QString>("reason");  // "<none>": absent
        QTest::addColumn<QString>("message");
        QTest::newRow("busy") << "busy" << "设备当前忙碌，请先断开连接并停止机械臂进程";
        QTest::newRow("arm_group_running") << "arm_group_running" << "设备仍在运行机械臂进程，请先断开并停止控制";
        QTest::newRow("ota_in_progress") << "ota_in_progress" << "设备已有 OTA 任务在执行";
        QTest::newRow("downgrade") << "downgrade_not_allowed" << "目标版本不高于当前版本，已拒绝降级";
        QTest::newRow("bootstrap") << "bootstrap_too_old" << "设备基座版本过旧，需要先人工升级基座";
        QTest::newRow("space") << "insufficient_space" << "设备剩余空间不足，无法执行升级";
        QTest::newRow("arch") << "arch_mismatch" << "升级包架构与设备不匹配";
        QTest::newRow("sha") << "sha256_mismatch" << "升级包校验失败，SHA256 不匹配";
        QTest::newRow("not uploaded") << "package_not_uploaded" << "设备端未找到已上传的升级包";
        QTest::newRow("invalid") << "invalid_request" << "升级请求参数不完整";
        QTest::newRow("rolled back") << "rolled_back" << "升级失败，设备已自动回滚到上一版本";
        QTest::newRow("failed") << "failed" << "升级失败";
        QTest::newRow("none") << "<none>" << "升级失败";
        QTest::newRow("empty") << "" << "升级失败";
        // An unknown code is appended to the general message, and matching is case-sensitive, so
        // "Busy" counts as unknown.
        QTest::newRow("other") << "disk_on_fire" << "升级失败：disk_on_fire";
        QTest::newRow("case differs") << "Busy" << "升级失败：Busy";
    }

    void reasons()
    {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        // An empty reason stays a present value, so the "none" and "empty" rows take different
        // inputs to the same message.
        const std::optional<QString> given = reason == QLatin1String("<none>") ? std::nullopt : std::optional(reason);
        QCOMPARE(FirmwareOtaService::humanizeReason(given), message);
    }

    void remoteNewer_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("newer");
        // Semantic versioning ignores build metadata in precedence, but here an added build counts
        // as newer.
        QTest::newRow("build added") << "1.2.3" << "1.2.3+1" << true;
        QTest::newRow("release above pre-release") << "1.2.3-beta" << "1.2.3" << true;
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << false;
        QTest::newRow("older") << "1.10.0" << "1.9.9" << false;
        // Parts compare as numbers: 10 is above 9, although as text "1.10.0" would sort before
        // "1.9.0".
        QTest::newRow("numeric minor") << "1.9.0" << "1.10.0" << true;
        QTest::newRow("pre-release numeric below alpha") << "1.0.0-1" << "1.0.0-alpha" << true;
        QTest::newRow("shorter pre-release first") << "1.0.0-a.b" << "1.0.0-a" << false;
        QTest::newRow("non-semantic, blanks only") << " v1 " << "v1" << false;
        // When either side is not a semantic version, the trimmed texts are compared and a
        // difference counts as newer. That is why "1.0" is reported as newer than "2.0.0" below.
        QTest::newRow("non-semantic differ") << "v1" << "v2" << true;
        QTest::newRow("one side non-semantic") << "2.0.0" << " 1.0 " << true;
        QTest::newRow("blanks break semver") << " 1.2.3" << "1.2.3" << false;
    }

    void remoteNewer()
    {
        QFETCH(QString, current);
        QFETCH(QString, target);
        QFETCH(bool, newer);
        QCOMPARE(FirmwareOtaService::isRemoteNewer(current, target), newer);
    }

    void packageFileNames_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << "1.2.0-rc.1+7" << "vantorarm-rpi-1.2.0-rc.1+7.tar.gz";
        // Dots stay but each slash becomes an underscore, so the result is one file name and
        // cannot name another directory.
        QTest::newRow("climbs out") << "../../x" << "vantorarm-rpi-.._.._x.tar.gz";
        QTest::newRow("markup and blanks") << "<b> 1" << "vantorarm-rpi-_b__1.tar.gz";
        // The version part is cut to 64 characters.
        QTest::newRow("long") << QString(100, QLatin1Char('9')) << "vantorarm-rpi-" + QString(64, QLatin1Char('9')) + ".tar.gz";
    }

    void packageFileNames()
    {
        QFETCH(QString, version);
        QFETCH(QString, fileName);
        QCOMPARE(FirmwareOtaService::packageFileName(version), fileName);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated moc code has to be included after
// it.
QUILLMOOR_TEST_GUILESS_MAIN(TestFirmwareOtaReaders)
#include "test_firmware_ota_readers.moc"
