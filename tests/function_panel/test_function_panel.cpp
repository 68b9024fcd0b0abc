/*
 * Exercises the function centre, from its fixed card table to what a tap on a card sets off. The
 * table, heights, status lines and colours are checked directly through static functions. For
 * taps, Panel joins a provider scope, a navigator, a dialog answerer and the screen state. A test
 * first puts the robot, link or plug-in state into the scope, then taps a card by title. It judges
 * the result by the dialog title, the recorded notices and the routes pushed on the navigator.
 */
#include "navigation/app_navigator.h"
#include "providers/robot_provider.h"
#include "providers/workstation_plugin_provider.h"
#include "screens/function_panel_screen.h"
#include "support/dialog_answerer.h"
#include "support/plugin_services.h"
#include "widgets/global_status_bar_state.h"
#include "widgets/operation_preflight_dialog.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using PS = WorkstationPluginRuntimeStatus;
// Lets the status travel in a QVariant, which the statusColours() table needs for its column. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(WorkstationPluginRuntimeStatus)

namespace {
// Stands in for a working link: the function centre only asks whether one exists.
class IdleLink : public RobotCommunicator {
public:
    // Matches the serial of the robot that Panel::connect() selects.
    QString serial() const override { return QStringLiteral("S1"); }
    bool autoSendSerial() const override { return true; }
    BroadcastStream<QString>& rawMessageStream() override { return _raw; }
    BroadcastStream<Json>& broadcastStateStream() override { return _state; }
    void sendCommand(const Json&) override {}
    // The bare co_return makes this a coroutine that finishes at once, so a caller awaiting it is
    // not held up.
    QCoro::Task<void> sendRawText(QString) override { co_return; }
    void startHeartbeat() override {}
    void stopHeartbeat() override {}
    QCoro::Task<void> dispose() override { co_return; }

private:
    // The getters hand out references, so the streams have to live as long as the link. Nothing is
    // ever sent on them here.
    BroadcastStream<QString> _raw;
    BroadcastStream<Json> _state;
};

void settle()
{
    // Handling one event may queue another, so a single pass might stop halfway. The loop does not
    // wait for timers or slow work; tests that need that use QTRY_VERIFY.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
}

// Builds a view with the plug-in id that cards 4, 5 and 6 carry, so its status reaches those
// cards.
WorkstationPluginView core(PS status)
{
    WorkstationPluginView view;
    view.manifest.pluginId = QStringLiteral("workstation-core");
    view.status = status;
    return view;
}

WorkstationPluginManagerState loaded(const QList<WorkstationPluginView>& plugins)
{
    WorkstationPluginManagerState state;
    // Marks the state as the outcome of a finished refresh.
    state.isLoading = false;
    state.plugins = plugins;
    return state;
}

// The test bench for one screen. Members are built in the order written and destroyed in reverse,
// so the scope outlives the screen state, and the navigator outlives the dialog answerer that
// refers to it. Keep that order when adding members.
struct Panel {
    ProviderScope scope;
    QTemporaryDir pluginRoot;
    // The comma expression runs the set-up during member initialisation, after the scope and
    // folder it uses and before the navigator and screen state. The bool itself is just a carrier
    // for that call.
    bool pluginServicesSet = (usePluginServicesIn(scope, pluginRoot.path()), true);
    AppNavigator navigator;
    FunctionPanelScreenState state;
    QStringList snacks;
    QStringList snackActions;
    DialogAnswerer dialogs{navigator};

