/*
 * Drives VrTeleopControl with hand samples and checks the commands that reach a recording
 * communicator, the notices shown and the state kept in the providers. A press of A toggles
 * following, a grip press records the zero poses of hand and end effector, and later samples send
 * the end-effector zero plus the hand's motion. Before targets flow, a batch of joint commands
 * puts the arm into dynamic mode. The tests therefore depend on order, and Fixture::follow()
 * brings the control to the point where a grip press starts the motion. Time comes from a manual
 * clock, so the gripper interval is exact.
 */
#include "providers/core/provider_scope.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "services/vr_teleop_control.h"
#include "support/recording_communicator.h"
#include "utils/quaternion_utils.h"
#include "utils/vr_gripper_teleop_policy.h"
#include "support/test_class.h"

#include <QTest>

#include <memory>

namespace {

// Joint n stands at 0.1 * n, with numbers starting at 1. A count below six stands for a state that
// is not yet complete.
JointStates sixJoints(int count = 6)
{
    JointStates states;
    for (int joint = 1; joint <= count; ++joint) {
        states.insert(joint, MotorState{0.1 * joint, 0, 0, 0});
    }
    return states;
}

// One tick of a controller. y and z stay constant and the orientation keeps its defaults, so tests
// move the hand along x alone.
VrHandSample sample(double x = 0.0, bool grip = false, bool a = false, double trigger = 0.0,
                    const QString& side = QStringLiteral("right"))
{
    VrHandSample s;
    s.side = side;
    s.x = x;
    s.y = 0.02;
    s.z = 1.1;
    s.gripperHold = grip;
    s.aPressed = a;
    s.triggerAxis = trigger;
    return s;
}

// A connected arm with six joints, an end-effector pose and the control step over it.
struct Fixture {
    ProviderScope scope;
    std::shared_ptr<RecordingCommunicator> link = std::make_shared<RecordingCommunicator>();
    ManualClock clock;
    QStringList notices;
    // Declared last because it is built from scope and clock and its callback writes to notices;
    // it is also destroyed before them.
    VrTeleopControl control{scope, [this](const QString& text) { notices.append(text); }, clock};

    explicit Fixture(int joints = 6)
    {
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.get(jointStatesProvider).updateAll(sixJoints(joints));
        // The order is x, y, z, qw, qx, qy, qz, as the set_tf message further down confirms.
        scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.3, 0.0, 0.2, 0, 1, 0, 0}));
    }

    void withGripper()
    {
        DeviceConfig config;
        config.gripperEnabled = true;
        config.gripperModel = GripperModel::standardParallel;
        scope.set(deviceConfigProvider, config);
    }

    // Switch on, A pressed and released: following with the dynamic batch sent and forgotten.
    void follow()
    {
        control.setGlobalEnabled(true);
        // Two samples are needed: the press toggles following, and the release lets a later press
        // count again.
        control.handleIncomingData(sample(0, false, true));
        control.handleIncomingData(sample(0, false, false));
        // Taking the commands empties the record, so what a test reads next was sent after this
        // point.
        link->takeCommands();
        notices.clear();
    }
};

// The target 0.1 is where joint 1 already stands in sixJoints, so the batch does not ask this
// joint to move.
const QString batchFirst =
    QStringLiteral(R"({"type":"set_joint","can_id":1,"target_pos":0.1,"target_vel":0.0,"target_tau":0.0,"mode":1,"enable":true,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})");

}  // namespace

class TestVrControl : public QObject {
    Q_OBJECT
private slots:
    void quaternionProduct()
    {
        const Quat a{0.5, 0.5, 0.5, 0.5};
        const Quat b{0, 1, 0, 0};
        const Quat p = a * b;
        QCOMPARE(p.w, -0.5);
        QCOMPARE(p.x, 0.5);
        // Swapping the factors would give y -0.5 and z 0.5, so these two values pin the order of
        // the product.
        QCOMPARE(p.y, 0.5);
        QCOMPARE(p.z, -0.5);
        const Quat i = a * inverse(a);
        QCOMPARE(i.w, 1.0);
        // Missing keys fall back to the identity rotation, hence w 1 although the map holds just
        // qx.
        const Quat fromMap = quatFromMap({{QStringLiteral("qx"), 0.5}});
        QCOMPARE(fromMap.w, 1.0);
        QCOMPARE(fromMap.x, 0.5);
    }

