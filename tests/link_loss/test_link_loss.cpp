// The station in its own window, connected to a fake arm whose working link dies: the loss is
// said once, the joint page counts the link as gone, and a connect press goes ahead.
#include "main/my_app_state.h"
#include "models/discovered_service.h"
#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "screens/discovery_screen.h"
#include "screens/joint_control_screen.h"
#include "support/connected_shell.h"
#include "support/fake_arm.h"
#include "support/fake_mdns_browser.h"
#include "support/qml_test_host.h"
#include "support/run_task.h"
#include "support/shell_pages.h"
#include "support/test_class.h"
#include "support/test_host.h"
#include "widgets/global_status_bar_state.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString serialA = QStringLiteral("ARM-A");
const QString serialB = QStringLiteral("ARM-B");
const QString lossLogMark = QStringLiteral("【硬件通信层】与机械臂 ");

QHostAddress otherHost()
{
    return QHostAddress(testHost().toIPv4Address() + 1);
}

QStringList& lossLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler& previousHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

// How the arm's side ends the working link.
enum class Drop { closeFrame, abort, reset };

QStringList typesOf(const QList<Json>& messages)
{
    QStringList types;
    for (const Json& message : messages) {
        types << QString::fromStdString(message.value("type", ""));
    }
    return types;
}

QStringList controlTypes(const FakeArm& arm)
{
    QStringList types = typesOf(arm.controlRequests());
    // Only the connection's own requests: the shell's other services may ask the arm too.
    types.removeIf([](const QString& type) {
        return type != QLatin1String("set_config") && type != QLatin1String("select_sn")
               && type != QLatin1String("shutdown_control");
    });
    return types;
}

// The station's window connected to arm A over a real working link, with arm B announced too.
struct Station {
    QTemporaryDir dir;
    FakeMdnsBrowserFactory mdns;
    HostServiceRegistry platform;
    ProviderScope scope{&platform};
    FakeArm armA{FakeArm::Options{testHost(), 8888, 8889, serialA}};
    FakeArm armB{FakeArm::Options{otherHost(), 8888, 8889, serialB}};
    QmlTestHost host;
    QQuickWindow* window = nullptr;
    MyAppState* app = nullptr;
    QStringList snacks;

    Station()
    {
        platform.mdnsBrowserFactory = &mdns;
        scope.set(settingsDirProvider, dir.path());
        armA.scriptConnectAcks();
        armB.scriptConnectAcks();
    }
    ~Station()
    {
        if (app) {
            app->navigator()->popToFirst();
        }
    }

    bool start()
    {
        if (!armA.start() || !armB.start()) {
            qWarning() << armA.errorString() << armB.errorString();
            return false;
        }
        LinkTimings timings;
        timings.createDelay = 50ms;
        const RobotCommunicatorPtr link = runTask(createCommunicator(
            {{"ip", testHost().toString()}, {"ws_port", "8889"}, {"serial", serialA}}, true, timings));
        if (!testwait::until([this] { return armA.openLinkClients() == 1; }, 10000)) {
            return false;
        }
        startLinkHeartbeat(*link, testHost().toString(), scope);
        setConnectedCells(scope, link,
                          SelectedRobot{{"ip", testHost().toString()},
                                        {"serial", serialA},
                                        {"ws_port", "8889"},
                                        {"display_name", QStringLiteral("左臂")},
                                        {"remote_display_name", QStringLiteral("左臂")},
                                        {"camera_connection_mode", "disconnected"}});
        window = shellpages::showMain(host, QSize(1200, 800));
        app = window ? host.find<MyAppState>() : nullptr;
        if (!app) {
            return false;
        }
        QObject::connect(app->navigator(), &AppNavigator::snackBarRequested, app,
                         [this](const QString& message) { snacks << message; });
        return true;
    }

