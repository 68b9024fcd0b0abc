/*
 * Runs the plan executor against an arm, a page and a workstation service that all live in the
 * test process, and checks the commands it sends and the messages it leaves. Commands go to
 * FollowingArm, which records them and writes poses, joints and gripper state back into the
 * provider scope, where the executor looks for arrival. TestPage supplies the service address and
 * review inputs and collects labels, messages and errors. Timers and coroutines share one event
 * loop, so runTask or a QTRY wait has to keep it turning. Static helpers such as timeouts, limits
 * and pose checks are tested directly with tables.
 */
#include "support/fake_workstation_service.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "providers/workstation_service_providers.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "services/motion_stop_registry.h"
#include "services/plan_sequence_executor.h"
#include "support/test_host.h"
#include "support/tool_pose.h"
#include "utils/json_write.h"
#include "utils/motion_targets.h"
#include "support/workstation_fixtures.h"
#include "support/test_class.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

using Rows = pose_matrix::Rows;

// Gripper pointing down at the given position. The rotation is diag(1, -1, -1), a half turn about
// X, so its quaternion is qx = 1 with the rest 0, which is why the expected set_tf commands carry
// those numbers.
Rows topDown(double x, double y, double z)
{
    return {{1, 0, 0, x}, {0, -1, 0, y}, {0, 0, -1, z}, {0, 0, 0, 1}};
}

// An arm that follows what it is sent, inside the test: set_tf moves the live pose there over
// `moveMs` with the joints moving fast, then the joints rest with a small jitter above the
// change threshold; set_gripper moves the gripper at once. Faults: stall (never moves), negated
// quaternion on arrival, joints that freeze after the first hold command.
class FollowingArm : public RecordingCommunicator {
public:
    enum class Fault { none, stall, negatedQuaternion, freezeOnHold };

    // Keeps a reference to the scope and writes to it on each timer tick, so the scope has to
    // exist for as long as the arm is ticking.
    FollowingArm(ProviderScope& scope) : _scope(scope)
    {
        // With moveTicks at 4, a move arrives on the fourth tick, about 20 ms after its set_tf.
        // That leaves wide room inside the 300 ms critical timeout of fastTimings.
        _tick.setInterval(5);
        QObject::connect(&_tick, &QTimer::timeout, this, [this] { step(); });
        _tick.start();
    }

    Fault fault = Fault::none;
    // Counted in timer ticks, not milliseconds. It is read when a set_tf comes in, so a change
    // affects the next move and not the one under way.
    int moveTicks = 4;

    void sendCommand(const Json& command) override
    {
        // Record first, whatever the fault: the stalled arm ignores set_tf, yet the tests still
        // need to see that it was sent.
        RecordingCommunicator::sendCommand(command);
        const std::string type = command.value("type", "");
        if (type == "set_tf" && fault != Fault::stall) {
            Pose target;
            target.x = command["x"].get<double>();
            target.y = command["y"].get<double>();
            target.z = command["z"].get<double>();
            target.qw = command["qw"].get<double>();
            target.qx = command["qx"].get<double>();
            target.qy = command["qy"].get<double>();
            target.qz = command["qz"].get<double>();
            if (fault == Fault::negatedQuaternion) {
                // q and -q describe the same rotation. Reporting the opposite sign makes an
                // arrival check that compares components fail, while one that compares rotations
                // passes.
                target.qw = -target.qw, target.qx = -target.qx, target.qy = -target.qy, target.qz = -target.qz;
            }
            // A new target replaces the one under way and restarts the tick count, so an overtaken
            // move never reports its own arrival.
            _target = target;
            _ticksLeft = moveTicks;
        } else if (type == "set_gripper") {
            MotorState gripper;
            gripper.position = command["target_pos"].get<double>();
            _scope.set(gripperStateProvider, std::optional<MotorState>(gripper));
        } else if (type == "enable_hold_current") {
            // The enable_hold_current that opens a run counts as one. Under freezeOnHold the
            // samples therefore keep changing until the count reaches two, which is the hold after
            // the first move.
            _holds++;
        }
    }

private:
    void step()
    {
        ++_count;
        JointStates joints;
        // Taken before the countdown below, so the tick on which the pose arrives still reports
        // fast joints. They read as resting from the next tick on, which makes the executor wait
        // for fresh samples after arrival.
        const bool moving = _ticksLeft > 0;
        for (int j = 1; j <= 6; ++j) {
            MotorState s;
            // At rest the joints still wander by 2e-5 between samples, just above the threshold.
            s.position = 0.1 * j + ((_count % 2) ? 2e-5 : 0.0);
            // 0.5 lies well above the 0.08 limit that jointSamples pins for resting joints, so a
            // moving arm can't be mistaken for a still one.
            s.velocity = moving ? 0.5 : 0.0;
            joints.insert(j, s);
        }
        // Frozen: the joint samples stop changing after the first hold; the pose still follows.
        if (fault != Fault::freezeOnHold || _holds < 2) {
            _scope.get(jointStatesProvider).updateAll(joints);
        }
        // The pose jumps to the target on the last tick; nothing is published in between. Until
        // then the executor keeps seeing the old pose.
        if (moving && --_ticksLeft == 0 && _target) {
            _scope.set(endEffectorPoseProvider, std::optional<Pose>(*_target));
        }
    }

    ProviderScope& _scope;
    QTimer _tick;
    std::optional<Pose> _target;
    int _ticksLeft = 0;
    int _holds = 0;
    quint64 _count = 0;
};

// The page, as the executor sees it.
class TestPage : public QObject, public PlanExecutionHost {
public:
    QString baseUrl;
    QStringList busyLabels;
    QStringList infoHistory;
    // The latest message only, cleared when an action starts. infoHistory keeps the earlier ones,
    // which is how the review tests see a message that a later one has replaced.
    QString info;
    QString error;
    bool busy = false;
    int actionsRun = 0;
    AssemblyReviewInputs inputs;
    std::optional<AssemblyReviewResults> stored;
    QStringList runtimePrepared;
    // Called at each busy label: lets a test act at a given step.
    std::function<void(const QString&)> onBusyLabel;