    void aHeldTogglesOnceAndTheInactiveSideChangesNothing()
    {
        Fixture f;
        // Three samples with A held are one press; toggling on each sample would also end in
        // following, but with three notices.
        for (int i = 0; i < 3; ++i) {
            f.control.handleIncomingData(sample(0, false, true));
        }
        QCOMPARE(f.scope.read(vrIsFollowingProvider(QStringLiteral("right"))), true);
        QCOMPARE(f.notices, QStringList{QStringLiteral("开始跟踪")});
        // The right side is the active one, so a full release and press on the left must not start
        // anything.
        f.control.handleIncomingData(sample(0, false, false, 0, QStringLiteral("left")));
        f.control.handleIncomingData(sample(0, false, true, 0, QStringLiteral("left")));
        QCOMPARE(f.scope.read(vrIsFollowingProvider(QStringLiteral("left"))), false);
        // The release has to be seen first; then the second press turns following off.
        f.control.handleIncomingData(sample(0, false, false));
        f.control.handleIncomingData(sample(0, false, true));
        QCOMPARE(f.scope.read(vrIsFollowingProvider(QStringLiteral("right"))), false);
        QCOMPARE(f.notices.last(), QStringLiteral("停止跟踪"));
    }

    // The first target is the end-effector pose at the grip press; then the hand's motion.
    void zeroIsThePoseAndMotionAddsOn()
    {
        Fixture f;
        f.follow();
        // The grip press at x 0.5 records the zeros. The hand has not moved from its zero yet, so
        // the target equals the arm's own pose.
        f.control.handleIncomingData(sample(0.5, true));
        QCOMPARE(f.notices, QStringList{QStringLiteral("跟随零点已记录")});
        QCOMPARE(f.link->takeCommands(),
                 QStringList{QStringLiteral(R"({"type":"set_tf","x":0.3,"y":0.0,"z":0.2,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})")});
        f.control.handleIncomingData(sample(0.6, true));
        const QStringList moved = f.link->takeCommands();
        // 0.6 - 0.5 + 0.3 is not exactly 0.4 in binary floating point, so both spellings are
        // accepted.
        QCOMPARE(moved.size(), 1);
        QVERIFY(moved.first().contains(QStringLiteral(R"("x":0.39999999999999997)"))
                || moved.first().contains(QStringLiteral(R"("x":0.4)")));
        // Entry 0 is x; the expected value uses the control's sum: hand minus hand zero plus
        // end-effector zero.
        QCOMPARE(f.scope.read(vrLastSentPoseProvider(QStringLiteral("right"))).value().at(0).second, 0.6 - 0.5 + 0.3);
        // Grip released: zeros cleared, no further targets.
        f.control.handleIncomingData(sample(0.7, false));
        QVERIFY(!f.scope.read(vrZeroHandPoseProvider(QStringLiteral("right"))));
        QVERIFY(f.link->takeCommands().isEmpty());
    }

    void switchOffThenOnSendsTheBatchFirst()
    {
        Fixture f;
        f.follow();
        f.control.handleIncomingData(sample(0.5, true));
        // Switching off also ends dynamic mode, so the batch is due again when the switch returns.
        f.control.setGlobalEnabled(false);
        QVERIFY(!f.control.dynamicModeActive());
        f.link->takeCommands();
        // The grip is still held, but with the switch off the sample must not produce a target.
        f.control.handleIncomingData(sample(0.55, true));
        QVERIFY(f.link->takeCommands().isEmpty());
        // A is not pressed again from here on, so the set_tf below shows that following outlives
        // the switch.
        f.control.setGlobalEnabled(true);
        const QStringList batch = f.link->takeCommands();
        QCOMPARE(batch.size(), 6);
        QCOMPARE(batch.first(), batchFirst);
        f.control.handleIncomingData(sample(0.56, true));
        QCOMPARE(f.link->commandTypes(), QStringList{QStringLiteral("set_tf")});
    }

    void incompleteJointsWaitThenTheBatchGoesSilently()
    {
        // With five of six joints known the batch cannot be built; the user gets one notice and
        // nothing is sent.
        Fixture f(5);
        f.control.setGlobalEnabled(true);
        QCOMPARE(f.notices, QStringList{QStringLiteral("等待机械臂状态同步后再开始遥控")});
        QVERIFY(f.link->commands().isEmpty());
        f.control.handleIncomingData(sample(0, false, true));
        f.control.handleIncomingData(sample(0, true, false));
        // The target goes out although the batch could not.
        QCOMPARE(f.link->takeCommands().size(), 1);
        f.scope.get(jointStatesProvider).updateAll(sixJoints());
        f.notices.clear();
        // The next sample makes up for the batch: six joint commands go first, then its own
        // target, which makes seven.
        f.control.handleIncomingData(sample(0.01, true, false));
        const QStringList sent = f.link->takeCommands();
        QCOMPARE(sent.size(), 7);
        QCOMPARE(sent.first(), batchFirst);
        QVERIFY(f.notices.isEmpty());
    }

