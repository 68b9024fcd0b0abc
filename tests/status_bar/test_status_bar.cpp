/*
 * Checks the status bar's state object in two ways. The summary functions are static, so tables of
 * inputs are run through them and compared with the expected text and colour, with rows placed on
 * both sides of the limits. The remaining tests build a bar beside a provider scope, change cells
 * and read the bar's properties, or open its dialogs through a navigator and answer them. Time is
 * an explicit input throughout, either the fixed instant used to age frames or a manual clock.
 */
#include "navigation/app_navigator.h"
#include "models/camera_preview_state.h"
#include "providers/camera_preview_provider.h"
#include "providers/latency_provider.h"
#include "providers/robot_alias_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/dialog_answerer.h"
#include "support/recording_communicator.h"
#include "utils/clock.h"
#include "widgets/global_status_bar_state.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace status_colors;

namespace {
// Runs ten rounds of event processing, so that a step which queues another still gets its turn. It
// does not wait for time to pass and so cannot stand in for a timer.
void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
}

// Lets a table row write a record as a plain list of pairs. robot({}) is a record without entries,
// which is different from having no record at all.
SelectedRobot robot(std::initializer_list<std::pair<const QString, QString>> entries)
{
    return SelectedRobot(entries);
}

// A fixed instant makes each frame's age exact, which the one-millisecond steps in the camera
// table depend on.
constexpr qint64 now = 1'700'000'000'000;

// Builds a preview holding a frame of the given age: withFrame(2001) was received at now - 2001.
// The bytes are no real image; they only make the frame data non-empty.
CameraPreviewViewState withFrame(qint64 ageMs)
{
    CameraPreviewViewState preview;
    preview.frameBytes = QByteArray("jpeg");
    preview.lastFrameReceivedAt = QDateTime::fromMSecsSinceEpoch(now - ageMs);
    return preview;
}
}  // namespace