    // The page stands for its own lifetime: once this QObject is destroyed, the run has to end
    // without calling the host again.
    QObject* aliveToken() override { return this; }
    QString serviceBaseUrl() const override { return baseUrl; }
    void setBusyLabel(const QString& label) override
    {
        // The label is stored before the callback runs, and the callback finishes before the
        // executor goes on. A test can therefore stop the run or close the page at an exact step,
        // before that step's command is sent.
        busyLabels.append(label);
        if (onBusyLabel) {
            onBusyLabel(label);
        }
    }
    void setInfoMessage(const QString& text) override
    {
        info = text;
        infoHistory.append(text);
    }
    void setErrorMessage(const QString& text) override { error = text; }
    // Label and action are taken by value because the coroutine outlives the caller's expression;
    // copies in its frame stay valid across the suspension. A call while busy returns without
    // touching messages or the action count. Otherwise an exception's text becomes the page error.
    QCoro::Task<void> runAction(QString label, std::function<QCoro::Task<void>()> action) override
    {
        if (busy) {
            co_return;
        }
        // Taken before the wait, since the page may be deleted while the action is suspended and
        // this is then the one way to find out.
        QPointer<TestPage> self(this);
        busy = true;
        ++actionsRun;
        busyLabels.append(label);
        error.clear();
        info.clear();
        QString failure;
        try {
            co_await action();
        } catch (const PlanRunClosed&) {
            // Leave without touching a member: the run ended because the page is gone, so even
            // clearing busy would write to freed memory.
            co_return;
        } catch (const std::exception& e) {
            // Held in a local until the page is known to exist; it is copied into the member after
            // the check below.
            failure = QString::fromUtf8(e.what());
        }
        if (!self) {
            co_return;
        }
        if (!failure.isEmpty()) {
            error = failure;
        }
        busy = false;
    }
    AssemblyReviewInputs reviewInputs() const override { return inputs; }
    void storeReviewResults(const AssemblyReviewResults& results) override { stored = results; }
    QCoro::Task<void> ensureCaptureRuntimeReady(QString ip, QString serial) override
    {
        runtimePrepared.append(ip + "/" + serial);
        co_return;
    }
};

// Shortened waits with the same proportions of purpose: each window still spans several polls, and
// the 60 ms joint window spans about twelve arm ticks of 5 ms. A sound run then finishes quickly,
// and a stalled one fails after 300 ms instead of 10 seconds.
PlanExecutionTimings fastTimings()
{
    PlanExecutionTimings t;
    t.holdModePause = std::chrono::milliseconds(5);
    t.arrivalPoll = std::chrono::milliseconds(5);
    t.freshJointWindow = std::chrono::milliseconds(60);
    t.freshJointPoll = std::chrono::milliseconds(5);
    t.softHoldPause = std::chrono::milliseconds(5);
    t.gripperWindow = std::chrono::milliseconds(60);
    t.gripperPoll = std::chrono::milliseconds(5);
    t.arrivalTimeoutScale = 0.03;  // 10000 ms becomes 300 ms
    return t;
}

// The least a run needs from the device: a gripper that is enabled and has a model. A default
// DeviceConfig makes the executor refuse the run and the width calculations use their fallbacks.
DeviceConfig gripperConfig()
{
    DeviceConfig c;
    c.gripperEnabled = true;
    c.gripperModel = GripperModel::standardParallel;
    return c;
}

// Parsed anew on each call, so a test can alter its plan without affecting another.
AssemblyProcessPlanResult assemblyPlan()
{
    return AssemblyProcessPlanResult::fromJson(workstationFixture("assembly_plan"));
}

PrintBedPickupPlanResult printBedPlan()
{
    return PrintBedPickupPlanResult::fromJson(workstationFixture("print_bed_plan"));
}

// Reduces recorded commands to their type names for comparing order. A command without a type
// gives an empty string, which shows up as a mismatch instead of throwing.
QStringList types(const QStringList& commands)
{
    QStringList out;
    for (const QString& c : commands) {
        out.append(QString::fromStdString(Json::parse(c.toStdString()).value("type", "")));
    }
    return out;
}

}  // namespace

// Qt Test calls init and cleanup around each test function and each data row, so no fault, queued
// reply, message or recorded command carries over between rows.
class TestPlanSequenceExecutor : public QObject {
    Q_OBJECT

    ProviderScope* _scope = nullptr;
    // Shared, because the scope is handed the same arm as its communicator while the tests set
    // faults and read commands here.
    std::shared_ptr<FollowingArm> _arm;
    TestPage* _page = nullptr;
    FakeWorkstationService* _fake = nullptr;

    // Meets the conditions a run checks first: a selected robot, a control link and an enabled
    // gripper, and adds a live tool pose to measure distance from. The preconditions test starts
    // from this state and takes one thing away per row.
    void connectArm()
    {
        _scope->set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{{"ip", "10.0.0.5"}, {"serial", "TEST01"}}));
        _scope->set(communicatorProvider, RobotCommunicatorPtr(_arm));
        _scope->set(deviceConfigProvider, gripperConfig());
        _scope->set(endEffectorPoseProvider, std::optional<Pose>(topDownPose(0.3, 0.0, 0.3)));
    }