    Panel()
    {
        state.setNavigator(&navigator);
        QObject::connect(&navigator, &AppNavigator::snackBarRequested, &navigator,
                         [this](const QString& message, int, NoticeKind, const QString& action) {
                             // Both lists grow together, so the same index gives a notice and its
                             // action label.
                             snacks << message;
                             snackActions << action;
                         });
    }
    // Sets both the selected robot and a link, with `mode` as the robot's camera setting. Call it
    // before tapping when a test needs a connected device.
    void connect(const QString& mode)
    {
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{
                                             {"ip", "127.0.0.1"}, {"serial", "S1"}, {"camera_connection_mode", mode}}));
        scope.set(communicatorProvider, RobotCommunicatorPtr(std::make_shared<IdleLink>()));
    }
    // Gives -1 for an unknown title. tap() hands the index on as it is, so the title must be one
    // from the card table.
    int indexOf(const QString& title) const
    {
        const auto& cards = FunctionPanelScreenState::featureCards();
        for (size_t i = 0; i < cards.size(); ++i) {
            if (cards[i].title == title) {
                return int(i);
            }
        }
        return -1;
    }
    // Pumps events after the tap so that queued dialogs, notices and routes have arrived when the
    // test looks at them.
    void tap(const QString& title)
    {
        state.tapCard(indexOf(title));
        settle();
    }
    // Reads the title from the state object the dialog exposes as a property. No dialog, a null
    // entry or a dialog of another kind gives an empty text, so a comparison fails without a
    // crash.
    QString lastDialogTitle() const
    {
        if (dialogs.isEmpty() || !dialogs.last()) {
            return {};
        }
        auto* s = qobject_cast<OperationPreflightDialogState*>(
            dialogs.last()->properties().value(QStringLiteral("state")).value<QObject*>());
        return s ? s->title() : QString();
    }
};
}  // namespace

class TestFunctionPanel : public QObject {
    Q_OBJECT
private slots:
    void cardTable()
    {
        QStringList titles;
        for (const FeatureCard& card : FunctionPanelScreenState::featureCards()) {
            titles << card.title;
        }
        QCOMPARE(titles, (QStringList{"积木编程", "轨迹示教", "VR遥操作", "姿态规划", "打印板取件", "工件装配", "视觉抓取",
                                      "手眼标定", "力控模式"}));
        const auto& cards = FunctionPanelScreenState::featureCards();
        // Later tests address cards by these positions: 6 is the grasping card, 7 the calibration
        // card and 0 block programming.
        for (int i : {4, 5, 6}) {
            QCOMPARE(cards[size_t(i)].pluginId, QStringLiteral("workstation-core"));
        }
        QVERIFY(cards[7].pluginId.isEmpty() && cards[7].requiresCamera && cards[7].requiresConnection);
    }

    void cardHeights()
    {
        // Each step adds 12 to the height.
        QCOMPARE(FunctionPanelScreenState::cardHeight(0), 196);
        QCOMPARE(FunctionPanelScreenState::cardHeight(1), 208);
        QCOMPARE(FunctionPanelScreenState::cardHeight(2), 220);
    }

    void derivedLines_data()
    {
        QTest::addColumn<int>("card");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("plugin");  // -1 none, else the status
        QTest::addColumn<bool>("enabledLook");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("chip");

        const QString grasp = QStringLiteral("多视角扫描、点云重建、桌面分割与位姿拟合");
        QTest::newRow("offline: locked, plain line") << 6 << false << "auto_detect" << -1 << false << grasp << false;
        // The plug-in is running, yet the card is locked: the missing camera decides both look and
        // line, while the chip still shows.
        QTest::newRow("online, no camera") << 6 << true << "disconnected" << int(PS::running) << false
                                           << "当前设备配置为未连接末端相机" << true;
        QTest::newRow("camera rule ignores cards without camera") << 0 << true << "disconnected" << -1 << true
                                                                  << "拖拽式编程，保存/分享程序" << false;
        QTest::newRow("installed, stopped") << 6 << true << "auto_detect" << int(PS::installed) << true
                                            << grasp + " · 能力包已安装" << true;
        QTest::newRow("running: plain line") << 6 << true << "connected" << int(PS::running) << true << grasp << true;
        // The list does hold a view of the core plug-in, but this card has no plug-in id, so
        // neither chip nor suffix appears.
        QTest::newRow("calibration has no plug-in") << 7 << true << "auto_detect" << int(PS::notInstalled) << true
                                                    << "跟随提示采集画面，完成相机与机械臂配合校准" << false;
    }
    void derivedLines()
    {
        QFETCH(int, card);
        QFETCH(bool, connected);
        QFETCH(QString, mode);
        QFETCH(int, plugin);
        QFETCH(bool, enabledLook);
        QFETCH(QString, line);
        QFETCH(bool, chip);
        QList<WorkstationPluginView> plugins;
        if (plugin >= 0) {
            // The error view goes first as a decoy: if the first match were used, the "installed"
            // row would not get its suffix.
            plugins << core(PS::error) << core(PS(plugin));  // the later view wins
        }
        const FeatureCardView view = FunctionPanelScreenState::deriveCard(
            FunctionPanelScreenState::featureCards()[size_t(card)], connected, cameraConnectionModeFromText(mode),
            plugins);
        QCOMPARE(view.enabledLook, enabledLook);
        QCOMPARE(view.line, line);
        QCOMPARE(view.plugin.has_value(), chip);
    }

