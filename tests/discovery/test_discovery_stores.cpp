/*
 * Checks the JSON stores in the settings folder (quick access, aliases and device configurations),
 * the SettingsFile reader and writer, and the payload and gripper arithmetic of DeviceConfig. Some
 * tests use a service directly on a temporary folder; others go through a ProviderScope to see the
 * stores and the selected robot's record change together. The stores share one contract: content
 * that cannot be used reads as empty, the next save moves it aside under a ".broken-" name, and a
 * save that fails throws SettingsWriteException. File contents are mostly compared byte for byte,
 * so key order and number format count.
 */
#include "models/device_config.h"
#include "providers/device_config_provider.h"
#include "providers/robot_alias_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "services/robot_alias_service.h"
#include "services/robot_device_config_service.h"
#include "services/robot_quick_access_service.h"
#include "services/settings_file.h"
#include "support/log_capture.h"
#include "support/nested_json.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>

namespace {
// Makes the parent folder first. The file is closed when f goes out of scope, so the bytes are on
// disk once the call returns. QVERIFY needs a void function and leaves only this helper: after a
// failed open the calling test still runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that is absent or cannot be opened gives an empty array, so a comparison with real
// content fails instead of stopping the run.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists plain files only. A folder or FIFO that was set aside does not show here, so
// settingsFileNotRegular uses a wider filter of its own.
QStringList brokenCopies(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.broken-*")}, QDir::Files);
}

// The exact text expected from the default configuration. Numbers are sent as text and their
// spelling differs from row to row ("35", "45.0", "1.5"), so a payload with equal values in
// another format would not match. There are six motor rows, each mst_id being its can_id plus
// 0x10.
const char* const kDefaultPayload =
    R"({"controller":{"prefix":"arm_default","com_hz":"1000","driver_control_hz":"1000","motion_control_hz":"250",)"
    R"("max_vel":"10","max_acc":"30","max_jerk":"50","urdf_file":"/home/robot/Arm_Code/arm_driver_new/vantor_v4/urdf/robot_v4.urdf",)"
    R"("eef_name":"l_quest_eef","init_position":"0.0;0.6;2.1;0.0;0.0;0.0","camera_connection_mode":"auto_detect"},"motors":[)"
    R"({"can_id":"0x01","mst_id":"0x11","model":"DM4340","mode":"MIT_MODE","joint_min":"-3.14","joint_max":"3.14","pos_kp":"35","pos_ki":"0.0","pos_kd":"2.0","vel_kp":"5","vel_ki":"0.15","vel_kd":"0.0","ff_kp":"40.0","ff_kd":"0.8"},)"
    R"({"can_id":"0x02","mst_id":"0x12","model":"DM4340","mode":"MIT_MODE","joint_min":"-2.181662","joint_max":"2.181662","pos_kp":"35","pos_ki":"0.0","pos_kd":"1.5","vel_kp":"5","vel_ki":"0.15","vel_kd":"0.0","ff_kp":"60.0","ff_kd":"0.8"},)"
    R"({"can_id":"0x03","mst_id":"0x13","model":"DM4340","mode":"MIT_MODE","joint_min":"-2.181662","joint_max":"2.181662","pos_kp":"35","pos_ki":"0.0","pos_kd":"1.5","vel_kp":"5","vel_ki":"0.15","vel_kd":"0.0","ff_kp":"60.0","ff_kd":"0.8"},)"
    R"({"can_id":"0x04","mst_id":"0x14","model":"DM4310","mode":"MIT_MODE","joint_min":"-3","joint_max":"3","pos_kp":"45.0","pos_ki":"0.0","pos_kd":"1","vel_kp":"0.30","vel_ki":"0.01","vel_kd":"0.0","ff_kp":"20.0","ff_kd":"0.8"},)"
    R"({"can_id":"0x05","mst_id":"0x15","model":"DM4310","mode":"MIT_MODE","joint_min":"-1.570796","joint_max":"1.570796","pos_kp":"35.0","pos_ki":"0.0","pos_kd":"1.5","vel_kp":"0.30","vel_ki":"0.01","vel_kd":"0.0","ff_kp":"20.0","ff_kd":"0.8"},)"
    R"({"can_id":"0x06","mst_id":"0x16","model":"DM4310","mode":"MIT_MODE","joint_min":"-1.570796","joint_max":"1.570796","pos_kp":"25.0","pos_ki":"0.0","pos_kd":"1.5","vel_kp":"0.30","vel_ki":"0.01","vel_kd":"0.0","ff_kp":"20.0","ff_kd":"0.8"}]})";
}  // namespace