class TestStatusBar : public QObject {
    Q_OBJECT
private slots:
    void connectionSummary_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("linkClosed");
        // A rate of 0 counts as no rate, so the status text stands alone with no "0Hz" behind it.
        QTest::newRow("no rate yet") << "已连接" << 0.0 << "已连接" << cyanAccent << false;
        QTest::newRow("other status") << "连接中..." << 0.0 << "连接中..." << white70 << false;
        QTest::newRow("below 10: one decimal") << "已连接" << 9.5 << "已连接 · 9.5Hz" << cyanAccent << false;
        QTest::newRow("10 exactly: none") << "已连接" << 10.0 << "已连接 · 10Hz" << cyanAccent << false;
        // The half goes up to 13, where rounding to the even number would give 12.
        QTest::newRow("12.5 rounds up") << "已连接" << 12.5 << "已连接 · 13Hz" << cyanAccent << false;
        // A rate above 0 is taken as proof of a connection and replaces even a status that says
        // otherwise.
        QTest::newRow("rate wins over status") << "未连接" << 3.0 << "已连接 · 3.0Hz" << cyanAccent << false;
        // A closed link outranks the rate: 12.0 is still in its cell, but the text drops it and
        // reads not connected.
        QTest::newRow("closed link, rate still held") << "已连接" << 12.0 << "未连接" << white70 << true;
        QTest::newRow("closed link, no rate") << "已连接" << 0.0 << "未连接" << white70 << true;
        // The closed link overrides only the connected status. A connection attempt in progress
        // keeps its own text.
        QTest::newRow("closed link while connecting") << "连接中..." << 0.0 << "连接中..." << white70 << true;
    }
    void connectionSummary()
    {
        QFETCH(QString, status);
        QFETCH(double, rate);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QFETCH(bool, linkClosed);
        QCOMPARE(GlobalStatusBarState::connectionSummary(status, rate, linkClosed), (ShellSummary{text, color}));
    }

    void latencySummary_data()
    {
        QTest::addColumn<bool>("hasIp");
        QTest::addColumn<int>("latency");
        QTest::addColumn<LatencyLevel>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("shown");
        using L = LatencyLevel;
        // Here hasIp is false, so an empty optional is passed and the latency and level columns
        // are not used.
        QTest::newRow("no ip") << false << 0 << L::unrated << "未检测" << white70;
        QTest::newRow("no pong yet") << true << 0 << L::checking << "检测中" << QColor(0x9E, 0x9E, 0x9E);
        QTest::newRow("very stable") << true << 12 << L::veryStable << "非常稳定 · 12ms" << QColor(0x4C, 0xAF, 0x50);
        QTest::newRow("measured") << true << 86 << L::stable << "稳定 · 86ms" << QColor(0x8B, 0xC3, 0x4A);
        QTest::newRow("fair") << true << 300 << L::fair << "一般 · 300ms" << QColor(0xFF, 0x98, 0x00);
        QTest::newRow("unstable") << true << 900 << L::unstable << "不稳定 · 900ms" << QColor(0xF4, 0x43, 0x36);
        // An unrated level reads as still checking but keeps the neutral colour, unlike the
        // checking level with its grey. A measured value is appended all the same, as the next row
        // shows with 40ms.
        QTest::newRow("missing level") << true << 0 << L::unrated << "检测中" << white70;
        QTest::newRow("missing level, measured") << true << 40 << L::unrated << "检测中 · 40ms" << white70;
    }
    void latencySummary()
    {
        QFETCH(bool, hasIp);
        QFETCH(int, latency);
        QFETCH(LatencyLevel, level);
        QFETCH(QString, text);
        QFETCH(QColor, shown);
        std::optional<LatencyInfo> info;
        // An empty optional stands for "no IP to measure". A latency of 0 inside a filled one
        // means that no answer has come yet.
        if (hasIp) {
            info = LatencyInfo{latency, level};
        }
        QCOMPARE(GlobalStatusBarState::latencySummary(info), (ShellSummary{text, shown}));
    }

    void speedSummary_data()
    {
        QTest::addColumn<SpeedMode>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::newRow("sport") << SpeedMode::Sport << "运动" << orangeAccent;
        QTest::newRow("safe") << SpeedMode::Safe << "安全" << greenAccent;
        QTest::newRow("normal") << SpeedMode::Normal << "普通" << lightBlueAccent;
        // A value outside the enum must fall back to the normal mode instead of giving an empty
        // text.
        QTest::newRow("unknown") << SpeedMode(99) << "普通" << lightBlueAccent;
    }
    void speedSummary()
    {
        QFETCH(SpeedMode, mode);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QCOMPARE(GlobalStatusBarState::speedModeSummary(mode), (ShellSummary{text, color}));
    }

    void cameraSummary_data()
    {
        QTest::addColumn<CameraPreviewViewState>("preview");
        QTest::addColumn<bool>("overlayOn");
        QTest::addColumn<bool>("onPage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");

        // Both previews hold a frame 5000 ms old, well past the 2000 ms limit. Without their flags
        // they would read as frozen, so the rows prove which condition is tested first.
        CameraPreviewViewState paused = withFrame(5000);
        paused.paused = true;
        CameraPreviewViewState starting = withFrame(5000);
        starting.starting = true;
        // Makes a preview without any frame, so that the result depends on the message and the
        // request flag alone.
        auto message = [](const char* text, bool inFlight = false) {
            CameraPreviewViewState preview;
            preview.statusMessage = QString::fromUtf8(text);
            preview.requestInFlight = inFlight;
            return preview;
        };
        QTest::newRow("paused beats frozen") << paused << false << false << "已暂停" << white70;
        QTest::newRow("starting beats frozen") << starting << false << false << "准备中" << white70;
        // The limit is inclusive: an age of 2000 ms is still live and 2001 ms is frozen.
        QTest::newRow("exactly 2 s is live") << withFrame(2000) << false << false << "实时中" << cyanAccent;
        QTest::newRow("2.001 s is frozen") << withFrame(2001) << false << false << "画面冻结" << orangeAccent;
        QTest::newRow("floating window") << withFrame(100) << true << false << "小窗中" << cyanAccent;
        // The overlay is on in this row too, so the result shows that being on the camera page
        // takes precedence.
        QTest::newRow("camera page beats window") << withFrame(100) << true << true << "页面中" << cyanAccent;
        // From here on the short text is derived from the wording of the status message, so
        // rewording such a message elsewhere can change what the bar shows.
        QTest::newRow("no camera configured") << message("当前设备配置为未连接末端相机") << false << false << "未启用"
                                              << white70;
        QTest::newRow("not detected") << message("没有检测到末端相机") << false << false << "未检测到" << orangeAccent;
        QTest::newRow("failed") << message("启动画面服务失败") << false << false << "暂不可用" << orangeAccent;
        QTest::newRow("cannot") << message("无法连接画面服务") << false << false << "暂不可用" << orangeAccent;
        QTest::newRow("waiting") << message("等待画面服务就绪") << false << false << "准备中" << white70;
        QTest::newRow("detecting") << message("正在检测末端相机并准备画面服务...") << false << false << "准备中"
                                   << white70;
        // Uses the same message as the idle row below. Only the request flag turns waiting into
        // connecting.
        QTest::newRow("request in flight") << message("画面已停止", true) << false << false << "连接中" << orangeAccent;
        QTest::newRow("idle") << message("画面已停止") << false << false << "待连接" << white70;
    }
    void cameraSummary()
    {
        QFETCH(CameraPreviewViewState, preview);
        QFETCH(bool, overlayOn);
        QFETCH(bool, onPage);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        CameraPreviewOverlayState overlay;
        overlay.enabled = overlayOn;
        // Fixed at true for every row, so the table covers only the case of an available camera.
        overlay.cameraAvailable = true;
        QCOMPARE(GlobalStatusBarState::cameraSummary(onPage, overlay, preview, now), (ShellSummary{text, color}));
    }

    void nameWidthAndLayout_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("limit");
        // 0.4 * 1219 is 487.6, which is cut to 320. One unit wider the other formula applies: 0.18
        // * 1220 is 219.6, just under its own cap of 220.
        QTest::newRow("1219: 0.4 w capped at 320") << 1219.0 << 320.0;
        QTest::newRow("1220: 0.18 w") << 1220.0 << 219.6;
        // 0.4 * 300 is 120, which is raised to the minimum of 140.
        QTest::newRow("narrow: at least 140") << 300.0 << 140.0;
        QTest::newRow("600: 0.4 w") << 600.0 << 240.0;
        // 0.18 * 2000 is 360, which is cut to 220.
        QTest::newRow("wide: capped at 220") << 2000.0 << 220.0;
    }
    void nameWidthAndLayout()
    {
        QFETCH(double, width);
        QFETCH(double, limit);
        // Products such as 0.18 * 1220 are not exact in binary, so the comparison allows a
        // relative rounding error.
        QVERIFY(qFuzzyCompare(GlobalStatusBarState::deviceNameMaxWidth(width), limit));
    }

    void disconnectButtonLine()
    {
        // The limit itself belongs to the single-line layout; only widths below 640 are stacked.
        QVERIFY(GlobalStatusBarState::stackedLayout(639.9));
        QVERIFY(!GlobalStatusBarState::stackedLayout(640));
    }

    void previewStartValues()
    {
        QCOMPARE(CameraPreviewViewState::initial(std::nullopt).statusMessage,
                 QStringLiteral("请先连接机械臂后再查看末端画面"));
        const CameraPreviewViewState none = CameraPreviewViewState::initial(
            robot({{"ip", "10.0.0.2"}, {"serial", "S1"}, {"camera_connection_mode", "disconnected"}}));
        QCOMPARE(none.statusMessage, QStringLiteral("当前设备配置为未连接末端相机"));
        QCOMPARE(none.ip, std::optional<QString>(QStringLiteral("10.0.0.2")));
        QCOMPARE(CameraPreviewViewState::initial(robot({{"camera_connection_mode", "connected"}})).statusMessage,
                 QStringLiteral("正在准备末端画面服务..."));
        // A record that does not mention the camera mode is treated as "still to be detected", not
        // as "no camera". For the same reason the camera counts as available for it further down.
        QCOMPARE(CameraPreviewViewState::initial(robot({})).statusMessage,
                 QStringLiteral("正在检测末端相机并准备画面服务..."));
        QVERIFY(!CameraPreviewOverlayState::cameraAvailableFor(std::nullopt));
        QVERIFY(!CameraPreviewOverlayState::cameraAvailableFor(robot({{"camera_connection_mode", "disconnected"}})));
        QVERIFY(CameraPreviewOverlayState::cameraAvailableFor(robot({})));
    }

    // The bar follows the cells: name, latency by the record's IP, and the camera cells only
    // while the camera is available.
    void followsCells()
    {
        // The bar is not handed a scope, yet it follows this one, so the scope and its clock are
        // set up before the bar is built.
        ProviderScope scope;
        ManualClock clock(now);
        scope.setClock(&clock);
        GlobalStatusBarState bar;
        QCOMPARE(bar.deviceValue(), QStringLiteral("当前设备"));
        QVERIFY(!bar.deviceTappable());
        QCOMPARE(bar.networkText(), QStringLiteral("未检测"));
        QVERIFY(!bar.networkTappable());

        scope.set(selectedRobotProvider,
                  std::optional(robot({{"ip", "10.0.0.7"}, {"serial", "S7"}, {"remote_display_name", "左臂"}})));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        scope.set(stateHzProvider, 12.5);
        // The latency cell is chosen by IP, so it must be the one for the address in the record; a
        // value stored under another address would not show.
        scope.set(robotLatencyProvider(QStringLiteral("10.0.0.7")), LatencyInfo{86, LatencyLevel::stable});
        scope.set(speedModeProvider, SpeedMode::Sport);
        QCOMPARE(bar.deviceValue(), QStringLiteral("左臂"));
        QVERIFY(bar.deviceTappable());
        QCOMPARE(bar.connectionText(), QStringLiteral("已连接 · 13Hz"));
        QCOMPARE(bar.networkText(), QStringLiteral("稳定 · 86ms"));
        QCOMPARE(bar.speedText(), QStringLiteral("运动"));

        // Camera not available: "未启用" and the preview cells are not even built.
        QCOMPARE(bar.cameraText(), QStringLiteral("未启用"));
        // Reading the camera text must not create the controller as a side effect, which is why
        // the scope is asked only after cameraText() has been called.
        QVERIFY(!scope.contains(cameraPreviewControllerProvider.id));
        bar.setCameraModeText(QStringLiteral("disconnected"));
        QVERIFY(bar.cameraCrossedOut());

        bar.setCameraModeText(QStringLiteral("auto_detect"));
        bar.setCameraAvailable(true);
        // Making the camera available is what first builds the controller cell, and its start
        // value supplies the text checked next.
        QVERIFY(scope.contains(cameraPreviewControllerProvider.id));
        QCOMPARE(bar.cameraText(), QStringLiteral("准备中"));  // start value: detecting
        scope.set(cameraPreviewControllerProvider, withFrame(0));
        QCOMPARE(bar.cameraText(), QStringLiteral("实时中"));
        // Moving the clock tells nobody, so the text would stay as it is until some cell changes.
        // 2001 ms is the first age past the limit.
        clock.advance(2001);
        scope.set(stateHzProvider, 12.0);  // the next rebuild sees the held frame as frozen
        QCOMPARE(bar.cameraText(), QStringLiteral("画面冻结"));
    }

    // The arm ending the working link turns the chip to "未连接" at once, while the status cell
    // keeps "已连接" for the operator's disconnect.
    void closedLinkReadsNotConnected()
    {
        ProviderScope scope;
        GlobalStatusBarState bar;
        auto link = std::make_shared<RecordingCommunicator>();
        // The cell needs the base pointer type, while the test keeps the derived one so that it
        // can close the link from the arm's side.
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        scope.set(stateHzProvider, 12.0);
        QCOMPARE(bar.connectionText(), QStringLiteral("已连接 · 12Hz"));
        QSignalSpy changed(&bar, &GlobalStatusBarState::changed);
        link->closeFromArm();
        // The rate cell still holds 12.0, so this text can come only from the closed link.
        QTRY_COMPARE(bar.connectionText(), QStringLiteral("未连接"));
        QCOMPARE(bar.connectionColor(), white70);
        QCOMPARE(scope.read(connectionStatusProvider), QStringLiteral("已连接"));
        // A new link that is open reads connected again.
        scope.set(communicatorProvider, RobotCommunicatorPtr(std::make_shared<RecordingCommunicator>()));
        // The old rate shows again because neither the status nor the rate cell was touched; only
        // the link was replaced.
        QCOMPARE(bar.connectionText(), QStringLiteral("已连接 · 12Hz"));
    }

    void deviceDialogLines_data()
    {
        QTest::addColumn<SelectedRobot>("record");
        QTest::addColumn<QStringList>("labels");
        // When the name is already the serial, a separate serial line would repeat it and is left
        // out. IP and firmware keep their lines even without values.
        QTest::newRow("name is the serial") << robot({{"serial", "S1"}}) << QStringList{"当前名称", "IP", "固件版本"};
        QTest::newRow("all") << robot({{"serial", "S1"}, {"remote_display_name", "左臂"}, {"host_display_name", "pi"},
                                      {"ip", "10.0.0.2"}, {"sw_version", "1.2.0"}})
                             << QStringList{"当前名称", "序列号", "设备", "IP", "固件版本"};
    }
    void deviceDialogLines()
    {
        QFETCH(SelectedRobot, record);
        QFETCH(QStringList, labels);
        // Passed an empty first argument, so the labels depend on the record alone.
        const QVariantList lines =
            GlobalStatusBarState::robotInfoDialogProperties({}, record).value(QStringLiteral("lines")).toList();
        QStringList got;
        for (const QVariant& line : lines) {
            got << line.toMap().value(QStringLiteral("label")).toString();
        }
        QCOMPARE(got, labels);
        if (!record.contains(QStringLiteral("ip"))) {
            // Labels were collected in the order of the lines, so an index found in one list is
            // valid in the other.
            QCOMPARE(lines[got.indexOf("IP")].toMap().value("value").toString(), QStringLiteral("未知"));
        }
    }

    // The chip and the device dialog name the arm by the one rule (its own name, the local alias,
    // the serial) and follow a change of the alias table.
    void deviceName_data()
    {
        QTest::addColumn<SelectedRobot>("record");
        QTest::addColumn<QString>("alias");  // for S1
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serialLine");
        // Names are trimmed before use: " 主臂 " shows as "主臂", and in the next row a name made only
        // of blanks counts as missing and gives way to the alias.
        QTest::newRow("own name wins") << robot({{"serial", "S1"}, {"remote_display_name", " 主臂 "}}) << "左臂"
                                       << "主臂" << true;
        QTest::newRow("blank own name: alias") << robot({{"serial", "S1"}, {"remote_display_name", "  "}})
                                               << " 左臂 " << "左臂" << true;
        QTest::newRow("no own name: alias") << robot({{"serial", "S1"}}) << "左臂" << "左臂" << true;
        // The alias belongs to S1 and must not match S1x, so the whole serial is compared. The
        // name is then the serial itself and no serial line appears.
        QTest::newRow("alias of another arm") << robot({{"serial", "S1x"}}) << "左臂" << "S1x" << false;
    }
    void deviceName()
    {
        QFETCH(SelectedRobot, record);
        QFETCH(QString, alias);
        QFETCH(QString, name);
        QFETCH(bool, serialLine);
        QTemporaryDir dir;
        ProviderScope scope;
        // Points the settings at a temporary directory before the bar is built, which keeps the
        // alias table apart from the settings of whoever runs the test.
        scope.set(settingsDirProvider, dir.path());
        scope.set(selectedRobotProvider, std::optional(record));
        AppNavigator navigator;
        GlobalStatusBarState bar;
        bar.setNavigator(&navigator);
        QSignalSpy changed(&bar, &GlobalStatusBarState::changed);
        // Taken before the alias table changes, as the expected signal depends on it. From "S1" to
        // "左臂" the bar must announce a change; an arm with its own name keeps "主臂" and must stay
        // silent.
        const QString before = bar.deviceValue();
        scope.set(robotAliasesProvider, RobotAliases{{QStringLiteral("S1"), alias}});
        // The bar redraws only when its text changes.
        QCOMPARE(!changed.isEmpty(), name != before);
        QCOMPARE(bar.deviceValue(), name);

        DialogAnswerer dialogs(navigator);
        bar.showConnectedRobotInfoDialog();
        settle();
        QPointer<DialogHandle> handle = dialogs.last();
        QVERIFY(handle);
        const QVariantList lines = handle->properties().value(QStringLiteral("lines")).toList();
        QCOMPARE(lines[0].toMap().value("value").toString(), name);
        // The second line is the serial only when it differs from the name; otherwise another line
        // moves up into its place.
        QCOMPARE(lines[1].toMap().value("label").toString() == QStringLiteral("序列号"), serialLine);
        handle->close();
        settle();
    }

    // Only "确认" starts the disconnect; the device chip without a serial opens nothing.
    void disconnectConfirmation_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<int>("emitted");
        // The empty answer is a row of its own because a dismissed dialog gives neither true nor
        // false, and it must not start a disconnect.
        QTest::newRow("confirm") << QVariant(true) << 1;
        QTest::newRow("cancel") << QVariant(false) << 0;
        QTest::newRow("dismissed") << QVariant() << 0;
    }
    void disconnectConfirmation()
    {
        QFETCH(QVariant, answer);
        QFETCH(int, emitted);
        ProviderScope scope;
        AppNavigator navigator;
        GlobalStatusBarState bar;
        bar.setNavigator(&navigator);
        QSignalSpy confirmed(&bar, &GlobalStatusBarState::disconnectConfirmed);
        DialogAnswerer dialogs(navigator);

        // The scope has no record here, so the device chip has no serial to show and must not open
        // a dialog.
        bar.showConnectedRobotInfoDialog();
        settle();
        QVERIFY(!dialogs.last());

        bar.requestDisconnect();
        // Read without settling first: the question has to be open by the time requestDisconnect()
        // returns.
        QPointer<DialogHandle> handle = dialogs.last();
        QVERIFY(handle);
        QCOMPARE(handle->properties().value("title").toString(), QStringLiteral("断开连接"));
        QCOMPARE(handle->properties().value("message").toString(),
                 QStringLiteral("将先发送返回初始姿态指令，然后停止驱动进程。\n确认断开？"));
        handle->close(answer);
        settle();
        // The bar itself only emits a signal on a yes. The count shows that one answer gives one
        // request at most.
        QCOMPARE(confirmed.count(), emitted);
    }
};

QUILLMOOR_TEST_MAIN(TestStatusBar)
#include "test_status_bar.moc"