    void statusColours_data()
    {
        QTest::addColumn<PS>("status");
        QTest::addColumn<QColor>("color");
        QTest::newRow("running") << PS::running << status_colors::greenAccent;
        QTest::newRow("update") << PS::updateAvailable << status_colors::orangeAccent;
        QTest::newRow("error") << PS::error << QColor(0xFF, 0x52, 0x52);
        QTest::newRow("incompatible") << PS::incompatible << QColor(0xFF, 0x6E, 0x40);
        QTest::newRow("starting") << PS::starting << status_colors::lightBlueAccent;
        QTest::newRow("installed") << PS::installed << status_colors::white70;
        QTest::newRow("not installed") << PS::notInstalled << status_colors::white70;
    }
    void statusColours()
    {
        QFETCH(PS, status);
        QFETCH(QColor, color);
        QCOMPARE(FunctionPanelScreenState::pluginStatusColor(status), color);
    }

    // Not connected: every card looks locked, yet taps still go through the preflight.
    void offlineTaps()
    {
        Panel panel;
        QVERIFY(!panel.state.connected());
        // Looking locked is a matter of display; the taps below show that the card still reacts.
        for (const FeatureCardView& view : panel.state.cardViews()) {
            QVERIFY(!view.enabledLook);
        }
        panel.tap(QStringLiteral("视觉抓取"));
        QCOMPARE(panel.lastDialogTitle(), QStringLiteral("视觉抓取暂时无法打开"));
        // The block programming page needs no link: it opens with a new program.
        QSignalSpy pushed(&panel.navigator, &AppNavigator::routePushed);
        panel.tap(QStringLiteral("积木编程"));
        QCOMPARE(pushed.count(), 1);
        // Argument 0 of the signal is the page and argument 1 the map of properties handed to it.
        QCOMPARE(pushed.constFirst().at(0).toUrl(), QUrl(QStringLiteral("qrc:/Quillmoor/screens/BlockProgrammingScreen.qml")));
        QVERIFY(!pushed.constFirst().at(1).toMap().contains(QStringLiteral("programText")));
        QVERIFY(panel.snacks.isEmpty());
        panel.tap(QStringLiteral("力控模式"));
        QCOMPARE(panel.snacks.last(), QStringLiteral("力控模式 功能开发中..."));
    }

    void noCameraConfigured()
    {
        Panel panel;
        panel.connect(QStringLiteral("disconnected"));
        QVERIFY(panel.state.connected());
        // With the link up and no camera, block programming is enabled while calibration, which
        // needs a camera, stays locked.
        QVERIFY(panel.state.cardViews()[0].enabledLook);
        QVERIFY(!panel.state.cardViews()[7].enabledLook);
        panel.tap(QStringLiteral("手眼标定"));
        QCOMPARE(panel.lastDialogTitle(), QStringLiteral("手眼标定需要末端相机"));
        // The refusal arrives as a dialog alone, without a notice beside it.
        QVERIFY(panel.snacks.isEmpty());
    }