    void gripperFollowsTheTrigger()
    {
        Fixture f;
        f.withGripper();
        f.control.setGlobalEnabled(true);
        // Drops the dynamic batch so that the counts below cover gripper commands alone.
        f.link->takeCommands();
        f.control.handleIncomingData(sample(0, false, false, 0.0));
        QCOMPARE(f.link->takeCommands().size(), 1);
        // The same opening within 50 ms is not repeated; after 50 ms it is.
        f.clock.advance(49);
        // The suppressed sample at 49 ms does not restart the interval: 1 ms later, 50 ms after
        // the last command, the same opening is sent.
        f.control.handleIncomingData(sample(0, false, false, 0.0));
        QVERIFY(f.link->takeCommands().isEmpty());
        f.clock.advance(1);
        f.control.handleIncomingData(sample(0, false, false, 0.0));
        QCOMPARE(f.link->takeCommands().size(), 1);
        // A changed opening goes at once.
        f.control.handleIncomingData(sample(0, false, false, 0.5));
        const QStringList half = f.link->takeCommands();
        QCOMPARE(half.size(), 1);
        // The opening falls as the trigger is pulled: 0.5^0.75 is about 0.595, which leaves 0.405.
        // Trigger 0 is fully open and 1 is closed.
        QCOMPARE(VrGripperTeleopPolicy::triggerToGripperPercent(0.5), 1.0 - std::pow(0.5, 0.75));
        QVERIFY(qAbs(VrGripperTeleopPolicy::triggerToGripperPercent(0.5) - 0.405) < 0.0005);
        QCOMPARE(VrGripperTeleopPolicy::triggerToGripperPercent(0.0), 1.0);
        QCOMPARE(VrGripperTeleopPolicy::triggerToGripperPercent(1.0), 0.0);
        // An input above 1 is limited to 1; otherwise the result would be negative.
        QCOMPARE(VrGripperTeleopPolicy::triggerToGripperPercent(7.0), 0.0);
    }

    void gripperOffSendsNothing()
    {
        Fixture f;
        f.control.setGlobalEnabled(true);
        f.link->takeCommands();
        f.control.handleIncomingData(sample(0, false, false, 0.5));
        QVERIFY(f.link->commands().isEmpty());
        // Switch off: the trigger is ignored as well.
        f.withGripper();
        f.control.setGlobalEnabled(false);
        f.control.handleIncomingData(sample(0, false, false, 0.5));
        QVERIFY(f.link->commands().isEmpty());
    }

    // A hand that gives no valid orientation is neither sent nor recorded.
    void invalidTargetsAreDropped_data()
    {
        QTest::addColumn<double>("qw");
        QTest::addColumn<double>("x");
        QTest::newRow("non-unit hand") << 2.0 << 0.1;
        QTest::newRow("NaN position") << 1.0 << qQNaN();
        QTest::newRow("NaN quaternion") << qQNaN() << 0.1;
    }
    void invalidTargetsAreDropped()
    {
        QFETCH(double, qw);
        QFETCH(double, x);
        Fixture f;
        f.follow();
        // A valid sample first, so that the zeros exist and there is a last sent pose to compare
        // with.
        f.control.handleIncomingData(sample(0.0, true));
        f.link->takeCommands();
        const auto before = f.scope.read(vrLastSentPoseProvider(QStringLiteral("right")));
        // The grip stays held, so the invalid value is the reason why nothing goes out.
        VrHandSample bad = sample(x, true);
        bad.qw = qw;
        f.control.handleIncomingData(bad);
        QVERIFY(f.link->commands().isEmpty());
        QVERIFY(f.scope.read(vrLastSentPoseProvider(QStringLiteral("right"))) == before);
    }

    void sideSwitchResetsFollowingAndZeros()
    {
        Fixture f;
        f.follow();
        f.control.handleIncomingData(sample(0.0, true));
        f.notices.clear();
        // The right side is already selected; choosing it again still performs the full reset.
        f.control.selectSide(QStringLiteral("right"));
        QCOMPARE(f.notices, QStringList{QStringLiteral("已切换至 right 控制器")});
        QCOMPARE(f.scope.read(vrIsFollowingProvider(QStringLiteral("right"))), false);
        QVERIFY(!f.scope.read(vrZeroEefPoseProvider(QStringLiteral("right"))));
        // The grip flag stays: no zero until it is released and pressed again.
        QCOMPARE(f.scope.read(vrTriggerHoldProvider(QStringLiteral("right"))), true);
        f.control.handleIncomingData(sample(0.0, true));
        QVERIFY(!f.scope.read(vrZeroHandPoseProvider(QStringLiteral("right"))));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestVrControl)
#include "test_vr_control.moc"
