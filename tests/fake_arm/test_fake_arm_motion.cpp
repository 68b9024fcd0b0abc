#include "support/arm_table_pose.h"
#include "support/fake_arm.h"
#include "support/fake_arm_motion.h"
#include "support/run_task.h"
#include "support/test_host.h"

#include "communication/robot_communicator.h"
#include "models/joint_limits.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <vector>

namespace {

Json command(const char* text)
{
    return *json_read::parse(std::string_view(text));
}

// Runs the model for `seconds` in its own steps.
void run(FakeArmMotion& motion, double seconds)
{
    for (double t = 0; t < seconds; t += 0.02) {
        motion.advance(0.02);
    }
}

// Where the model's tool point and gripper axes are for these joints, in the robot frame: the
// display frame's (x, y, z) is the robot's (x, -z, y). The gripper points along joint 6's X
// axis (the tool frame's Z) and joint 6's Y axis is the tool frame's X.
struct ToolAxes {
    Eigen::Vector3d point;
    Eigen::Vector3d approach;
    Eigen::Vector3d up;
};
ToolAxes toolAxesFromTable(const std::array<double, 6>& q)
{
    const auto robot = [](const Eigen::Vector3d& d) { return Eigen::Vector3d(d.x(), -d.z(), d.y()); };
    const Eigen::Matrix3d r = joint6FrameFromTable(q).linear();
    return {robot(toolPointFromTable(q)), robot(r.col(0)), robot(r.col(1))};
}

Json setTf(const QList<double>& pose)
{
    Json c = command(R"({"type":"set_tf","mode":"absolute","plan_mode":0})");
    const char* keys[] = {"x", "y", "z", "qw", "qx", "qy", "qz"};
    for (qsizetype i = 0; i < pose.size(); ++i) {
        c[keys[i]] = pose[i];
    }
    return c;
}

}  // namespace

