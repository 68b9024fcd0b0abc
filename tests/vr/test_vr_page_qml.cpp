/*
 * Loads the VR teleoperation screen in a real window and drives it with a fake headset over a
 * WebSocket. The provider scope is filled with a recording link, joint samples, a tool pose and
 * link settings before the window loads. Headset frames then pass through the page's server and
 * its control object and end as commands on the recording link, where the test counts them. The
 * last part stops motion through the registry and shows that a later frame is received but moves
 * nothing.
 */
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "screens/vr_teleoperation_screen.h"
#include "services/motion_stop_registry.h"
#include "services/vr_link_settings.h"
#include "support/fake_vr_headset.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

// The VR page runs its link while shown: a headset connects, the card says so, its samples
// move the arm while the switch is on, and the motion-stop registry turns the switch off.
class TestVrPageQml : public QObject {
    Q_OBJECT
private slots:
    void headsetDrivesThePage()
    {
        // Set before the window loads, so that a warning naming a qrc:/ path, such as a QML
        // binding error, fails the test even while the page is being created.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        JointStates joints;
        for (int j = 1; j <= 6; ++j) {
            joints.insert(j, MotorState{0.1 * j, 0, 0, 0});
        }
        scope.get(jointStatesProvider).updateAll(joints);
        scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.3, 0.0, 0.2, 0, 1, 0, 0}));
        VrLinkSettings settings;
        settings.bindAddress = testHost();
        settings.interfaces = [] {
            return QList<InterfaceAddresses>{{QStringLiteral("wlan0"), {QHostAddress(QStringLiteral("192.168.1.20"))}}};
        };
        // Keeps the beacon datagrams on the test host instead of sending them out to a network.
        settings.beaconTargets = [](const QString&) { return QList<QHostAddress>{testHost()}; };
        settings.beaconPort = 18898;
        scope.set(vrLinkSettingsProvider, settings);

        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { width: 1200; height: 900; visible: true\n"
            "  VRTeleoperationScreen { objectName: \"vrScreen\"; anchors.fill: parent } }\n");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("vrScreen")->property("pageState").value<VRTeleoperationScreenState*>();
        QVERIFY(page);
        QTRY_COMPARE(host.item("connectionHint")->property("text").toString(),
                     QStringLiteral("请在 VR 设备中连接至192.168.1.20:8899"));
        QTRY_VERIFY(page->server()->listening());
        QCOMPARE(host.item("connectionText")->property("text").toString(), QStringLiteral("VR 未连接"));

        FakeVrHeadset headset;
        headset.open(QUrl(QStringLiteral("ws://%1:8899/").arg(testHost().toString())));
        QVERIFY(headset.waitConnected());
        QTRY_COMPARE(host.item("connectionText")->property("text").toString(), QStringLiteral("VR 已连接"));
        VERIFY_ONLY_PLAIN_TEXT(host.root());

        // In Qt Quick Controls a scripted toggle() changes the checked state without emitting
        // toggled(), which is kept for user input, so the signal is raised separately to run the
        // page's handler.
        QMetaObject::invokeMethod(host.item("vrSwitch"), "toggle");
        QMetaObject::invokeMethod(host.item("vrSwitch"), "toggled");
        QTRY_VERIFY(scope.read(vrGlobalEnabledProvider));
        // Turning the switch on sends six commands. Taking them here empties the record, so the
        // comparison below sees just what the hand frames cause.
        QCOMPARE(link->takeCommands().size(), 6);
        FakeHand hand;
        hand.buttons = 1;
        headset.sendHands(1, std::nullopt, hand);
        hand.buttons = 0;
        hand.grip = 1.0;
        headset.sendHands(2, std::nullopt, hand);
        hand.posX = 0.1;
        headset.sendHands(3, std::nullopt, hand);
        QTRY_COMPARE(link->commandTypes(), (QStringList{QStringLiteral("set_tf"), QStringLiteral("set_tf")}));
        QTRY_VERIFY(!host.item("lastDataText")->property("text").toString().isEmpty());

        // Disconnect or exit: the registry turns the switch off before anything else.
        runTask(scope.read(motionStopRegistryProvider)->stopAll());
        QVERIFY(!scope.read(vrGlobalEnabledProvider));
        QVERIFY(!page->control()->dynamicModeActive());
        link->takeCommands();
        hand.posX = 0.2;
        headset.sendHands(4, std::nullopt, hand);
        // Wait until frame 4 has reached the server. Without this the empty check below could pass
        // merely because the frame had not arrived yet.
        QTRY_COMPARE(page->server()->lastSeq(), qint64(4));
        QVERIFY(link->commands().isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestVrPageQml)
#include "test_vr_page_qml.moc"
