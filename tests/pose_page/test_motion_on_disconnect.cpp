// Disconnecting while the arm is being driven, over a real link to the fake arm with its
// motion model: whatever streams poses is silenced first, so the arm's log holds no set_tf
// after back_to_initial.
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "screens/pose_control_screen.h"
#include "screens/vr_teleoperation_screen.h"
#include "services/robot_disconnect_flow.h"
#include "services/vr_link_settings.h"
#include "support/fake_arm.h"
#include "support/fake_arm_motion.h"
#include "support/fake_vr_headset.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "widgets/trajectory_editor.h"
#include "support/test_class.h"

#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
const QString serial = QStringLiteral("MOVE01");

// Short pauses; the control link's opening stays long, as the arm answers it and a loaded
// machine must not turn that into a failed shutdown.
DisconnectTimings quick()
{
    DisconnectTimings timings;
    timings.backToInitialWait = 400ms;
    timings.afterShutdownWait = 200ms;
    timings.controlLink.createDelay = 100ms;
    timings.controlLink.connectWait = 5000ms;
    timings.controlLink.closeWait = 300ms;
    return timings;
}

QStringList commandTypes(const FakeArm& arm)
{
    QStringList types;
    for (const Json& command : arm.commands()) {
        types << QString::fromStdString(command.value("type", ""));
    }
    return types;
}

// A connected station on a following fake arm, and the shell's disconnect flow.
struct Rig {
    FakeArm arm{FakeArm::Options{testHost(), 8888, 8889, serial}};
    FakeArmMotion motion{FakeArmMotion::Options{}};
    ProviderScope scope;
    AppNavigator navigator;
    RobotDisconnectFlow flow{scope, navigator, [] {}, nullptr, quick()};

    bool connectLink()
    {
        arm.scriptConnectAcks();
        if (!arm.start()) {
            return false;
        }
        motion.attach(arm);
        motion.startStreaming();
        QMap<QString, QString> config;
        config.insert(QStringLiteral("ip"), testHost().toString());
        config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
        config.insert(QStringLiteral("serial"), serial);
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        scope.set(communicatorProvider, link);
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot(config)));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        scope.get(robotStateListenerProvider);
        return testwait::until([this] {
            return scope.read(endEffectorPoseProvider).has_value() && scope.read(jointStatesProvider).size() >= 6;
        }, 5000);
    }

    int setTfCount() const { return int(commandTypes(arm).count(QStringLiteral("set_tf"))); }

    // Disconnects while the stream runs, then reads the arm's log.
    void disconnectAndCheck()
    {
        const int before = setTfCount();
        runTask(flow.disconnectRobot());
        QVERIFY(testwait::until([this] { return arm.openLinkClients() == 0; }, 3000));
        const QStringList types = commandTypes(arm);
        QCOMPARE(types.count(QStringLiteral("back_to_initial")), 1);
        QCOMPARE(types.last(), QStringLiteral("back_to_initial"));
        QVERIFY(before >= 3);
        QCOMPARE(arm.controlRequests(QStringLiteral("shutdown_control")).size(), 1);
    }
};
}  // namespace

class TestMotionOnDisconnect : public QObject {
    Q_OBJECT
private slots:
    // The pose page's executor mid-way through the default arc.
    void poseTrajectoryMidRun()
    {
        Rig rig;
        QVERIFY(rig.connectLink());
        PoseControlScreenState page;
        page.setTrajectoryMode(true);
        QVERIFY(page.editor());
        page.editor()->generate();
        QTRY_VERIFY(page.executor());
        QTRY_VERIFY(rig.setTfCount() >= 5);
        rig.disconnectAndCheck();
    }

    // The VR page following a headset that keeps sending through the whole disconnect.
    void vrFollowing()
    {
        Rig rig;
        QVERIFY(rig.connectLink());
        VrLinkSettings settings;
        settings.bindAddress = testHost();
        settings.interfaces = [] {
            return QList<InterfaceAddresses>{{QStringLiteral("wlan0"), {QHostAddress(QStringLiteral("192.168.1.20"))}}};
        };
        settings.beaconTargets = [](const QString&) { return QList<QHostAddress>{testHost()}; };
        settings.beaconPort = 18898;
        rig.scope.set(vrLinkSettingsProvider, settings);
        VRTeleoperationScreenState page;
        QTRY_VERIFY(page.server()->listening());
        FakeVrHeadset headset;
        headset.open(QUrl(QStringLiteral("ws://%1:8899/").arg(testHost().toString())));
        QVERIFY(headset.waitConnected());
        QTRY_VERIFY(page.connected());
        page.setGlobalEnabled(true);
        QTRY_VERIFY(rig.scope.read(vrGlobalEnabledProvider));

        // A held to start following, then the grip and a hand moving a little every 10 ms.
        FakeHand hand;
        hand.buttons = 1;
        headset.sendHands(1, std::nullopt, hand);
        hand.buttons = 0;
        hand.grip = 1.0;
        qint64 seq = 1;
        QTimer moving;
        QObject::connect(&moving, &QTimer::timeout, &moving, [&] {
            hand.posX = 0.0005 * double(seq % 100);
            headset.sendHands(++seq, std::nullopt, hand);
        });
        moving.start(10);
        QTRY_VERIFY(rig.setTfCount() >= 5);
        rig.disconnectAndCheck();
        QVERIFY(!rig.scope.read(vrGlobalEnabledProvider));
        moving.stop();
    }
};

QUILLMOOR_TEST_MAIN(TestMotionOnDisconnect)
#include "test_motion_on_disconnect.moc"