class TestDiscoveryStores : public QObject {
    Q_OBJECT
private slots:
    // ---- quick access ----
    void quickAccessLoad_data()
    {
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<QString>("last");        // null: none
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("missing") << QByteArray() << QString() << QStringList{} << false;
        // A file with only white space is treated like an absent one and is not kept aside.
        QTest::newRow("blank") << QByteArray(" \n ") << QString() << QStringList{} << false;
        QTest::newRow("broken json") << QByteArray("{\"lastConn") << QString() << QStringList{} << true;
        // Valid JSON is not enough: the top level must be an object, so an array or a bare null
        // counts as unreadable and is kept aside.
        QTest::newRow("array") << QByteArray("[1]") << QString() << QStringList{} << true;
        QTest::newRow("null") << QByteArray("null") << QString() << QStringList{} << true;
        // The serial at the front could be read, but nothing is taken from a file refused for its
        // depth.
        QTest::newRow("deeply nested")
            << QByteArray(R"({"lastConnectedSerial":"S1","favoriteSerials":)") + nestedJsonArray() + '}' << QString()
            << QStringList{} << true;
        // Odd entries do not spoil the file. A blank last serial means none, " A " is trimmed to
        // A, the empty text, the null and the second A are dropped, and 7 becomes text.
        QTest::newRow("tolerant entries")
            << QByteArray(R"({"lastConnectedSerial":"  ","favoriteSerials":[" A ","",null,"A",7]})") << QString()
            << QStringList{"A", "7"} << false;
        // A number is accepted as a serial, while a favourites value that is not an array gives an
        // empty list.
        QTest::newRow("number serial") << QByteArray(R"({"lastConnectedSerial":12,"favoriteSerials":"A"})") << "12"
                                       << QStringList{} << false;
    }
    void quickAccessLoad()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, last);
        QFETCH(QStringList, favorites);
        QFETCH(bool, setAside);
        QTemporaryDir dir;
        RobotQuickAccessService service(dir.path());
        // A default QByteArray is null and means no file at all, unlike one built from an empty
        // text.
        if (!content.isNull()) {
            writeFile(service.filePath(), content);
        }
        const auto state = service.loadState();
        QCOMPARE(state.lastConnectedSerial.has_value(), !last.isNull());
        if (state.lastConnectedSerial) {
            QCOMPARE(*state.lastConnectedSerial, last);
        }
        QCOMPARE(state.favoriteSerials, favorites);

        // The next save keeps an unreadable file aside instead of replacing it silently.
        service.saveState(state);
        QCOMPARE(brokenCopies(dir.path()).size(), setAside ? 1 : 0);
        if (setAside) {
            // The copy must hold the original bytes, so that the lost settings can still be
            // recovered by hand.
            QCOMPARE(readFile(dir.filePath(brokenCopies(dir.path()).first())), content);
        }
        const auto again = service.loadState();
        QCOMPARE(again.lastConnectedSerial, state.lastConnectedSerial);
        // Compared as sets because saving sorts the favourites: A and 7 are loaded in that order
        // and come back as 7, A.
        QCOMPARE(QSet<QString>(again.favoriteSerials.begin(), again.favoriteSerials.end()),
                 QSet<QString>(favorites.begin(), favorites.end()));
    }

    void quickAccessSaveFormat()
    {
        QTemporaryDir dir;
        RobotQuickAccessService service(QDir(dir.path()).filePath(QStringLiteral("a/b")));  // folders made on save
        RobotQuickAccessState state;
        state.favoriteSerials = {"b", "A", "7", "a"};
        service.saveState(state);
        // Favourites are written in code-unit order, digits before capitals before small letters,
        // whatever order they had in memory. An absent last serial is written as null, so both
        // keys are there.
        QCOMPARE(readFile(service.filePath()), QByteArray(R"({"lastConnectedSerial":null,"favoriteSerials":["7","A","a","b"]})"));
        state.lastConnectedSerial = QStringLiteral("SN-1");
        service.saveState(state);
        QCOMPARE(readFile(service.filePath()),
                 QByteArray(R"({"lastConnectedSerial":"SN-1","favoriteSerials":["7","A","a","b"]})"));
        // Nothing but the file itself is left behind by the atomic write.
        QCOMPARE(QDir(QFileInfo(service.filePath()).path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("robot_quick_access.json")});
    }

    void quickAccessReadOnlyFolderFails()
    {
        // Root ignores permission bits, so the save would succeed and the test would fail for no
        // good reason.
        if (geteuid() == 0) {
            QSKIP("root writes into read-only folders");
        }
        QTemporaryDir dir;
        RobotQuickAccessService service(dir.path());
        RobotQuickAccessState state;
        state.lastConnectedSerial = QStringLiteral("S1");
        service.saveState(state);
        // The folder is locked, not the file: an atomic save has to create its temporary beside
        // the target, and that is what must fail here.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        state.lastConnectedSerial = QStringLiteral("S2");
        QVERIFY_THROWS_EXCEPTION(SettingsWriteException, service.saveState(state));
        // Write permission is given back so that QTemporaryDir can remove its folder at the end.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The failed save must leave the earlier state readable, so S1 is expected and not S2.
        QCOMPARE(*service.loadState().lastConnectedSerial, QStringLiteral("S1"));
    }

    void writeFailureIsReported()
    {
        // A plain file where the folder should be: the folder cannot be made, even as root.
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        RobotQuickAccessService service(dir.filePath(QStringLiteral("blocker/vantor_console")));
        // Caught by hand rather than with the macro because the message is checked too: it has to
        // name the file that was not saved.
        try {
            service.saveState({});
            QFAIL("no exception");
        } catch (const SettingsWriteException& e) {
            QVERIFY(e.message().contains(QStringLiteral("robot_quick_access.json")));
        }
        // Reading from a folder that cannot exist gives the empty state and does not throw; only
        // saving reports the failure.
        QCOMPARE(service.loadState(), RobotQuickAccessState{});
    }

    // Any settings file that is not a regular file (a FIFO would block the open, /dev/zero
    // never ends): read as missing without a hang, then set aside on the next save like a
    // malformed file, which is replaced by a regular one.
    void settingsFileNotRegular_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("kind");
        const QStringList files{"robot_quick_access.json", "robot_aliases.json", "robot_device_configs.json"};
        // Three files with three kinds give nine rows, so each store is tried against each kind of
        // entry.
        for (const QString& file : files) {
            for (const char* kind : {"fifo", "zero", "dir"}) {
                QTest::addRow("%s %s", qPrintable(file), kind) << file << QString::fromLatin1(kind);
            }
        }
    }
    void settingsFileNotRegular()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            // The inner folder makes the entry non-empty, so it could not be cleared away with a
            // plain rmdir and has to be moved.
            QVERIFY(QDir().mkpath(path + "/inner"));
        }
        // The three branches follow the same steps for their own store: load gives nothing, a save
        // succeeds, and a second load returns what was saved.
        if (fileName == "robot_quick_access.json") {
            RobotQuickAccessService service(dir.path());
            QCOMPARE(service.loadState(), RobotQuickAccessState{});
            RobotQuickAccessState state;
            state.lastConnectedSerial = QStringLiteral("S1");
            service.saveState(state);
            QCOMPARE(service.loadState(), state);
        } else if (fileName == "robot_aliases.json") {
            RobotAliasService service(dir.path());
            QVERIFY(service.loadAliases().isEmpty());
            service.saveAliases({{QStringLiteral("S1"), QStringLiteral("arm")}});
            QCOMPARE(service.loadAliases().value(QStringLiteral("S1")), QStringLiteral("arm"));
        } else {
            RobotDeviceConfigService service(dir.path());
            QVERIFY(service.loadConfigs().isEmpty());
            service.saveConfigs({{QStringLiteral("S1"), DeviceConfig::defaults()}});
            QCOMPARE(service.loadConfigs().keys(), QStringList{QStringLiteral("S1")});
        }
        // isFile() follows links, so the link test is needed as well to prove that the path itself
        // is now a regular file.
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        // The refused entry itself, moved as it was: the link still a link, the FIFO a FIFO.
        const QStringList aside =
            QDir(dir.path()).entryList({fileName + ".broken-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        // Exactly one entry may be set aside. The filter needs QDir::System, without which Qt
        // would not list a FIFO.
        QCOMPARE(aside.size(), 1);
        struct stat st {};
        // lstat describes the entry itself. With stat the link would be followed and /dev/zero
        // reported as a device.
        QCOMPARE(::lstat(QFile::encodeName(dir.filePath(aside.first())).constData(), &st), 0);
        QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : kind == "zero" ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
    }

    // A file refused when it is read is named in the log with the reason.
    void refusedFileIsLoggedWithItsReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "dir" << "不是普通文件";
        QTest::newRow("FIFO") << "fifo" << "不是普通文件";
        QTest::newRow("over the size cap") << "large" << "文件过大";
    }
    void refusedFileIsLoggedWithItsReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        SettingsFile file(dir.path(), QStringLiteral("robot_aliases.json"));
        const QString path = file.path();
        if (kind == "dir") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile large(path);
            // resize() sets the length to 64 * 1048576 = 67108864 bytes without writing data, so
            // the file is over the cap but quick to make.
            QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(64) << 20));
        }
        // The capture has to be in place before the read, as it is the read that logs.
        const LogCapture log(QStringLiteral("【设置文件】"));
        QCOMPARE(file.readObject(), std::nullopt);
        // The whole list is compared, so a second line about the same refusal would fail the test
        // too.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("【设置文件】无法读取 ") + path + QStringLiteral(": ") + reason});
    }

    // ---- the settings writer ----
    void settingsRefuseNonFiniteNumbers_data()
    {
        QTest::addColumn<double>("number");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity();
    }
    void settingsRefuseNonFiniteNumbers()
    {
        QFETCH(double, number);
        QTemporaryDir dir;
        SettingsFile file(dir.path(), QStringLiteral("robot_aliases.json"));
        // A good save comes first to give the refused one something to damage. The scale also
        // fixes the number format: 0.00001 is written out in full and not as 1e-05.
        file.writeObject(Json::object({{"S1", "左臂"}, {"scale", 0.00001}}));
        const QByteArray saved = R"({"S1":"左臂","scale":0.00001})";
        QCOMPARE(readFile(file.path()), saved);
        try {
            // The bad number sits inside an array next to a valid one, so a check of the top-level
            // values alone would miss it. JSON has no way to write NaN or infinity.
            file.writeObject(Json::object({{"S1", "右臂"}, {"scale", Json::array({1.0, number})}}));
            QFAIL("no exception");
        } catch (const SettingsWriteException& e) {
            QCOMPARE(e.message(), QStringLiteral("无法保存 robot_aliases.json：内容含无效数值（NaN 或无穷大）"));
        }
        // The refusal must come before the file is touched, so the old bytes are still all there,
        // including the old name for S1.
        QCOMPARE(readFile(file.path()), saved);
    }

    // A save cut short by killing the station leaves QSaveFile's "<name>.XXXXXX" behind; the
    // store removes its own at start and nothing else.
    void staleTemporariesRemovedAtStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");  // file, folder or link (to a file outside the folder)
        QTest::addColumn<bool>("removed");
        // What is removed is the store's own file name, a dot and exactly six letters of either
        // case. The rows below each break one part of that rule: the length, a digit, the start of
        // the name, or the file it belongs to.
        QTest::newRow("own temporary") << "robot_aliases.json.AbCdEf" << "file" << true;
        QTest::newRow("own temporary, capitals") << "robot_aliases.json.QWERTY" << "file" << true;
        QTest::newRow("set-aside copy") << "robot_aliases.json.broken-20250101-000000" << "file" << false;
        QTest::newRow("five letters") << "robot_aliases.json.AbCdE" << "file" << false;
        QTest::newRow("seven letters") << "robot_aliases.json.AbCdEfG" << "file" << false;
        QTest::newRow("digit") << "robot_aliases.json.AbCd3f" << "file" << false;
        QTest::newRow("longer name") << "my_robot_aliases.json.AbCdEf" << "file" << false;
        QTest::newRow("another settings file's") << "robot_quick_access.json.AbCdEf" << "file" << false;
        QTest::newRow("unrelated") << "notes.txt" << "file" << false;
        // A matching name is not enough: only a regular file is removed, so a folder or a link
        // with six letters stays.
        QTest::newRow("folder") << "robot_aliases.json.FoLdEr" << "folder" << false;
        QTest::newRow("link") << "robot_aliases.json.LiNkEd" << "link" << false;
    }
    void staleTemporariesRemovedAtStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString entry = dir.filePath(name);
        const QString target = outside.filePath(QStringLiteral("target.json"));
        writeFile(target, "{\"keep\":1}");
        if (kind == QLatin1String("file")) {
            // The JSON stops in the middle of a text, as a half-written temporary would.
            writeFile(entry, "{\"S1\":\"半");
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(entry));
        } else {
            // The link leads out of the settings folder, so the later check on target shows
            // whether cleaning followed it.
            QVERIFY(QFile::link(target, entry));
        }
        writeFile(dir.filePath(QStringLiteral("robot_aliases.json")), R"({"S1":"左臂"})");

        ProviderScope scope;
        scope.set(settingsDirProvider, dir.path());
        // The first get builds the store, and that is when the cleaning runs, so every file has to
        // be in place before this line.
        auto& aliases = scope.get(robotAliasesProvider);
        QCOMPARE(aliases.value(), (RobotAliases{{"S1", "左臂"}}));
        // exists() follows a link to its target, so isSymLink() is added to count the link itself
        // as still there.
        QCOMPARE(QFileInfo::exists(entry) || QFileInfo(entry).isSymLink(), !removed);
        QCOMPARE(readFile(target), QByteArray("{\"keep\":1}"));

        // The new name comes first and the serial second, so this stores 右臂 under S2.
        aliases.renameRobot(QStringLiteral("右臂"), QStringLiteral("S2"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("robot_aliases.json"))), QByteArray(R"({"S1":"左臂","S2":"右臂"})"));
        // Checked again after a save, which must neither remove entries that were kept nor bring
        // back the one that was cleaned.
        QCOMPARE(QFileInfo::exists(entry) || QFileInfo(entry).isSymLink(), !removed);
    }

    // ---- device configuration ----
    void configFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("gripper");
        QTest::addColumn<int>("model");  // -1 none
        QTest::addColumn<int>("kp");
        QTest::addColumn<int>("camera");
        // Only a JSON boolean switches the gripper on. With it off the model is dropped as well,
        // although compactParallel is a known name, and the other fields take their defaults: gain
        // 4 and camera mode 0.
        QTest::newRow("text true is false") << QByteArray(R"({"gripperEnabled":"true","gripperModel":"compactParallel"})")
                                            << false << -1 << 4 << 0;
        // An unknown model leaves the gripper enabled but without a model, a state that
        // buildPayload has to cope with.
        QTest::newRow("unknown model") << QByteArray(R"({"gripperEnabled":true,"gripperModel":"big"})") << true << -1 << 4 << 0;
        QTest::newRow("compact") << QByteArray(R"({"gripperEnabled":true,"gripperModel":"compactParallel","gripperFeedforwardKp":"3"})")
                                 << true << 1 << 3 << 0;
        // The gain is rounded, so 2.5 becomes 3, and then held within 1 to 5: text 0 gives 1 and 9
        // gives 5. Text that is no number gives the default 4.
        QTest::newRow("kp 2.5") << QByteArray(R"({"gripperFeedforwardKp":2.5})") << false << -1 << 3 << 0;
        QTest::newRow("kp text 0") << QByteArray(R"({"gripperFeedforwardKp":"0"})") << false << -1 << 1 << 0;
        QTest::newRow("kp 9") << QByteArray(R"({"gripperFeedforwardKp":9})") << false << -1 << 5 << 0;
        QTest::newRow("kp x") << QByteArray(R"({"gripperFeedforwardKp":"x"})") << false << -1 << 4 << 0;
        // Far outside the range of int, so the value has to be limited before it is converted; it
        // ends at 5 like any other large gain.
        QTest::newRow("kp huge") << QByteArray(R"({"gripperFeedforwardKp":1e300})") << false << -1 << 5 << 0;
        // Modes are compared with regard to case, so this falls back to auto_detect, which is 0.
        QTest::newRow("camera upper case") << QByteArray(R"({"cameraConnectionMode":"CONNECTED"})") << false << -1 << 4 << 0;
        QTest::newRow("camera disconnected") << QByteArray(R"({"cameraConnectionMode":"disconnected"})") << false << -1 << 4 << 2;
    }
    void configFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, gripper);
        QFETCH(int, model);
        QFETCH(int, kp);
        QFETCH(int, camera);
        // The parse result is dereferenced without a check, so every row must hold valid JSON.
        const auto config = DeviceConfig::fromJson(*json_read::parse(std::string_view(json.constData(), json.size())));
        QCOMPARE(config.gripperEnabled, gripper);
        QCOMPARE(config.gripperModel ? int(*config.gripperModel) : -1, model);
        QCOMPARE(config.gripperFeedforwardKp, kp);
        QCOMPARE(int(config.cameraConnectionMode), camera);
        // Writing and reading back must give an equal configuration, so toJson may only produce
        // forms that fromJson accepts.
        QCOMPARE(DeviceConfig::fromJson(config.toJson()), config);
    }

    void payloadBytes()
    {
        // The dump is compared as text, which also checks the order of the keys; a comparison of
        // parsed objects could miss that.
        QCOMPARE(QByteArray::fromStdString(DeviceConfig::defaults().buildPayload().dump()), QByteArray(kDefaultPayload));

        DeviceConfig config;
        config.gripperEnabled = true;
        config.gripperModel = GripperModel::standardParallel;
        config.gripperFeedforwardKp = 2;
        config.cameraConnectionMode = CameraConnectionMode::disconnected;
        const Json payload = config.buildPayload();
        // The gripper adds a seventh motor row after the six of the arm.
        QCOMPARE(payload["motors"].size(), size_t(7));
        // The configured gain 2 arrives as the text "2" in ff_kp. The joint limits 0.01 and 2.2
        // are the same ends of travel that the stroke conversions use.
        QCOMPARE(QByteArray::fromStdString(payload["motors"][6].dump()),
                 QByteArray(R"({"can_id":"0x07","mst_id":"0x17","model":"DM4310","mode":"MIT_MODE","joint_min":"0.01",)"
                            R"("joint_max":"2.2","pos_kp":"15.0","pos_ki":"0.0","pos_kd":"1","vel_kp":"0.35","vel_ki":"0.01",)"
                            R"("vel_kd":"0.0","ff_kp":"2","ff_kd":"0.1","gripper":"true","mass":"0.55","origin_x":"0.084",)"
                            R"("origin_y":"0.0","origin_z":"0.0"})"));
        // The camera mode must be the last entry of the controller object, so both the value and
        // its key are checked at the end.
        QVERIFY(payload["controller"].back() == Json("disconnected"));
        QCOMPARE(std::prev(payload["controller"].end()).key(), std::string("camera_connection_mode"));

        config.gripperModel = std::nullopt;  // gripper on without a model: six rows
        QCOMPARE(config.buildPayload()["motors"].size(), size_t(6));
    }

    void strokeConversions_data()
    {
        QTest::addColumn<bool>("gripper");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("position");
        // Opening runs against the position: 0 percent is 2.2 and fully open is 0.01. Half open
        // gives 2.2 - 0.5 * 2.19 = 1.105.
        QTest::newRow("half open") << true << 0.5 << 1.105;
        QTest::newRow("open") << true << 1.0 << 0.01;
        QTest::newRow("closed") << true << 0.0 << 2.2;
        // The fraction is limited to 1 before the conversion, so the position stops at 0.01
        // instead of going below the range.
        QTest::newRow("over 1 clamps") << true << 1.5 << 0.01;
        // Without a gripper the range is 0 to 1 and only the direction is reversed: 1 - 0.25 =
        // 0.75.
        QTest::newRow("no gripper") << false << 0.25 << 0.75;
    }
    void strokeConversions()
    {
        QFETCH(bool, gripper);
        QFETCH(double, percent);
        QFETCH(double, position);
        DeviceConfig config;
        config.gripperEnabled = gripper;
        if (gripper) {
            config.gripperModel = GripperModel::compactParallel;
        }
        QVERIFY(qAbs(config.gripperPercentToPosition(percent) - position) < 1e-12);
        // The way back gives the limited fraction, so the row with 1.5 returns 1. A small
        // tolerance is used because 2.19 has no exact double form.
        QVERIFY(qAbs(config.gripperPositionToPercent(position) - qBound(0.0, percent, 1.0)) < 1e-12);
    }

    void positionToPercentClamps()
    {
        DeviceConfig config;
        config.gripperEnabled = true;
        config.gripperModel = GripperModel::standardParallel;
        QCOMPARE(config.gripperPositionToPercent(2.2), 0.0);
        QCOMPARE(config.gripperPositionToPercent(0.01), 1.0);
        // 3.0 lies beyond the closed end and would give (2.2 - 3.0) / 2.19, about -0.37, so it is
        // limited to 0.
        QCOMPARE(config.gripperPositionToPercent(3.0), 0.0);
    }

    void configStore()
    {
        QTemporaryDir dir;
        ProviderScope scope;
        scope.set(settingsDirProvider, dir.path());
        const QString path = dir.filePath(QStringLiteral("robot_device_configs.json"));
        // The blank serial and the entry that is no object are skipped without giving up the file,
        // which leaves S2 and S3.
        writeFile(path, R"({"  ":{"gripperEnabled":true},"S1":5,"S2":{"gripperEnabled":"true","gripperModel":"compactParallel"},)"
                        R"("S3":{"gripperEnabled":true,"gripperModel":"standardParallel"}})");
        auto& table = scope.get(robotDeviceConfigsProvider);
        QCOMPARE(table.value().keys(), (QStringList{"S2", "S3"}));
        // S2 is kept but equals the defaults: its "true" is text, so the gripper is off and the
        // model is dropped.
        QCOMPARE(table.configForSerial(QStringLiteral("S2")), DeviceConfig::defaults());
        // With no robot selected the provider gives the defaults.
        QCOMPARE(scope.read(deviceConfigProvider), DeviceConfig::defaults());

        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{{"serial", "S3"}}));
        QCOMPARE(scope.read(deviceConfigProvider).gripperModel, std::optional(GripperModel::standardParallel));

        DeviceConfig changed;
        changed.developerMode = true;
        // Saving trims the serial, so this replaces the entry S3. Looking up does not trim: two
        // lines below, the padded serial finds nothing and gives the defaults.
        table.saveConfigForSerial(changed, QStringLiteral(" S3 "));
        QCOMPARE(table.configForSerial(QStringLiteral("S3")), changed);
        QCOMPARE(table.configForSerial(QStringLiteral(" S3 ")), DeviceConfig::defaults());
        QCOMPARE(scope.read(deviceConfigProvider), changed);  // follows a saved change at once

        // A separate service reads the file again, so the checks below see what was written and
        // not what the table holds in memory.
        RobotDeviceConfigService reread(dir.path());
        const auto loaded = reread.loadConfigs();
        QCOMPARE(loaded.keys(), (QStringList{"S2", "S3"}));  // the other entry survives the save
        QCOMPARE(loaded.value("S3"), changed);
        // A save rewrites every entry in its normal form: the text "true" of S2 is now false with
        // a null model. The blank key and S1 are gone from the file.
        QVERIFY(readFile(path).startsWith(R"({"S2":{"gripperEnabled":false,"gripperModel":null,)"));
    }

    void brokenConfigFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("{\"S1\": {\"gripperEnab");
        // The entry for S1 is well formed up to the nesting, yet none of it may be used.
        QTest::newRow("deeply nested") << QByteArray(R"({"S1":{"gripperEnabled":true,"extra":)") + nestedJsonArray() + "}}";
    }
    void brokenConfigFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        ProviderScope scope;
        scope.set(settingsDirProvider, dir.path());
        const QString path = dir.filePath(QStringLiteral("robot_device_configs.json"));
        writeFile(path, content);
        auto& table = scope.get(robotDeviceConfigsProvider);
        QVERIFY(table.value().isEmpty());
        // The table starts empty after a refused file, so the new file holds S9 alone and the
        // earlier entries survive only in the copy set aside.
        table.saveConfigForSerial(DeviceConfig::defaults(), QStringLiteral("S9"));
        QCOMPARE(brokenCopies(dir.path()).size(), 1);
        QCOMPARE(readFile(dir.filePath(brokenCopies(dir.path()).first())), content);
        QCOMPARE(RobotDeviceConfigService(dir.path()).loadConfigs().keys(), QStringList{QStringLiteral("S9")});
    }

    // ---- names ----
    void resolveName_data()
    {
        QTest::addColumn<QString>("remote");  // null: none
        QTest::addColumn<QString>("alias");   // null: none
        QTest::addColumn<QString>("expected");
        // The name sent by the robot comes first, then the alias, then the serial itself. Each is
        // trimmed, and a blank one counts as absent, so three blanks give way to the alias.
        QTest::newRow("blank remote, padded alias") << "   " << " 左臂 " << "左臂";
        QTest::newRow("neither") << QString() << QString() << "SN-1";
        QTest::newRow("remote wins") << " 工位 " << "左臂" << "工位";
        QTest::newRow("blank alias") << QString() << "  " << "SN-1";
    }
    void resolveName()
    {
        QFETCH(QString, remote);
        QFETCH(QString, alias);
        QFETCH(QString, expected);
        RobotAliases aliases;
        if (!alias.isNull()) {
            aliases.insert(QStringLiteral("SN-1"), alias);
        }
        QCOMPARE(resolveRobotDisplayName(aliases, remote.isNull() ? std::nullopt : std::optional(remote),
                                         QStringLiteral("SN-1")),
                 expected);
    }

    void aliasStoreAndSelectedRecord()
    {
        QTemporaryDir dir;
        ProviderScope scope;
        scope.set(settingsDirProvider, dir.path());
        // Loading cleans the entries: the blank and null names are dropped, key and name of S3 are
        // trimmed, and the number becomes the text 7.
        writeFile(dir.filePath(QStringLiteral("robot_aliases.json")), R"({"S1":"  ","S2":null," S3 ":" 名字 ","S4":7})");
        // Selected before the alias store is first used, so that loading the store has a record to
        // refresh. Its display name is still the bare serial.
        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{"serial", "S4"}, {"display_name", "S4"}}));
        auto& aliases = scope.get(robotAliasesProvider);
        QCOMPARE(aliases.value(), (RobotAliases{{"S3", "名字"}, {"S4", "7"}}));
        QCOMPARE(scope.read(selectedRobotProvider)->value("display_name"), QStringLiteral("7"));  // refreshed on load

        aliases.renameRobot(QStringLiteral(" 新名 "), QStringLiteral("S4"));
        // A rename reaches the record of the selected robot at once, already trimmed, and the file
        // as well.
        QCOMPARE(scope.read(selectedRobotProvider)->value("display_name"), QStringLiteral("新名"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("robot_aliases.json"))), QByteArray(R"({"S3":"名字","S4":"新名"})"));

        // A robot-side name keeps winning over a new alias.
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{
                                             {"serial", "S3"}, {"display_name", "工位"}, {"remote_display_name", "工位"}}));
        // The alias is still stored although the record does not show it; the last check finds it
        // in the file.
        aliases.renameRobot(QStringLiteral("别名"), QStringLiteral("S3"));
        QCOMPARE(scope.read(selectedRobotProvider)->value("display_name"), QStringLiteral("工位"));

        aliases.renameRobot(QString(), QStringLiteral("S4"));  // a blank alias removes the entry
        QCOMPARE(aliases.value().contains("S4"), false);
        // Read through a fresh service, so it proves that the removal of S4 and the alias of S3
        // both reached the disk.
        QCOMPARE(RobotAliasService(dir.path()).loadAliases(), (RobotAliases{{"S3", "别名"}}));
    }
};

// The class with Q_OBJECT is declared in this source file, so the generated .moc has to be
// included here as well; without it the meta-object would be undefined when linking.
QUILLMOOR_TEST_GUILESS_MAIN(TestDiscoveryStores)
#include "test_discovery_stores.moc"