class TestFakeArmMotion : public QObject {
    Q_OBJECT
private slots:
    // Each motion command drives the joints to its target at the set speed, then they rest.
    void jointsConverge_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("set_joint 3") << R"({"type":"set_joint","can_id":3,"target_pos":1.0,"max_vel":10.0})"
                                     << QList<double>{0.0, 0.6, 1.0, 0.0, 0.0, 0.0};
        QTest::newRow("back_to_zero") << R"({"type":"back_to_zero"})" << QList<double>{0, 0, 0, 0, 0, 0};
        QTest::newRow("can_id 7 ignored") << R"({"type":"set_joint","can_id":7,"target_pos":1.0})"
                                          << QList<double>{0.0, 0.6, 2.1, 0.0, 0.0, 0.0};
        QTest::newRow("text can_id") << R"({"type":"set_joint","can_id":"6","target_pos":-0.5})"
                                     << QList<double>{0.0, 0.6, 2.1, 0.0, 0.0, -0.5};
    }
    void jointsConverge()
    {
        QFETCH(QString, command);
        QFETCH(QList<double>, expected);
        FakeArmMotion motion;
        motion.apply(*json_read::parse(command));
        // Far from the target after a short time: the speed is finite.
        motion.advance(0.1);
        run(motion, 3.0);
        for (int i = 0; i < 6; ++i) {
            QVERIFY2(std::abs(motion.positions()[size_t(i)] - expected[i]) < 1e-9, qPrintable(QString::number(i)));
            QVERIFY(std::abs(motion.velocities()[size_t(i)]) <= 0.002);
        }
    }

    // While a joint moves it reports its speed, and a step covers no more than that speed.
    void velocitiesWhileMoving()
    {
        FakeArmMotion::Options options;
        options.jointSpeed = 0.5;
        FakeArmMotion motion(options);
        motion.apply(command(R"({"type":"back_to_zero"})"));
        const double before = motion.positions()[2];
        motion.advance(0.1);
        QCOMPARE(motion.velocities()[2], -0.5);
        QCOMPARE(motion.positions()[2], before - 0.05);
        QCOMPARE(motion.velocities()[1], -0.5);
        QVERIFY(std::abs(motion.velocities()[0]) <= options.restJitter);
        QVERIFY(motion.velocities()[0] != 0.0 || motion.velocities()[3] != 0.0);

        motion.apply(command(R"({"type":"back_to_initial"})"));
        run(motion, 5.0);
        for (size_t i = 0; i < 6; ++i) {
            QCOMPARE(motion.positions()[i], FakeArmMotion::initialJoints[i]);
        }
    }

    void poseAndGripperFollow()
    {
        FakeArmMotion motion;
        motion.apply(command(R"({"type":"set_tf","mode":"absolute","plan_mode":0,"x":0.18,"y":0.0,"z":0.18,"qw":0.0,"qx":0.0,"qy":0.0,"qz":2.0})"));
        motion.apply(command(R"({"type":"set_gripper","target_pos":1.5})"));
        motion.advance(0.1);
        const Json moving = motion.state();
        QVERIFY(moving["eef_pose"]["x"].get<double>() > 0.18);
        QVERIFY(moving["gripper"]["velocity"].get<double>() > 0);
        run(motion, 2.0);
        const Json state = motion.state();
        QCOMPARE(state["eef_pose"]["x"].get<double>(), 0.18);
        QCOMPARE(state["eef_pose"]["z"].get<double>(), 0.18);
        QCOMPARE(state["eef_pose"]["qz"].get<double>(), 1.0);
        QCOMPARE(state["gripper"]["position"].get<double>(), 1.5);
        QCOMPARE(state["gripper"]["velocity"].get<double>(), 0.0);
    }

    // After a set_tf the arm model can reach, the joints carry the tool to the pose (and track it
    // on the way); one it cannot reach leaves the joints where they were.
    void jointsFollowSetTf_data()
    {
        QTest::addColumn<QList<double>>("pose");  // x, y, z, qw, qx, qy, qz
        QTest::addColumn<bool>("reachable");
        // Whether the straight way there from the start (0.25, 0, 0.2) stays within reach with
        // the new orientation, so the joints track the pose all along.
        QTest::addColumn<bool>("wayInReach");
        const double h = std::sqrt(0.5);
        QTest::newRow("top-down grasp") << QList<double>{0.3, -0.05, 0.06, 0, 1, 0, 0} << true << true;
        QTest::newRow("top-down place") << QList<double>{0.35, 0.15, 0.085, 0, 1, 0, 0} << true << true;
        QTest::newRow("top-down, turned 90") << QList<double>{0.05, 0.3, 0.1, 0, h, h, 0} << true << false;
        QTest::newRow("far out, tool flipped") << QList<double>{0.39, 0.0, 0.25, 0, 1, 0, 0} << true << true;
        QTest::newRow("beyond reach") << QList<double>{0.7, 0.0, 0.2, 0, 1, 0, 0} << false << false;
        QTest::newRow("above reach") << QList<double>{0.0, 0.0, 0.78, 1, 0, 0, 0} << false << false;
        // Both need a turn of the wrist beyond its driver limits.
        QTest::newRow("tool up, jaws level") << QList<double>{0.18, 0.0, 0.18, 1, 0, 0, 0} << false << false;
        QTest::newRow("behind the base, facing forward") << QList<double>{-0.2, -0.1, 0.2, 0, 1, 0, 0} << false << false;
        QTest::newRow("tool pointing back, high") << QList<double>{0.25, 0.0, 0.3, 0, 0, -1, 0} << false << false;
    }
    void jointsFollowSetTf()
    {
        QFETCH(QList<double>, pose);
        QFETCH(bool, reachable);
        QFETCH(bool, wayInReach);
        FakeArmMotion motion;
        motion.apply(command(R"({"type":"set_joint","can_id":1,"target_pos":0.2})"));
        run(motion, 1.0);
        const std::array<double, 6> before = motion.positions();
        motion.apply(setTf(pose));
        motion.advance(0.1);
        const Json moving = motion.state();
        if (wayInReach) {
            // On the way the tool point is where the reported pose is.
            const Eigen::Vector3d reported(moving["eef_pose"]["x"].get<double>(), moving["eef_pose"]["y"].get<double>(),
                                           moving["eef_pose"]["z"].get<double>());
            QVERIFY((toolAxesFromTable(motion.positions()).point - reported).norm() < 1e-6);
        }
        run(motion, 6.0);
        const std::array<double, 6> after = motion.positions();
        double moved = 0;
        for (size_t i = 0; i < 6; ++i) {
            moved = std::max(moved, std::abs(after[i] - before[i]));
            QVERIFY(std::abs(motion.velocities()[i]) <= 0.08);
            QVERIFY(after[i] >= driverJointLimits()[i].min && after[i] <= driverJointLimits()[i].max);
        }
        if (!reachable) {
            QCOMPARE(moved, 0.0);
            return;
        }
        QVERIFY(moved > 0.05);
        const Eigen::Quaterniond q(pose[3], pose[4], pose[5], pose[6]);
        const ToolAxes tool = toolAxesFromTable(after);
        QVERIFY2((tool.point - Eigen::Vector3d(pose[0], pose[1], pose[2])).norm() < 1e-6,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(tool.point.x()).arg(tool.point.y()).arg(tool.point.z())));
        QVERIFY((tool.approach - q * Eigen::Vector3d::UnitZ()).norm() < 1e-6);
        QVERIFY((tool.up - q * Eigen::Vector3d::UnitX()).norm() < 1e-6);

        // A joint command takes the joints back from the pose.
        motion.apply(command(R"({"type":"back_to_initial"})"));
        run(motion, 6.0);
        for (size_t i = 0; i < 6; ++i) {
            QCOMPARE(motion.positions()[i], FakeArmMotion::initialJoints[i]);
        }
    }

    // Zero gravity plays a hand-guided sweep; motion targets wait; a hold or normal mode stops it
    // where the hand left the arm.
    void handGuidedScript_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("hold") << R"({"type":"enable_hold_current","max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("normal") << R"({"type":"normal_mode"})";
    }
    void handGuidedScript()
    {
        QFETCH(QString, end);
        FakeArmMotion motion;
        motion.apply(command(R"({"type":"zero_gravity_mode"})"));
        motion.apply(command(R"({"type":"back_to_zero"})"));
        run(motion, 1.0);
        QVERIFY(motion.handGuided());
        QVERIFY(std::abs(motion.positions()[0]) > 0.1);
        QVERIFY(std::abs(motion.velocities()[0]) > 0.05);
        motion.apply(*json_read::parse(end));
        const auto heldAt = motion.positions();
        run(motion, 1.0);
        QVERIFY(!motion.handGuided());
        QCOMPARE(motion.positions(), heldAt);
        QVERIFY(std::abs(motion.velocities()[0]) <= 0.002);
    }

    // A standing joint's reported velocity changes between any two nearby samples by more than
    // the change threshold a fresh-sample wait uses, and stays well inside the stillness limit.
    void restJitterAlwaysChanges()
    {
        FakeArmMotion motion;
        std::vector<std::array<double, 6>> samples;
        for (int k = 0; k < 60; ++k) {
            motion.advance(0.02);
            samples.push_back(motion.velocities());
        }
        for (size_t k = 0; k < samples.size(); ++k) {
            for (size_t i = 0; i < 6; ++i) {
                QVERIFY(std::abs(samples[k][i]) <= 0.08);
                for (size_t gap = 1; gap <= 6 && k + gap < samples.size(); ++gap) {
                    QVERIFY2(std::abs(samples[k][i] - samples[k + gap][i]) > 1e-5,
                             qPrintable(QStringLiteral("joint %1 sample %2 gap %3").arg(i).arg(k).arg(gap)));
                }
            }
        }
    }

    void faultNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fault");
        QTest::newRow("none") << "none" << int(FakeArmMotion::Fault::none);
        QTest::newRow("stall") << "stall" << int(FakeArmMotion::Fault::stall);
        QTest::newRow("silence") << "silence" << int(FakeArmMotion::Fault::silence);
        QTest::newRow("negq") << "negq" << int(FakeArmMotion::Fault::negatedQuaternion);
        QTest::newRow("freeze") << "freeze-on-hold" << int(FakeArmMotion::Fault::freezeOnHold);
        QTest::newRow("unknown") << "Stall" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void faultNames()
    {
        QFETCH(QString, name);
        QFETCH(int, fault);
        const auto parsed = FakeArmMotion::faultFromName(name);
        QCOMPARE(parsed ? int(*parsed) : -1, fault);
    }

    // A stalled pose stops short of the target along the way (or stays put when already close);
    // the orientation still follows.
    void stallStopsShort_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("expectedX");
        QTest::newRow("far") << 0.55 << 0.45;
        QTest::newRow("back") << -0.05 << 0.05;
        QTest::newRow("close") << 0.31 << 0.25;
    }
    void stallStopsShort()
    {
        QFETCH(double, x);
        QFETCH(double, expectedX);
        FakeArmMotion::Options options;
        options.fault = FakeArmMotion::Fault::stall;
        FakeArmMotion motion(options);
        Json move = command(R"({"type":"set_tf","plan_mode":0,"y":0.0,"z":0.2,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0})");
        move["x"] = x;
        motion.apply(move);
        run(motion, 5.0);
        const Json state = motion.state();
        QVERIFY(std::abs(state["eef_pose"]["x"].get<double>() - expectedX) < 1e-9);
        QCOMPARE(state["eef_pose"]["qx"].get<double>(), 1.0);
    }

    // The same rotation, reported as -q.
    void negatedQuaternion()
    {
        FakeArmMotion::Options options;
        options.fault = FakeArmMotion::Fault::negatedQuaternion;
        FakeArmMotion motion(options);
        motion.apply(command(R"({"type":"set_tf","x":0.25,"y":0.0,"z":0.2,"qw":0.6,"qx":0.8,"qy":0.0,"qz":0.0})"));
        run(motion, 0.1);
        const Json pose = motion.state()["eef_pose"];
        QCOMPARE(pose["qw"].get<double>(), -0.6);
        QCOMPARE(pose["qx"].get<double>(), -0.8);
        QCOMPARE(pose["qy"].get<double>(), -0.0);
    }

    // After the first hold the arm ignores every command and repeats the very same state.
    void freezesOnHold()
    {
        FakeArmMotion::Options options;
        options.fault = FakeArmMotion::Fault::freezeOnHold;
        FakeArmMotion motion(options);
        motion.apply(command(R"({"type":"back_to_zero"})"));
        run(motion, 0.2);
        QVERIFY(!motion.frozen());
        motion.apply(command(R"({"type":"normal_mode"})"));
        QVERIFY(!motion.frozen());
        motion.apply(command(R"({"type":"back_to_zero"})"));
        motion.advance(0.1);
        motion.apply(command(R"({"type":"enable_hold_current","max_vel":1.0,"max_acc":1.0,"max_jerk":1.0})"));
        QVERIFY(motion.frozen());
        const Json held = motion.state();
        motion.apply(command(R"({"type":"back_to_initial"})"));
        motion.apply(command(R"({"type":"set_tf","x":0.1,"y":0.1,"z":0.1,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0})"));
        motion.apply(command(R"({"type":"set_gripper","target_pos":1.0})"));
        run(motion, 2.0);
        QVERIFY(motion.state() == held);
    }

    // Silence keeps following commands but sends no frame; the other models stream as usual.
    void silenceOverTheLink_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("none") << int(FakeArmMotion::Fault::none);
        QTest::newRow("silence") << int(FakeArmMotion::Fault::silence);
    }
    void silenceOverTheLink()
    {
        QFETCH(int, fault);
        FakeArm::Options armOptions;
        armOptions.host = testHost();
        armOptions.serial = QStringLiteral("S1");
        FakeArm arm(armOptions);
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        FakeArmMotion::Options options;
        options.fault = FakeArmMotion::Fault(fault);
        FakeArmMotion motion(options);
        motion.attach(arm);
        motion.startStreaming();
        const QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                            {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                            {QStringLiteral("serial"), QStringLiteral("S1")}};
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        int frames = 0;
        auto subscription = link->broadcastStateStream().listen([&frames](const Json& item) {
            if (item.is_object() && item.contains("joints")) {
                ++frames;
            }
        });
        QTRY_COMPARE(arm.openLinkClients(), 1);
        link->sendCommand(command(R"({"type":"back_to_zero"})"));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(motion.positions()[2]) < 1e-9, 10000);
        QCOMPARE(frames > 0, options.fault == FakeArmMotion::Fault::none);
        runTask(link->dispose());
    }

    // The arm program follows commands from a real link and streams what it models.
    void followsTheLink()
    {
        FakeArm::Options options;
        options.host = testHost();
        options.serial = QStringLiteral("S1");
        FakeArm arm(options);
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        FakeArmMotion motion;
        motion.attach(arm);
        motion.startStreaming();
        const QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                            {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                            {QStringLiteral("serial"), QStringLiteral("S1")}};
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        double joint3 = -1;
        auto subscription = link->broadcastStateStream().listen([&joint3](const Json& item) {
            if (item.is_object() && item.contains("joints")) {
                joint3 = item["joints"][2]["position"].get<double>();
            }
        });
        QTRY_VERIFY(arm.openLinkClients() == 1 && joint3 > 2.0);
        link->sendCommand(command(R"({"type":"back_to_zero"})"));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(joint3) < 1e-9, 10000);
        runTask(link->dispose());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestFakeArmMotion)
#include "test_fake_arm_motion.moc"