    // The page under the selected tab once it has loaded.
    QQuickItem* showTab(int index, const QString& key)
    {
        app->tapTab(index);
        QQuickItem* loader = host.item(QStringLiteral("pageLoader"));
        QQuickItem* page = nullptr;
        const bool loaded = testwait::until(
            [&] {
                page = loader && app->currentPage() == key ? loader->property("item").value<QQuickItem*>() : nullptr;
                return page != nullptr;
            },
            10000);
        return loaded ? page : nullptr;
    }

    void drop(Drop how)
    {
        switch (how) {
        case Drop::closeFrame:
            armA.closeLinkClients();
            break;
        case Drop::abort:
            armA.abortLinkClients();
            break;
        case Drop::reset:
            armA.resetLinkClients();
            break;
        }
    }

    GlobalStatusBarState* statusBar() const { return window->findChild<GlobalStatusBarState*>(); }
};

ServiceRecord announced(const FakeArm& arm, const QString& name)
{
    ServiceRecord record;
    record.name = name;
    record.type = discovery::kServiceType;
    record.host = arm.options().host.toString();
    record.txt = arm.announcementTxt();
    return record;
}
}  // namespace

class TestLinkLoss : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        lossLines().clear();
        previousHandler() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(lossLogMark)) {
                lossLines() << text;
            }
            previousHandler()(type, context, text);
        });
    }
    void cleanup() { qInstallMessageHandler(previousHandler()); }

    // The arm's side ends the link (a close frame, an abort, a reset): the status bar, the
    // notice and the log say so once, the joint page shows its not-connected text and its
    // "使能" does nothing; then a connect press first ends what is left of the old session
    // (shutdown_control on a fresh control link, the cells reset) and connects, to the same
    // arm or to another one.
    void lossThenConnect_data()
    {
        QTest::addColumn<Drop>("drop");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("sameArm");
        const QString closed = QStringLiteral("对方关闭了连接（关闭码 1001，arm stopped）");
        const QString cut = QStringLiteral("连接中断，未收到关闭帧");
        QTest::newRow("close frame, same arm") << Drop::closeFrame << closed << true;
        QTest::newRow("close frame, other arm") << Drop::closeFrame << closed << false;
        QTest::newRow("abort, same arm") << Drop::abort << cut << true;
        QTest::newRow("abort, other arm") << Drop::abort << cut << false;
        // Qt reads a reset as the peer's end of stream: the same cause as an abort.
        QTest::newRow("reset, same arm") << Drop::reset << cut << true;
        QTest::newRow("reset, other arm") << Drop::reset << cut << false;
    }
    void lossThenConnect()
    {
        QFETCH(Drop, drop);
        QFETCH(QString, cause);
        QFETCH(bool, sameArm);
        Station s;
        QVERIFY(s.start());
        QQuickItem* jointPage = s.showTab(1, QStringLiteral("joint"));
        QVERIFY(jointPage);
        auto* joint = jointPage->property("pageState").value<JointControlScreenState*>();
        QVERIFY(joint && joint->connected());
        s.scope.get(jointStatesProvider).updateAll(JointStates{{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}});
        const RobotCommunicatorPtr lost = s.scope.read(communicatorProvider);

        s.drop(drop);
        QTRY_VERIFY_WITH_TIMEOUT(!joint->connected(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(s.statusBar()->connectionText(), QStringLiteral("未连接"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(s.snacks, QStringList{QStringLiteral("与 左臂 的连接已断开，请到连接页重新连接")}, 10000);
        QCOMPARE(lossLines(), QStringList{QStringLiteral("【硬件通信层】与机械臂 左臂 (%1) 的工作链路已断开: %2")
                                              .arg(testHost().toString(), cause)});
        QQuickItem* notConnected = s.host.item(QStringLiteral("notConnectedText"));
        QVERIFY(notConnected);
        QTRY_VERIFY(notConnected->isVisible());
        QCOMPARE(notConnected->property("text").toString(), QStringLiteral("未连接机器人"));
        const qsizetype commandsBefore = s.armA.commandFrames().size();
        joint->pressEnable();
        QVERIFY(!joint->armEnabled());
        QCOMPARE(joint->enableLabel(), QStringLiteral("使能"));
        QCOMPARE(s.armA.commandFrames().size(), commandsBefore);
        // Until the operator acts, the session stays as it was: the cells still hold it.
        QCOMPARE(s.scope.read(communicatorProvider), lost);
        QCOMPARE(s.scope.read(connectionStatusProvider), QStringLiteral("已连接"));

        QQuickItem* connectionPage = s.showTab(0, QStringLiteral("connection"));
        QVERIFY(connectionPage);
        auto* discovery = connectionPage->property("screenState").value<DiscoveryScreenState*>();
        QVERIFY(discovery);
        QTRY_VERIFY_WITH_TIMEOUT(s.mdns.last(), 10000);
        s.mdns.last()->resolved(announced(s.armA, QStringLiteral("left")));
        s.mdns.last()->resolved(announced(s.armB, QStringLiteral("right")));
        FakeArm& target = sameArm ? s.armA : s.armB;
        const QString key = QStringLiteral("service:%1_%2").arg(sameArm ? QStringLiteral("left") : QStringLiteral("right"),
                                                                target.options().host.toString());
        const int linksBefore = int(target.serialFrames().size());
        discovery->connectArm(key, target.options().serial);

        const auto newLinkUp = [&] {
            const RobotCommunicatorPtr link = s.scope.read(communicatorProvider);
            return link && link != lost && link->isOpen();
        };
        QTRY_VERIFY_WITH_TIMEOUT(newLinkUp(), 20000);
        QCOMPARE(s.scope.read(communicatorProvider)->serial(), target.options().serial);
        QCOMPARE(s.scope.read(selectedRobotProvider)->value(QStringLiteral("ip")), target.options().host.toString());
        QCOMPARE(s.scope.read(connectionStatusProvider), QStringLiteral("已连接"));
        // The old arm got its shutdown first, on a control link of its own; then the handshake.
        const QStringList expectedA = sameArm ? QStringList{"shutdown_control", "set_config", "select_sn"}
                                              : QStringList{"shutdown_control"};
        QCOMPARE(controlTypes(s.armA), expectedA);
        QCOMPARE(QString::fromStdString(s.armA.controlRequests("shutdown_control").value(0).dump()),
                 QStringLiteral(R"({"type":"shutdown_control","sn":"ARM-A"})"));
        const QStringList expectedB = sameArm ? QStringList() : QStringList{"set_config", "select_sn"};
        QCOMPARE(controlTypes(s.armB), expectedB);
        QTRY_COMPARE_WITH_TIMEOUT(int(target.serialFrames().size()), linksBefore + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(typesOf(target.commands()).count(QStringLiteral("get_status")), 1, 10000);
        QCOMPARE(target.openLinkClients(), 1);
        // The old link's end was said once, and closing what was left of it is no new loss.
        QTest::qWait(200);
        QCOMPARE(lossLines().size(), 1);
        QCOMPARE(s.snacks.count(QStringLiteral("与 左臂 的连接已断开，请到连接页重新连接")), 1);
    }

    // Links this side ends are no loss: the disconnect, during which the arm also drops its end
    // once its driver is told to stop, says only its own outcome.
    void disconnectIsNoLoss()
    {
        Station s;
        QVERIFY(s.start());
        connect(&s.armA, &FakeArm::controlRequestReceived, &s.armA, [&s](const Json& request) {
            if (request.value("type", "") == "shutdown_control") {
                s.armA.closeLinkClients();
            }
        });
        s.app->disconnectRobot();
        QTRY_COMPARE_WITH_TIMEOUT(s.scope.read(connectionStatusProvider), QStringLiteral("未连接"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(s.snacks, QStringList{QStringLiteral("已安全断开连接")}, 10000);
        QCOMPARE(s.armA.controlRequests("shutdown_control").size(), 1);
        QTest::qWait(200);
        QCOMPARE(lossLines(), QStringList());
        QCOMPARE(s.snacks, QStringList{QStringLiteral("已安全断开连接")});
    }
};

QUILLMOOR_TEST_MAIN(TestLinkLoss)
#include "test_link_loss.moc"