    // A plug-in that is not running gives the 2-s notice with its action, and the page opens anyway.
    void pluginNotice()
    {
        Panel panel;
        panel.connect(QStringLiteral("auto_detect"));
        // The cell's own first refresh ends first; the states below stand in for later ones.
        QTRY_VERIFY(!panel.scope.read(workstationPluginManagerProvider).isLoading);
        // Replaces the whole state. Doing this before the first refresh has ended would let that
        // refresh overwrite it.
        panel.scope.set(workstationPluginManagerProvider,
                        loaded({core(PS::installed)}));
        const QUrl graspPage(QStringLiteral("qrc:/Quillmoor/screens/PointCloudGraspScreen.qml"));
        QList<QUrl> pushed;
        QObject::connect(&panel.navigator, &AppNavigator::routePushed, &panel.navigator,
                         [&](const QUrl& page, const QVariantMap&) { pushed << page; });
        QCOMPARE(panel.state.cardViews()[6].line, QStringLiteral("多视角扫描、点云重建、桌面分割与位姿拟合 · 能力包已安装"));
        panel.tap(QStringLiteral("视觉抓取"));
        QVERIFY(panel.dialogs.isEmpty());
        // value(0) gives an empty string when no notice came, so the check fails with a readable
        // message where at(0) would assert.
        QCOMPARE(panel.snacks.value(0),
                 QStringLiteral("视觉抓取 的托管能力包当前为“已安装”，可先在能力中心安装或启动。"));
        QCOMPARE(panel.snackActions.value(0), QStringLiteral("打开能力中心"));
        QCOMPARE(panel.snacks.size(), 1);
        QCOMPARE(pushed, (QList<QUrl>{graspPage}));  // and then the page itself

        panel.scope.set(workstationPluginManagerProvider,
                        loaded({core(PS::running)}));
        // Cleared so that the next check sees the second tap alone. The pushed pages are kept,
        // which is why two entries are expected at the end.
        panel.snacks.clear();
        panel.tap(QStringLiteral("视觉抓取"));
        QVERIFY(panel.snacks.isEmpty());
        QCOMPARE(pushed, (QList<QUrl>{graspPage, graspPage}));
    }

    // The store needs no link: it only shows built-in programs.
    void appStoreOpensOffline()
    {
        Panel panel;
        QSignalSpy pushed(&panel.navigator, &AppNavigator::routePushed);
        panel.state.openAppStore();
        QCOMPARE(pushed.count(), 1);
        QCOMPARE(pushed.constFirst().at(0).toUrl(), QUrl(QStringLiteral("qrc:/Quillmoor/screens/AppStoreScreen.qml")));
        // The page receives this same navigator, so routes it opens go through the one being
        // observed.
        QCOMPARE(pushed.constFirst().at(1).toMap().value(QStringLiteral("navigator")).value<AppNavigator*>(),
                 &panel.navigator);
        QVERIFY(panel.snacks.isEmpty());
    }

    void pluginCellStartsLoading()
    {
        ProviderScope scope;
        QTemporaryDir root;
        usePluginServicesIn(scope, root.path());
        // This first read already finds loading in progress with an empty list. The reference is
        // used just until events run; the checks after the wait read the scope again.
        const WorkstationPluginManagerState& state = scope.read(workstationPluginManagerProvider);
        QVERIFY(state.isLoading);
        QVERIFY(state.plugins.isEmpty());
        // One refresh, started on its own: the local-development card.
        QTRY_VERIFY(!scope.read(workstationPluginManagerProvider).isLoading);
        QCOMPARE(scope.read(workstationPluginManagerProvider).plugins.size(), 1);
        QCOMPARE(scope.read(workstationPluginManagerProvider).plugins[0].status, PS::notInstalled);
    }
};

QUILLMOOR_TEST_MAIN(TestFunctionPanel)
#include "test_function_panel.moc"