private slots:
    void init()
    {
        _scope = new ProviderScope;
        _arm = std::make_shared<FollowingArm>(*_scope);
        _page = new TestPage;
        _fake = new FakeWorkstationService;
        QVERIFY(_fake->start(testHost()));
        // Read after start(), when the service is listening and its address is settled. Tests that
        // need a refused or dead address overwrite it before running.
        _page->baseUrl = _fake->baseUrl();
        connectArm();
    }
    void cleanup()
    {
        // The page may already be null here, as pageClosedMidWait leaves it, and deleting null
        // does nothing. The arm's reference is dropped before the scope, since the arm holds a
        // plain reference to that scope.
        delete _page;
        _arm.reset();
        delete _scope;
        delete _fake;
    }

    // The critical rows fit 7000 ms plus 18000 ms per metre with a floor of 10000: 0.5 m gives
    // 9000 + 7000 = 16000, while 0.1 m gives 8800 and is raised to the floor. The transit rows fit
    // 5000 plus 12000 per metre with a floor of 7000: 0.25 m gives 8000 and 1.0 m gives 17000.
    void arrivalTimeouts_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<double>("distance");
        QTest::addColumn<int>("ms");
        QTest::newRow("critical 0.1") << int(ArrivalProfile::critical) << 0.1 << 10000;
        QTest::newRow("critical 0.5") << int(ArrivalProfile::critical) << 0.5 << 16000;
        QTest::newRow("critical none") << int(ArrivalProfile::critical) << 0.0 << 10000;
        // Chosen to land on a half: 3000.5 + 7000 = 10000.5 ms, which has to become 10001 and not
        // be cut to 10000.
        QTest::newRow("critical half rounds up") << int(ArrivalProfile::critical) << (3000.5 / 18000) << 10001;
        QTest::newRow("transit 0.25") << int(ArrivalProfile::transit) << 0.25 << 8000;
        QTest::newRow("transit none") << int(ArrivalProfile::transit) << 0.0 << 7000;
        QTest::newRow("transit 1.0") << int(ArrivalProfile::transit) << 1.0 << 17000;
    }
    void arrivalTimeouts()
    {
        QFETCH(int, profile);
        QFETCH(double, distance);
        QFETCH(int, ms);
        QCOMPARE(PlanSequenceExecutor::arrivalTimeoutForProfile(ArrivalProfile(profile), distance).count(), ms);
    }

    // Pins the default timings. The runs in this class use fastTimings, so a changed default would
    // go unnoticed by them.
    void productTimings()
    {
        const PlanExecutionTimings t;
        QCOMPARE(t.holdModePause.count(), 500);
        QCOMPARE(t.arrivalPoll.count(), 120);
        QCOMPARE(t.freshJointWindow.count(), 450);
        QCOMPARE(t.freshJointPoll.count(), 40);
        QCOMPARE(t.softHoldPause.count(), 180);
        QCOMPARE(t.gripperWindow.count(), 1600);
        QCOMPARE(t.gripperPoll.count(), 100);
        QCOMPARE(t.arrivalTimeoutScale, 1.0);
    }

    void quaternions()
    {
        using pose_matrix::quaternionFromRotationMatrix;
        // The trace is 1 - 1 - 1 = -1, so the real part is zero and the conversion has to work
        // from the largest diagonal entry, here X.
        const auto q = quaternionFromRotationMatrix(topDown(0, 0, 0));
        QCOMPARE(q.qw, 0.0);
        QCOMPARE(q.qx, 1.0);
        // A half turn about Z: r00 = r11 = -1, the tie falls to the later case (Z).
        const auto z = quaternionFromRotationMatrix({{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}});
        QCOMPARE(z.qz, 1.0);
        // All-zero rotation: the norm counts as 1 rather than dividing by nothing.
        const auto zero = quaternionFromRotationMatrix({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
        QVERIFY(std::isfinite(zero.qw) && std::isfinite(zero.qz));
        Pose p = topDownPose(0.1, 0.2, 0.3);
        const Rows m = *pose_matrix::poseToMatrix(p);
        QCOMPARE(m, topDown(0.1, 0.2, 0.3));
        // Flipping the sign of both non-zero parts leaves the rotation as it was, so the distance
        // must be exactly zero. Arrival checks depend on this when an arm reports the other sign.
        p.qw = -p.qw, p.qx = -p.qx;
        QCOMPARE(pose_matrix::rotationDistanceRad(*pose_matrix::poseToMatrix(p), m), 0.0);
        Pose degenerate;
        degenerate.qw = 0;
        // With no usable rotation in the quaternion the result is the identity, not a matrix of
        // NaN.
        QCOMPARE(*pose_matrix::poseToMatrix(degenerate), (Rows{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
        QVERIFY(!pose_matrix::poseToMatrix(std::nullopt));
    }

    // The hold limits are reduced from the move limits: velocity and acceleration by 0.35, jerk by
    // 0.2. For the normal mode that is 10 to 3.5, 30 to 10.5 and 50 to 10. The long
    // 1.0499999999999998 is simply 3.0 times 0.35 in double precision, written in full.
    void commandsAndLimits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("move");
        QTest::addColumn<QByteArray>("hold");
        QTest::newRow("safe") << int(SpeedMode::Safe)
                              << QByteArray(R"({"type":"set_tf","plan_mode":0,"x":0.3,"y":0.0,"z":0.15,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0,"max_vel":3.0,"max_acc":5.0,"max_jerk":5.0})")
                              << QByteArray(R"({"type":"enable_hold_current","max_vel":1.0499999999999998,"max_acc":1.75,"max_jerk":1.0})");
        QTest::newRow("normal") << int(SpeedMode::Normal)
                                << QByteArray(R"({"type":"set_tf","plan_mode":0,"x":0.3,"y":0.0,"z":0.15,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})")
                                << QByteArray(R"({"type":"enable_hold_current","max_vel":3.5,"max_acc":10.5,"max_jerk":10.0})");
        QTest::newRow("sport") << int(SpeedMode::Sport)
                               << QByteArray(R"({"type":"set_tf","plan_mode":0,"x":0.3,"y":0.0,"z":0.15,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0,"max_vel":20.0,"max_acc":80.0,"max_jerk":100.0})")
                               << QByteArray(R"({"type":"enable_hold_current","max_vel":7.0,"max_acc":28.0,"max_jerk":20.0})");
    }
    void commandsAndLimits()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, move);
        QFETCH(QByteArray, hold);
        const SpeedParams limits = speedTable().value(SpeedMode(mode));
        // The input y is negative zero, yet the expected text has 0.0. The comparison is on bytes,
        // so key order and number format count as well as values.
        QCOMPARE(QByteArray::fromStdString(*json_write::compact(PlanSequenceExecutor::buildSetTfCommandFromMatrix(topDown(0.3, -0.0, 0.15), limits))), move);
        QCOMPARE(QByteArray::fromStdString(*json_write::compact(PlanSequenceExecutor::softHoldCommand(limits))), hold);
    }

    // The rows fit a gripper with 80 mm of travel that opens 10 mm wider than the part and closes
    // 4 mm narrower. For 50 mm that is 60 / 80 = 0.75 and 46 / 80 = 0.575. For 70 mm the opening
    // reaches 80 / 80 = 1.0, and for 2 mm the closing value would be negative and is held at 0.
    void gripperFractions_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("open");
        QTest::addColumn<double>("close");
        QTest::newRow("50") << 50.0 << 0.75 << 0.575;
        QTest::newRow("70") << 70.0 << 1.0 << 0.825;
        QTest::newRow("2") << 2.0 << 0.15 << 0.0;
    }
    void gripperFractions()
    {
        QFETCH(double, width);
        QFETCH(double, open);
        QFETCH(double, close);
        QCOMPARE(PlanSequenceExecutor::pregraspOpenPercent(gripperConfig(), width), open);
        QCOMPARE(PlanSequenceExecutor::graspClosePercent(gripperConfig(), width), close);
        // Without a gripper description the fallbacks hold.
        QCOMPARE(PlanSequenceExecutor::pregraspOpenPercent(DeviceConfig{}, width), 1.0);
        QCOMPARE(PlanSequenceExecutor::graspClosePercent(DeviceConfig{}, width), 0.0);
    }

    void nearestCluster()
    {
        const auto seg = [](const char* clusters) {
            Json reply = Json::object();
            // The count stays 0 although clusters follow, so the picks below show that selection
            // goes by the list itself.
            reply["clusterCount"] = 0;
            reply["clusters"] = Json::parse(clusters);
            return PointCloudSegmentationResult::fromJson(reply);
        };
        const auto two = seg(R"([{"rank":4,"clusterId":0,"pointCount":1,"centroidXyz":[0.25,0,0]},
                                 {"rank":7,"clusterId":1,"pointCount":1,"centroidXyz":[0.75,0,0]}])");
        // The result is the cluster's rank, here 4 or 7, and not its position in the list or its
        // clusterId. Without a reference point, or with one of fewer than three coordinates, the
        // first cluster is taken.
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(two, std::nullopt), 4);
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(two, QList<double>{0.5, 0}), 4);
        // The distances are 0.49 to the first centroid and 0.01 to the second, so the later
        // cluster wins.
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(two, QList<double>{0.74, 0, 0}), 7);
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(two, QList<double>{0.5, 0, 0}), 4);  // a tie keeps the earlier
        const auto shortFirst = seg(R"([{"rank":4,"clusterId":0,"pointCount":1,"centroidXyz":[0.3]},
                                        {"rank":7,"clusterId":1,"pointCount":1,"centroidXyz":[0.9,0,0]}])");
        // The first centroid has a single coordinate and is passed over, although that coordinate
        // equals the reference x. The cluster 0.6 away is chosen because its centroid is complete.
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(shortFirst, QList<double>{0.3, 0, 0}), 7);
        const auto none = seg(R"([{"rank":4,"clusterId":0,"pointCount":1},{"rank":7,"clusterId":1,"pointCount":1}])");
        // When no cluster has a centroid there is nothing to measure, and the choice falls back to
        // the first. A NaN reference below ends the same way.
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(none, QList<double>{0.3, 0, 0}), 4);
        const double nan = std::nan("");
        QCOMPARE(PlanSequenceExecutor::pickNearestClusterRank(two, QList<double>{nan, 0, 0}), 4);
    }

    void jointSamples()
    {
        const auto joints = [](double p, double v) {
            JointStates s;
            for (int j = 1; j <= 6; ++j) {
                MotorState m;
                m.position = p;
                m.velocity = v;
                s.insert(j, m);
            }
            return s;
        };
        // The first argument is the earlier sample and the second the current one. An empty
        // current sample is no news, while anything after an empty earlier one is, as the last
        // call of this function shows.
        QVERIFY(!PlanSequenceExecutor::jointStatesUpdated(joints(0, 0), {}));
        // A change has to exceed 1e-5: exactly that much doesn't count, 2e-5 does. Velocity is
        // compared as well as position, and by size, so a negative change counts too.
        QVERIFY(!PlanSequenceExecutor::jointStatesUpdated(joints(0, 0), joints(1e-5, 0)));
        QVERIFY(PlanSequenceExecutor::jointStatesUpdated(joints(0, 0), joints(2e-5, 0)));
        QVERIFY(PlanSequenceExecutor::jointStatesUpdated(joints(0, 0), joints(0, -2e-5)));
        JointStates fewer = joints(0, 0);
        fewer.remove(6);
        // A joint missing from the current sample counts as a change, even though the remaining
        // five are equal.
        QVERIFY(PlanSequenceExecutor::jointStatesUpdated(joints(0, 0), fewer));
        QVERIFY(PlanSequenceExecutor::jointStatesUpdated({}, joints(0, 0)));
        // Resting means a speed of at most 0.08 in either direction, with the limit itself
        // included.
        QVERIFY(PlanSequenceExecutor::jointStatesAreStill(joints(0, 0.08)));
        QVERIFY(PlanSequenceExecutor::jointStatesAreStill(joints(0, -0.08)));
        QVERIFY(!PlanSequenceExecutor::jointStatesAreStill(joints(0, 0.0800001)));
    }

    // An empty problem means the pose is accepted. The rows cover three refusals: entries that are
    // not a 4x4 set of finite numbers, a rotation that isn't orthogonal, and a position outside
    // the workspace. Numbers given as text are accepted if they can be read as finite values.
    void keyPoseChecks_data()
    {
        QTest::addColumn<QByteArray>("pose");
        QTest::addColumn<QString>("problem");
        const QString prefix = QStringLiteral("规划关键位姿无效: 抓取位 (");
        QTest::newRow("top-down") << QByteArray(R"({"matrix":[[1,0,0,0.3],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})") << QString();
        QTest::newRow("numeric text") << QByteArray(R"({"matrix":[[1,0,0,"0.3"],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})") << QString();
        QTest::newRow("unreadable text") << QByteArray(R"({"matrix":[[1,0,0,"x"],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                                         << prefix + "不是 4x4 数值矩阵)";
        QTest::newRow("NaN text") << QByteArray(R"({"matrix":[[1,0,0,"NaN"],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                                  << prefix + "不是 4x4 数值矩阵)";
        QTest::newRow("absent") << QByteArray("{}") << prefix + "不是 4x4 数值矩阵)";
        QTest::newRow("short row") << QByteArray(R"({"matrix":[[1,0,0],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                                   << prefix + "不是 4x4 数值矩阵)";
        QTest::newRow("scaled") << QByteArray(R"({"matrix":[[1.2,0,0,0.3],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                                << prefix + "旋转不正交)";
        // The columns are unit length and perpendicular, but the determinant is 1 * 1 * -1 = -1.
        // That is a reflection, which no tool can take up, so length and angle checks alone would
        // not be enough.
        QTest::newRow("mirrored") << QByteArray(R"({"matrix":[[1,0,0,0.3],[0,1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                                  << prefix + "旋转不正交)";
        // A scale error of 0.0004 is within tolerance, so ordinary rounding in a plan doesn't get
        // it refused; the 1.2 above is far outside it.
        QTest::newRow("just orthogonal") << QByteArray(R"({"matrix":[[1.0004,0,0,0.3],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                                         << QString();
        QTest::newRow("far x") << QByteArray(R"({"matrix":[[1,0,0,0.76],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                               << prefix + "超出工作范围)";
        // The limits belong to the workspace: x at -0.75, y at 0.75 and z at 0.8 are accepted
        // together, while x at 0.76 is refused.
        QTest::newRow("edge x") << QByteArray(R"({"matrix":[[1,0,0,-0.75],[0,-1,0,0.75],[0,0,-1,0.8],[0,0,0,1]]})") << QString();
        QTest::newRow("below") << QByteArray(R"({"matrix":[[1,0,0,0.3],[0,-1,0,0],[0,0,-1,-0.06],[0,0,0,1]]})")
                               << prefix + "超出工作范围)";
        // A huge but finite number passes the numeric check and is refused by range, so the
        // message names the workspace and not the matrix.
        QTest::newRow("1e300") << QByteArray(R"({"matrix":[[1,0,0,1e300],[0,-1,0,0],[0,0,-1,0.1],[0,0,0,1]]})")
                               << prefix + "超出工作范围)";
    }
    void keyPoseChecks()
    {
        QFETCH(QByteArray, pose);
        QFETCH(QString, problem);
        const auto found = PlanSequenceExecutor::keyPoseProblem("抓取位", AssemblyPoseInfo::fromJson(Json::parse(pose.constData())));
        QCOMPARE(found.value_or(QString()), problem);
    }

    void workspaceBox()
    {
        // Each axis is limited separately. This point is about 0.82 from the Z axis, more than
        // 0.75, and still counts as inside, so the check is a box and not a radius.
        QVERIFY(motion_targets::isWithinWorkspace(0.7, 0.42, 0.3));
        QVERIFY(!motion_targets::isWithinWorkspace(std::nan(""), 0, 0));
        QVERIFY(!motion_targets::isWithinWorkspace(0, 0, 0.81));
    }

    // Follows one whole run. Seven moves, five holds and three gripper commands make 15; the holds
    // come at the start and after the pregrasp, grasp, place and insertion moves. Lift and
    // preplace go straight on to the next move.
    void assemblyRun()
    {
        _scope->set(speedModeProvider, SpeedMode::Normal);
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::assembly, fastTimings());
        runTask(executor.executeAssemblyPlan(assemblyPlan()));
        QCOMPARE(_page->error, QString());
        QCOMPARE(_page->info, QStringLiteral("装配执行完成 · 抓取模板 顶部夹取"));
        QCOMPARE(types(_arm->commands()),
                 (QStringList{"enable_hold_current", "set_gripper", "set_tf", "enable_hold_current", "set_tf",
                              "enable_hold_current", "set_gripper", "set_tf", "set_tf", "set_tf", "enable_hold_current",
                              "set_tf", "enable_hold_current", "set_gripper", "set_tf"}));
        // The opening command uses the full limits of the normal mode. The holds after moves use
        // the reduced ones that softHoldCommand builds.
        QCOMPARE(_arm->commands()[0], QString::fromUtf8(R"({"type":"enable_hold_current","max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})"));
        // The three gripper targets fit 2.2 - 2.19 * fraction, so a smaller number is a wider
        // opening. The pregrasp fraction 0.75 gives 0.5575, the grasp fraction 0.575 gives 0.94075
        // further down, and the full opening 1.0 at release gives 0.01, apart from rounding.
        QCOMPARE(_arm->commands()[1], QString::fromUtf8(R"({"type":"set_gripper","target_pos":0.5574999999999999})"));
        QCOMPARE(_arm->commands()[2], QString::fromUtf8(R"({"type":"set_tf","plan_mode":0,"x":0.3,"y":-0.05,"z":0.12,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})"));
        QCOMPARE(_arm->commands()[6], QString::fromUtf8(R"({"type":"set_gripper","target_pos":0.94075})"));
        QCOMPARE(_arm->commands()[13], QString::fromUtf8(R"({"type":"set_gripper","target_pos":0.009999999999999787})"));
        QCOMPARE(_page->busyLabels.mid(0, 6),
                 (QStringList{"正在执行装配动作...", "正在切换到 Normal Mode...", "张开夹爪", "移动到预抓取位",
                              "移动到预抓取位 · 重采样关节并保持", "正在抓前复核..."}));
        QVERIFY(_page->busyLabels.contains("执行插装"));
        QCOMPARE(_page->busyLabels.last(), QStringLiteral("撤离工件"));
        // Nothing on the review side: the page holds no session.
        QVERIFY(_fake->server().requests().isEmpty());
        // The run registers a motion stop while it is active, as motionStopCancels shows, and must
        // have removed it by the time it ends.
        QCOMPARE(_scope->read(motionStopRegistryProvider)->count(), 0);
    }

    void pickupRun()
    {
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::printBed, fastTimings());
        // The arm reports each arrival with the opposite quaternion sign, so this run finishes
        // only if arrival compares rotations.
        _arm->fault = FollowingArm::Fault::negatedQuaternion;
        runTask(executor.executePickupPlan(printBedPlan()));
        QCOMPARE(_page->error, QString());
        QCOMPARE(_page->info, QStringLiteral("打印板取件执行完成"));
        // The pickup page reports its execution to the service once per run; the assembly run
        // above makes no request.
        QCOMPARE(_fake->server().requests().size(), 1);
        QCOMPARE(_fake->server().requests()[0].path, QStringLiteral("/api/print-bed-pickup/execute"));
        QCOMPARE(_arm->commands().size(), 15);
        QCOMPARE(_page->busyLabels.last(), QStringLiteral("撤离出料位"));
    }

    void pickupExecuteFailsBeforeMotion()
    {
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::printBed, fastTimings());
        // The queued reply replaces the service's usual answer for this path. It has status 200
        // but lacks symmetryDeg, so the failure comes from reading the reply. No command may
        // follow, which means the report has to be made before the arm moves.
        _fake->server().enqueue("/api/print-bed-pickup/execute", {200, R"({"accepted":true})"});
        runTask(executor.executePickupPlan(printBedPlan()));
        QCOMPARE(_page->error, QStringLiteral("缺少或非法字段: symmetryDeg"));
        QVERIFY(_arm->commands().isEmpty());
    }

    void stallTimesOut_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("message");
        QTest::newRow("assembly") << int(PlanPage::assembly)
                                  << QStringLiteral("移动到预抓取位 到位超时，请检查控制链或适当放宽装配位姿");
        QTest::newRow("print bed") << int(PlanPage::printBed) << QStringLiteral("移动到预抓取位 到位超时，请检查控制链或适当放宽位姿");
    }
    void stallTimesOut()
    {
        QFETCH(int, page);
        QFETCH(QString, message);
        _arm->fault = FollowingArm::Fault::stall;
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage(page), fastTimings());
        if (PlanPage(page) == PlanPage::assembly) {
            runTask(executor.executeAssemblyPlan(assemblyPlan()));
        } else {
            runTask(executor.executePickupPlan(printBedPlan()));
        }
        QCOMPARE(_page->error, message);
        // After the timeout nothing more goes out, not even a hold: the run ends with the move
        // that never arrived.
        QCOMPARE(types(_arm->commands()), (QStringList{"enable_hold_current", "set_gripper", "set_tf"}));
        QVERIFY(!_page->busy);
    }

    // Without a live pose the move is given the shortest time and never seen to arrive.
    void noLivePose()
    {
        _scope->set(endEffectorPoseProvider, std::optional<Pose>());
        // A following arm would publish a pose once its first move ended and so undo the missing
        // one. Stalling keeps the provider empty for the whole wait.
        _arm->fault = FollowingArm::Fault::stall;
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::assembly, fastTimings());
        QElapsedTimer clock;
        clock.start();
        runTask(executor.executeAssemblyPlan(assemblyPlan()));
        QCOMPARE(_page->error, QStringLiteral("移动到预抓取位 到位超时，请检查控制链或适当放宽装配位姿"));
        QVERIFY(clock.elapsed() >= 300);  // 10000 ms scaled
    }

    // Joints that stop reporting after the first hold: each fresh-sample wait ends at its
    // deadline and the hold is sent anyway.
    void frozenJointsStillHold()
    {
        _arm->fault = FollowingArm::Fault::freezeOnHold;
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::printBed, fastTimings());
        runTask(executor.executePickupPlan(printBedPlan()));
        // The pose still follows while the joints are frozen, so the moves arrive and just the
        // fresh-sample waits run out. That must not turn into an error or drop a command.
        QCOMPARE(_page->error, QString());
        QCOMPARE(_arm->commands().size(), 15);
    }

    // Each row names the one thing that preconditions() takes away and the message expected for
    // it. Most messages are worded per page; those about the service address are shared. A plan
    // without a selected candidate is refused like a missing plan on the assembly page.
    void preconditions_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("error");
        const int a = int(PlanPage::assembly), p = int(PlanPage::printBed);
        QTest::newRow("a plan") << a << "plan" << "当前没有可执行的装配规划";
        QTest::newRow("a selected") << a << "selectedPlan" << "当前没有可执行的装配规划";
        QTest::newRow("a robot") << a << "robot" << "请先连接机器人";
        QTest::newRow("a link") << a << "link" << "当前还没有控制连接，无法执行装配动作";
        QTest::newRow("a gripper") << a << "gripper" << "当前设备未启用夹爪，无法执行抓取装配";
        QTest::newRow("a remote url") << a << "remote" << "工作站服务地址必须是本机地址";
        QTest::newRow("a file url") << a << "file" << "工作站服务地址无效";
        QTest::newRow("p plan") << p << "plan" << "请先生成可执行的打印板取件规划";
        QTest::newRow("p robot") << p << "robot" << "当前还没有选择机器人，无法执行取件动作";
        QTest::newRow("p link") << p << "link" << "当前还没有控制连接，无法执行取件动作";
        QTest::newRow("p gripper") << p << "gripper" << "当前设备未启用夹爪，无法执行板载取件";
        QTest::newRow("p remote url") << p << "remote" << "工作站服务地址必须是本机地址";
        QTest::newRow("p qrc url") << p << "qrc" << "工作站服务地址无效";
    }
    void preconditions()
    {
        QFETCH(int, page);
        QFETCH(QString, missing);
        QFETCH(QString, error);
        // Starting an action clears the info text. Finding this text afterwards shows that the
        // refusal came before runAction and left the page's last message in place.
        _page->info = "earlier info";
        auto asmPlan = std::optional(assemblyPlan());
        auto pbPlan = std::optional(printBedPlan());
        if (missing == "plan") {
            asmPlan.reset();
            pbPlan.reset();
        } else if (missing == "selectedPlan") {
            asmPlan->selectedPlan.reset();
        } else if (missing == "robot") {
            _scope->set(selectedRobotProvider, std::optional<SelectedRobot>());
        } else if (missing == "link") {
            _scope->set(communicatorProvider, RobotCommunicatorPtr());
        } else if (missing == "gripper") {
            _scope->set(deviceConfigProvider, DeviceConfig{});
        } else if (missing == "remote") {
            // A well-formed address on another machine gets its own message, separate from the one
            // for schemes such as file or qrc.
            _page->baseUrl = "http://192.168.1.20:8893";
        } else if (missing == "file") {
            _page->baseUrl = "file:///tmp/x";
        } else if (missing == "qrc") {
            _page->baseUrl = "qrc:/x";
        }
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage(page), fastTimings());
        if (PlanPage(page) == PlanPage::assembly) {
            runTask(executor.executeAssemblyPlan(asmPlan));
        } else {
            runTask(executor.executePickupPlan(pbPlan));
        }
        QCOMPARE(_page->error, error);
        QCOMPARE(_page->info, QStringLiteral("earlier info"));
        QCOMPARE(_page->actionsRun, 0);
        QVERIFY(_arm->commands().isEmpty());
        QVERIFY(_fake->server().requests().isEmpty());
    }

    // Poses that cannot be commanded stop the run before the first command (and, on the
    // print-bed page, before the execution is reported).
    void malformedPlans_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        // The message names the pose that failed, so the rows differ between pregrasp and grasp
        // according to which one the fault spoils. Both pages must give the same text for the same
        // fault.
        QTest::newRow("text") << "text" << QStringLiteral("规划关键位姿无效: 预抓取位 (不是 4x4 数值矩阵)");
        QTest::newRow("nan") << "nan" << QStringLiteral("规划关键位姿无效: 抓取位 (不是 4x4 数值矩阵)");
        QTest::newRow("far") << "far" << QStringLiteral("规划关键位姿无效: 预抓取位 (超出工作范围)");
        QTest::newRow("skew") << "skew" << QStringLiteral("规划关键位姿无效: 抓取位 (旋转不正交)");
        QTest::newRow("ik-false") << "ik-false" << QStringLiteral("规划候选 IK 不可达，已拒绝执行");
    }
    void malformedPlans()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        _fake->setPlanFault(*FakeWorkstationService::planFaultFromName(fault));
        auto& printBed = *_scope->read(printBedPickupServiceProvider);
        auto& assembly = *_scope->read(assemblyServiceProvider);
        // The plans are fetched through the service clients, so the spoiled values pass through
        // the same JSON reading as in the program before the executor sees them.
        const auto pbPlan = runTask(printBed.plan(_page->baseUrl, "s", "printer_1", "recipe_1"));
        const auto asmPlan = runTask(assembly.planProcess(_page->baseUrl, "s", "insert_peg", "bracket_a"));
        // Counted after both plans are fetched; a higher number at the end would mean the executor
        // had contacted the service for a plan it should refuse.
        const qsizetype requests = _fake->server().requests().size();
        PlanSequenceExecutor pickup(*_scope, *_page, PlanPage::printBed, fastTimings());
        runTask(pickup.executePickupPlan(pbPlan));
        QCOMPARE(_page->error, error);
        PlanSequenceExecutor assemblyRun(*_scope, *_page, PlanPage::assembly, fastTimings());
        runTask(assemblyRun.executeAssemblyPlan(asmPlan));
        QCOMPARE(_page->error, error);
        QVERIFY(_arm->commands().isEmpty());
        QCOMPARE(_fake->server().requests().size(), requests);
    }

    // A refused key pose is named in Chinese, as the page's legend and steps name it.
    void keyPosesNamedAsThePagesNameThem_data()
    {
        QTest::addColumn<bool>("printBed");
        QTest::addColumn<QString>("pose");
        QTest::addColumn<QString>("name");
        const QList<std::pair<const char*, const char*>> assembly{
            {"pregraspPose", "预抓取位"}, {"graspPose", "抓取位"},   {"liftPose", "抬起位"},     {"preplacePose", "预放置位"},
            {"placePose", "放置位"},      {"insertionPose", "插装位"}, {"retreatPose", "撤离位"},
        };
        for (const auto& [pose, name] : assembly) {
            QTest::addRow("assembly %s", pose) << false << pose << QString::fromUtf8(name);
        }
        const QList<std::pair<const char*, const char*>> printBed{
            {"pregraspPose", "预抓取位"},         {"graspPose", "抓取位"},
            {"initialLiftPose", "离板抬起"},      {"clearPrinterPose", "打印机安全位"},
            {"outfeedPreplacePose", "出料预放位"}, {"outfeedPlacePose", "出料放置位"},
            {"retreatPose", "撤离位"},
        };
        for (const auto& [pose, name] : printBed) {
            QTest::addRow("print bed %s", pose) << true << pose << QString::fromUtf8(name);
        }
    }
    void keyPosesNamedAsThePagesNameThem()
    {
        QFETCH(bool, printBed);
        QFETCH(QString, pose);
        QFETCH(QString, name);
        auto asmPlan = assemblyPlan();
        auto pbPlan = printBedPlan();
        // The optionals are checked before they are dereferenced below, so a changed fixture gives
        // a failed test and not undefined behaviour.
        QVERIFY(asmPlan.selectedPlan && asmPlan.selectedPlan->insertionPose && pbPlan.selectedPlan);
        AssemblyPlanCandidate& a = *asmPlan.selectedPlan;
        PrintBedPickupPlanCandidate& b = *pbPlan.selectedPlan;
        // The pointers lead into the local plan copies, so a change through the map alters the
        // very plan that is passed to the executor.
        const QMap<QString, AssemblyPoseInfo*> poses =
            printBed ? QMap<QString, AssemblyPoseInfo*>{{"pregraspPose", &b.pregraspPose},
                                                       {"graspPose", &b.graspPose},
                                                       {"initialLiftPose", &b.initialLiftPose},
                                                       {"clearPrinterPose", &b.clearPrinterPose},
                                                       {"outfeedPreplacePose", &b.outfeedPreplacePose},
                                                       {"outfeedPlacePose", &b.outfeedPlacePose},
                                                       {"retreatPose", &b.retreatPose}}
                     : QMap<QString, AssemblyPoseInfo*>{{"pregraspPose", &a.pregraspPose},
                                                       {"graspPose", &a.graspPose},
                                                       {"liftPose", &a.liftPose},
                                                       {"preplacePose", &a.preplacePose},
                                                       {"placePose", &a.placePose},
                                                       {"insertionPose", &*a.insertionPose},
                                                       {"retreatPose", &a.retreatPose}};
        QVERIFY(poses.contains(pose));
        // Only x is changed, to 2.0 against a limit of 0.75. The rotation stays valid, so the
        // range message is the one that must appear, with the name of this pose and no other.
        poses.value(pose)->matrix[0][3] = 2.0;  // two metres out
        PlanSequenceExecutor executor(*_scope, *_page, printBed ? PlanPage::printBed : PlanPage::assembly, fastTimings());
        if (printBed) {
            runTask(executor.executePickupPlan(pbPlan));
        } else {
            runTask(executor.executeAssemblyPlan(asmPlan));
        }
        QCOMPARE(_page->error, QStringLiteral("规划关键位姿无效: ") + name + QStringLiteral(" (超出工作范围)"));
        QVERIFY(_arm->commands().isEmpty());
    }

    void widthMustBeFinite()
    {
        auto plan = assemblyPlan();
        // The gripper targets are calculated from this width, so it is checked along with the
        // poses, before the first command.
        plan.selectedPlan->gripperWidthMm = std::nan("");
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::assembly, fastTimings());
        runTask(executor.executeAssemblyPlan(plan));
        QCOMPARE(_page->error, QStringLiteral("规划夹爪开口无效"));
        QVERIFY(_arm->commands().isEmpty());
    }

    // The starting plan has another template label and no insertion pose. The final message and
    // the command count therefore show that the motion after the review came from the candidate
    // the service returned, not from the one passed in.
    void reviewReplacesCandidate()
    {
        auto plan = assemblyPlan();
        plan.selectedPlan->graspFrameLabel = "初始模板";
        plan.selectedPlan->insertionPose.reset();
        // The earlier result gives the review its session: the first request below carries
        // session-1. In assemblyRun the inputs are empty and no review is requested.
        _page->inputs.planResult = plan;
        _page->inputs.selectedPartId = "bracket_a";
        _page->inputs.selectedProcessId = "insert_peg";
        // The spaces are part of the test: the text is trimmed and sent as 5.0.
        _page->inputs.segmentationVoxelText = " 5 ";
        _page->inputs.removeTablePlane = true;
        _page->inputs.poseEstimate = AssemblyPoseEstimateResult::fromJson(workstationFixture("assembly_estimate"));
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::assembly, fastTimings());
        runTask(executor.executeAssemblyPlan(plan));
        QCOMPARE(_page->error, QString());
        QVERIFY(_page->infoHistory.contains("抓前复核完成，已更新装配规划"));
        QCOMPARE(_page->info, QStringLiteral("装配执行完成 · 抓取模板 顶部夹取"));
        // The reviewed candidate has an insertion move: 15 commands.
        QCOMPARE(_arm->commands().size(), 15);
        // The page is asked once to prepare the capture runtime, with the address and serial of
        // the selected robot.
        QCOMPARE(_page->runtimePrepared, QStringList{"10.0.0.5/TEST01"});
        const auto& requests = _fake->server().requests();
        QCOMPARE(requests.size(), 5);
        // Compared as bytes, so the order of keys is fixed too. The device address is built from
        // the robot's ip, and the session hint from its serial with _review added.
        QCOMPARE(requests[0].body, QByteArray("{\"deviceBaseUrl\":\"http://10.0.0.5:8894\",\"sessionId\":\"session-1\",\"sessionHint\":\"TEST01_review\","
                                              "\"count\":1,\"intervalSeconds\":0.0,\"settleSeconds\":0.25,\"checkHealth\":true}"));
        // The page asks for the table plane to be removed, but this request always says false; the
        // next one carries the page's choice. The remaining two use the cluster rank and the live
        // tool pose.
        QVERIFY(requests[1].json->at("removeTablePlane") == Json(false));
        QVERIFY(requests[2].json->at("voxelSizeMm") == Json(5.0));
        QVERIFY(requests[2].json->at("removeTablePlane") == Json(true));
        QVERIFY(requests[3].json->at("clusterRank") == Json(0));
        QVERIFY(requests[4].json->contains("currentEefPose"));
        QVERIFY(!requests[4].json->contains("placePoseOverride"));
        QVERIFY(_page->stored);
        QCOMPARE(_page->stored->selectedClusterRank, 0);
    }

    // A failed review is not a failed run: the original plan is carried out and the page is told
    // so. A review that succeeds but selects no plan is different again, since its results are
    // stored and no fallback message is shown.
    void reviewOutcomes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reviewInfo");
        QTest::addColumn<bool>("stored");
        QTest::newRow("no selected plan") << "keep" << QString() << true;
        QTest::newRow("reconstruct fails") << "reconstruct" << QStringLiteral("抓前复核失败，沿用原规划") << false;
        QTest::newRow("no clusters") << "clusters" << QStringLiteral("抓前复核失败，沿用原规划") << false;
        QTest::newRow("reviewed pose invalid") << "invalid" << QStringLiteral("抓前复核失败，沿用原规划") << false;
        QTest::newRow("service gone") << "down" << QStringLiteral("抓前复核失败，沿用原规划") << false;
    }
    void reviewOutcomes()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reviewInfo);
        QFETCH(bool, stored);
        auto plan = assemblyPlan();
        plan.selectedPlan->graspFrameLabel = "初始模板";
        // Here the session comes from a scan result instead of an earlier plan, which is enough
        // for the review to start.
        _page->inputs.scanResult = PointCloudScanResult::fromJson(workstationFixture("point_cloud_scan"));
        _page->inputs.selectedPartId = "bracket_a";
        _page->inputs.selectedProcessId = "insert_peg";
        // Text that isn't a number falls back to 3.0 mm, checked at the end for the row whose
        // requests get that far.
        _page->inputs.segmentationVoxelText = "abc";
        if (fault == "keep") {
            _fake->server().enqueue("/api/assembly/plan-process",
                                    {200, QByteArray::fromStdString(workstationFixture("assembly_plan").patch(Json::parse(R"([{"op":"remove","path":"/selectedPlan"}])")).dump())});
        } else if (fault == "reconstruct") {
            _fake->server().enqueue("/api/point-cloud-grasp/reconstruct", {500, R"({"message":"重建失败"})"});
        } else if (fault == "clusters") {
            _fake->server().enqueue("/api/point-cloud-grasp/segment", {200, R"({"clusterCount":0,"clusters":[]})"});
        } else if (fault == "invalid") {
            // The service answers normally but with a pose out of range. The returned candidate
            // goes through the same pose checks as the first plan and is dropped in favour of it.
            _fake->setPlanFault(FakeWorkstationService::PlanFault::far);
        } else if (fault == "down") {
            // A loopback address, so the local-address check passes and the failure appears later,
            // when the review tries to connect.
            _page->baseUrl = "http://127.0.0.1:1";
        }
        _page->onBusyLabel = [this, reviewInfo](const QString& label) {
            if (label == "正在抓前复核..." && !reviewInfo.isEmpty()) {
                // Planted during the review so that the empty error at the end shows the fallback
                // path clears the page's error and doesn't merely leave it unset.
                _page->error = "stale";
            }
        };
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::assembly, fastTimings());
        runTask(executor.executeAssemblyPlan(plan));
        QCOMPARE(_page->error, QString());
        QCOMPARE(_page->info, QStringLiteral("装配执行完成 · 抓取模板 初始模板"));
        // One message when the review ends quietly, two when the fallback notice comes before the
        // final one.
        QCOMPARE(_page->infoHistory.size(), reviewInfo.isEmpty() ? 1 : 2);
        if (!reviewInfo.isEmpty()) {
            QCOMPARE(_page->infoHistory.first(), reviewInfo);
        }
        QCOMPARE(_page->stored.has_value(), stored);
        QCOMPARE(_arm->commands().size(), 15);
        if (fault == "keep") {
            QVERIFY(!_page->stored->planResult.selectedPlan);
            QVERIFY(_fake->server().requests()[2].json->at("voxelSizeMm") == Json(3.0));
        }
    }

    void pageClosedMidWait()
    {
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::printBed, fastTimings());
        qsizetype sentAtClose = -1;
        _page->onBusyLabel = [&](const QString& label) {
            if (label == "移动到抓取位") {
                // The label is set before its command goes out, so this count excludes the grasp
                // move. That is why one more is expected at the end.
                sentAtClose = _arm->commands().size();
                // Deleted later and not at once, because this runs inside the page's own
                // setBusyLabel. The page goes when control returns to the event loop, while the
                // run is waiting.
                _page->deleteLater();
            }
        };
        QPointer<TestPage> page(_page);
        auto task = executor.executePickupPlan(printBedPlan());
        QTRY_VERIFY(!page);
        // The page has been destroyed, so the plain pointer is cleared to keep cleanup from
        // deleting it a second time.
        _page = nullptr;
        // Gives an unwanted next step time to show itself. A move takes about 20 ms and the pauses
        // 5 ms, so 200 ms would be enough for further commands.
        QTest::qWait(200);
        // The grasp move was already on its way; nothing after it.
        QCOMPARE(_arm->commands().size(), sentAtClose + 1);
        QCOMPARE(_scope->read(motionStopRegistryProvider)->count(), 0);
    }

    void motionStopCancels()
    {
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::assembly, fastTimings());
        qsizetype sentAtStop = -1;
        _page->onBusyLabel = [&](const QString& label) {
            if (label == "抬起工件") {
                QCOMPARE(_scope->read(motionStopRegistryProvider)->count(), 1);
                sentAtStop = _arm->commands().size();
                // Finishes inside the callback, so the stop is complete before the executor
                // returns to the lift step and decides whether to send its move.
                runTask(_scope->read(motionStopRegistryProvider)->stopAll());
                // Stands for what a caller sends after stopping motion. It is the one extra
                // command allowed below, and it must also be the last, so the lift can't have been
                // sent after it.
                _arm->sendCommand(arm_commands::backToInitial());
            }
        };
        runTask(executor.executeAssemblyPlan(assemblyPlan()));
        QCOMPARE(_page->error, QStringLiteral("执行已中止"));
        QCOMPARE(_arm->commands().size(), sentAtStop + 1);
        QCOMPARE(types(_arm->commands()).last(), QStringLiteral("back_to_initial"));
        QVERIFY(!_page->busy);
    }

    void secondTapWhileBusyIsIgnored()
    {
        PlanSequenceExecutor executor(*_scope, *_page, PlanPage::printBed, fastTimings());
        auto first = executor.executePickupPlan(printBedPlan());
        // The second call has to come while the first holds the page, so wait until runAction has
        // set busy.
        QTRY_VERIFY(_page->busy);
        // Passes the checks but is turned away by runAction, which returns at once when busy; the
        // action count stays at 1.
        runTask(executor.executePickupPlan(printBedPlan()));
        QCOMPARE(_page->actionsRun, 1);
        // A whole run has to finish here, so the limit is raised to 10 seconds from the usual 5 of
        // QTRY_VERIFY. The 15 commands that follow are those of a single run.
        QTRY_VERIFY_WITH_TIMEOUT(!_page->busy, 10000);
        QCOMPARE(_arm->commands().size(), 15);
    }
};

QUILLMOOR_TEST_MAIN(TestPlanSequenceExecutor)
#include "test_plan_sequence_executor.moc"
