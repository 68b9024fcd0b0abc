/*
 * Runs block programs through ProgramExecutor against a recording link and compares the exact
 * sequence of commands, waits and callbacks. Run wires the link, the callbacks and a replaced
 * sleep function to one shared log, so a test can state the order of events as a list of strings.
 * Normal runs, parameter refusals, failures in mid-program, stops and destruction are all judged
 * from that log. The replaced sleep still yields to the event loop, so tests must let the loop
 * turn before they read the end of a run.
 */
#include "support/recording_communicator.h"

#include "communication/arm_commands.h"
#include "screens/program_executor.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QCoroTimer>
#include <QTest>

#include <memory>

namespace {

// One log of everything a run does, in order: commands, waits and callbacks.
struct Run {
    // Keeps the base class's recording and also writes each command's JSON into the shared log,
    // which places it in order among the waits and callbacks.
    class Link : public RecordingCommunicator {
    public:
        explicit Link(QStringList& log) : _log(log) {}
        void sendCommand(const Json& command) override
        {
            RecordingCommunicator::sendCommand(command);
            _log << QString::fromStdString(command.dump());
        }

    private:
        QStringList& _log;
    };

    // Member order matters. The link binds a reference to log, so log must be constructed first,
    // and executor comes last so that it is destroyed while everything its callbacks use still
    // exists. Since the callbacks capture this, a Run must stay where it was built.
    QStringList log;
    std::shared_ptr<Link> link = std::make_shared<Link>(log);
    // Optional hook called with the length of each wait as it begins; tests use it to act at a
    // chosen point of the run.
    std::function<void(int)> onWait;
    // Set by completion and by an error, but not by a stop, so a stopped run cannot be awaited
    // through it.
    bool ended = false;
    std::unique_ptr<ProgramExecutor> executor;

    Run(std::vector<Block> blocks, SpeedMode mode, QList<SavedTrajectory> saved = {},
        QMap<SpeedMode, SpeedParams> table = speedTable())
    {
        ProgramExecutor::Callbacks callbacks;
        callbacks.onStart = [this] { log << QStringLiteral("start"); };
        callbacks.onBlockStart = [this](int i) { log << QStringLiteral("block %1").arg(i); };
        callbacks.onComplete = [this] {
            log << QStringLiteral("complete");
            ended = true;
        };
        callbacks.onError = [this](const QString& text) {
            log << QStringLiteral("error ") + text;
            ended = true;
        };
        executor = std::make_unique<ProgramExecutor>(std::move(blocks), link, mode, table, DeviceConfig{},
                                                     std::move(saved), callbacks);
        // Logs the requested time but sleeps for 0 ms, so long waits cost nothing while the
        // coroutine still suspends as in a real run. All captures are used before the co_await;
        // keep it that way, because destroyedMidRun drops the executor while this sleep is
        // pending.
        executor->setSleep([this](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            log << QStringLiteral("wait %1").arg(ms.count());
            if (onWait) {
                onWait(int(ms.count()));
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        });
    }
};

Block block(BlockType type, const char* params)
{
    // The parse result is dereferenced directly, so params must be valid JSON.
    return Block(QStringLiteral("1"), type, *json_read::parse(std::string_view(params)));
}

// Builds the expected text with the same command builder and speed table the program uses, so
// number formatting cannot cause a mismatch. The scale multiplies velocity, acceleration and jerk
// alike.
QString joint(int id, double radians, double scale = 1.0, SpeedMode mode = SpeedMode::Normal)
{
    const SpeedParams l = speedTable()[mode];
    return QString::fromStdString(
        arm_commands::jointTarget(id, radians, {l.vel * scale, l.acc * scale, l.jerk * scale}).dump());
}

// One command per value; joint ids start at 1, so values[0] belongs to joint 1.
QStringList frame(const JointFrame& values, double scale, SpeedMode mode = SpeedMode::Normal)
{
    QStringList out;
    for (int k = 0; k < values.size(); ++k) {
        out << joint(k + 1, values[k], scale, mode);
    }
    return out;
}

// Radians per degree: blocks give joint angles in degrees and commands carry radians, so 45
// becomes about 0.785.
constexpr double deg = 0.017453292519943295;
const QString normalMode = QStringLiteral(R"({"type":"normal_mode"})");
const JointFrame home{0.0, 0.6, 2.1, 0.0, 0.0, 0.0};

}  // namespace

class TestProgramExecutor : public QObject {
    Q_OBJECT
private slots:
    void timingsArePinned()
    {
        // The other tests spell their waits out as literals that follow from these defaults, so a
        // changed default shows up here first.
        const ProgramExecutor::Timings t;
        QCOMPARE(t.blockGapMs, 50);
        QCOMPARE(t.jointGapMs, 20);
        QCOMPARE(t.zeroGravityWaitMs, 100);
        QCOMPARE(t.setSpeedWaitMs, 100);
        QCOMPARE(t.trajectoryStartWaitMs, 1200);
        QCOMPARE(t.minSmartWaitMs, 100);
        QCOMPARE(t.maxSmartWaitMs, 10000);
        QCOMPARE(t.moveJointBaseMs, 500);
        QCOMPARE(t.moveToPoseBaseMs, 600);
        QCOMPARE(t.gripperBaseMs, 300);
        QCOMPARE(t.homeBaseMs, 2000);
    }

    // What one block sends and waits, by type and speed mode; every run ends with the 50 ms gap.
    void blockCommandsAndWaits_data()
    {
        // The block type is carried as an int and cast back in the test body.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("params");
        QTest::addColumn<SpeedMode>("mode");
        QTest::addColumn<QStringList>("expected");
        const auto S = SpeedMode::Safe;
        const auto N = SpeedMode::Normal;
        const auto P = SpeedMode::Sport;
        const int mj = int(BlockType::moveJoint);
        // Motion waits scale with the run's mode: the base of 500 ms stays as it is in Normal,
        // doubles to 1000 in Safe and halves to 250 in Sport. The pose, gripper and home rows
        // follow the same factors.
        QTest::newRow("joint normal") << mj << R"({"jointId":2,"position":45.0})" << N
                                      << QStringList{joint(2, 45 * deg), "wait 500"};
        QTest::newRow("joint safe") << mj << R"({"jointId":2,"position":45})" << S
                                    << QStringList{joint(2, 45 * deg, 1, S), "wait 1000"};
        // Without parameters the block moves joint 1 to 0 degrees.
        QTest::newRow("joint sport defaults") << mj << R"({})" << P << QStringList{joint(1, 0.0, 1, P), "wait 250"};
        // Key 3 is written first but joint 1 is sent first, so joints go out in ascending order.
        // Each one is followed by the 20 ms gap, the last included, and then comes the block's own
        // wait.
        QTest::newRow("all joints in order") << mj << R"({"jointId":1,"position":20.0,"allJoints":{"3":10,"1":20}})" << N
                                             << QStringList{joint(1, 20 * deg), "wait 20", joint(3, 10 * deg), "wait 20", "wait 500"};
        // Numeric text is accepted as an angle. The key "x" and the value "y" are not numbers, so
        // those entries are skipped and joint 2 alone moves.
        QTest::newRow("all joints numeric text") << mj << R"({"allJoints":{"2":"-30.5","x":1,"4":"y"}})" << N
                                                 << QStringList{joint(2, -30.5 * deg), "wait 20", "wait 500"};
        // An empty map falls back to the single-joint form, which sends no 20 ms gap.
        QTest::newRow("empty all joints") << mj << R"({"allJoints":{},"position":5.0})" << N
                                          << QStringList{joint(1, 5 * deg), "wait 500"};
        // Positions are divided by 1000 on the way out, so 180.0 becomes 0.18. The plan mode
        // "joint" maps to 0 and "cartesian" to 1; the next row also shows that omitted coordinates
        // default to 0 and qw to 1.
        QTest::newRow("pose joint") << int(BlockType::moveToPose)
                                    << R"({"x":180.0,"y":0.0,"z":180.0,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,"planMode":"joint"})" << N
                                    << QStringList{R"({"type":"set_tf","mode":"absolute","plan_mode":0,"x":0.18,"y":0.0,"z":0.18,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})",
                                                   "wait 600"};
        QTest::newRow("pose cartesian safe") << int(BlockType::moveToPose) << R"({"z":100,"planMode":"cartesian"})" << S
                                             << QStringList{R"({"type":"set_tf","mode":"absolute","plan_mode":1,"x":0.0,"y":0.0,"z":0.1,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,"max_vel":3.0,"max_acc":5.0,"max_jerk":5.0})",
                                                            "wait 1200"};
        QTest::newRow("gripper sport") << int(BlockType::gripper) << R"({"position":1})" << P
                                       << QStringList{QString::fromStdString(arm_commands::setGripper(DeviceConfig{}.gripperPercentToPosition(1.0)).dump()),
                                                      "wait 150"};
        // The operator's own wait is not scaled by the mode: 2.5 s stays 2500 ms in Safe.
        QTest::newRow("wait 2.5") << int(BlockType::wait) << R"({"seconds":2.5})" << S << QStringList{"wait 2500"};
        // Fractions of a millisecond are cut, not rounded: 1.9 ms becomes 1.
        QTest::newRow("wait cut") << int(BlockType::wait) << R"({"seconds":0.0019})" << N << QStringList{"wait 1"};
        QTest::newRow("zero gravity") << int(BlockType::zeroGravity) << R"({})" << S
                                      << QStringList{R"({"type":"zero_gravity_mode"})", "wait 100"};
        QTest::newRow("zero sport") << int(BlockType::backToZero) << R"({})" << P
                                    << QStringList{R"({"type":"back_to_zero"})", "wait 1000"};
        QTest::newRow("initial safe") << int(BlockType::backToInitial) << R"({})" << S
                                      << QStringList{R"({"type":"back_to_initial"})", "wait 4000"};
        // The wait after a speed change stays at 100 ms in Safe, unlike the motion waits.
        QTest::newRow("speed sport in safe") << int(BlockType::setSpeed) << R"({"mode":"sport"})" << S
                                             << QStringList{R"({"type":"motion_speed"})", "wait 100"};
        // An unknown mode sends no command, yet the block still takes its wait.
        QTest::newRow("speed unknown") << int(BlockType::setSpeed) << R"({"mode":"fast"})" << N << QStringList{"wait 100"};
    }
    void blockCommandsAndWaits()
    {
        QFETCH(int, type);
        QFETCH(QString, params);
        QFETCH(SpeedMode, mode);
        QFETCH(QStringList, expected);
        Run run({block(BlockType(type), params.toUtf8().constData())}, mode);
        run.executor->run();
        // Turns the event loop until the run reports its end, or fails on timeout.
        QTRY_VERIFY(run.ended);
        QCOMPARE(run.log, (QStringList{"start", "block 0"} + expected + QStringList{"wait 50", "complete"}));
    }

    // A setSpeed block changes the arm's mode only: later blocks keep the run's limits and waits.
    void setSpeedKeepsTheRunsLimits()
    {
        Run run({block(BlockType::setSpeed, R"({"mode":"sport"})"), block(BlockType::moveJoint, R"({"jointId":3})")},
                SpeedMode::Safe);
        run.executor->run();
        QTRY_VERIFY(run.ended);
        QVERIFY(run.log.contains(joint(3, 0.0, 1, SpeedMode::Safe)));
        // 1000 ms is the Safe wait for a joint move; had the block switched the run to Sport, it
        // would be 250.
        QVERIFY(run.log.contains("wait 1000"));
    }

    void playTrajectory_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<SpeedMode>("mode");
        QTest::addColumn<QStringList>("expected");
        const JointFrame a{0.1, 0.6, 2.1, 0, 0, 0};
        const JointFrame b{0.2, 0.6, 2.1, 0, 0, 0};
        // The first frame goes out once at unscaled limits, followed by 1200 ms to reach the
        // start, and then the whole trajectory plays from that same frame. Index 1 decides here,
        // although the name matches no saved entry.
        QTest::newRow("by index, normal") << R"({"trajectoryName":"other","trajectoryIndex":1})" << SpeedMode::Normal
                                          << (frame(b, 1) << "wait 1200" << frame(b, 1.0) << "wait 50");
        // Index -1 means no index, so the name is used. Safe plays at 0.75 of the limits and
        // stretches the 50 ms frame wait to match: 50 / 0.75 is 66.7, logged as 67. Sport uses
        // 1.5, which gives 33.
        QTest::newRow("by name, safe") << R"({"trajectoryName":"two","trajectoryIndex":-1})" << SpeedMode::Safe
                                       << (frame(a, 1, SpeedMode::Safe) << "wait 1200" << frame(a, 0.75, SpeedMode::Safe)
                                           << "wait 67" << frame(b, 0.75, SpeedMode::Safe) << "wait 67");
        // The short frame is dropped before the start position is chosen, so the approach already
        // goes to a.
        QTest::newRow("sport skips five-value frames") << R"({"trajectoryName":"mixed"})" << SpeedMode::Sport
                                                       << (frame(a, 1, SpeedMode::Sport) << "wait 1200"
                                                           << frame(a, 1.5, SpeedMode::Sport) << "wait 33");
    }
    void playTrajectory()
    {
        QFETCH(QString, params);
        QFETCH(SpeedMode, mode);
        QFETCH(QStringList, expected);
        const JointFrame a{0.1, 0.6, 2.1, 0, 0, 0};
        const JointFrame b{0.2, 0.6, 2.1, 0, 0, 0};
        // List order matters, because the first data row picks entry 1, the one that holds just b.
        const QList<SavedTrajectory> saved{{QStringLiteral("two"), {a, b}},
                                           {QStringLiteral("one"), {b}},
                                           {QStringLiteral("mixed"), {{0, 0, 0, 0, 0}, a}}};
        Run run({block(BlockType::playTrajectory, params.toUtf8().constData())}, mode, saved);
        run.executor->run();
        QTRY_VERIFY(run.ended);
        QCOMPARE(run.log, (QStringList{"start", "block 0"} + expected + QStringList{"wait 50", "complete"}));
    }

    // Failures at a block's turn: onError with the text, then normal_mode; nothing after.
    void failuresAtTheirTurn_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<bool>("withNormal");
        QTest::addColumn<QString>("error");
        // Four trajectories are saved, so a whole-number 2 would find "c". Written as 2.0 it does
        // not count as an index, and the empty name matches nothing.
        QTest::newRow("index 2.0") << R"({"trajectoryName":"","trajectoryIndex":2.0})" << true
                                   << "Unsupported operation: 未找到所选轨迹，请重新选择或重新录制";
        // The trajectory's sole frame is too short to play, which leaves nothing once it is
        // skipped.
        QTest::newRow("five-value frames") << R"({"trajectoryName":"five"})" << true
                                           << "Unsupported operation: 所选轨迹为空，无法播放";
        // Limits are looked up for every block, so the missing entry already fails at block 0, a
        // plain wait that sends no motion.
        QTest::newRow("no speed entry") << R"({"trajectoryName":"five"})" << false << "速度模式没有对应的限位参数";
    }
    void failuresAtTheirTurn()
    {
        QFETCH(QString, params);
        QFETCH(bool, withNormal);
        QFETCH(QString, error);
        const QList<SavedTrajectory> saved{{"a", {home}}, {"b", {home}}, {"c", {home}}, {"five", {{0, 0, 0, 0, 0}}}};
        QMap<SpeedMode, SpeedParams> table = speedTable();
        if (!withNormal) {
            table.remove(SpeedMode::Normal);
        }
        Run run({block(BlockType::wait, R"({"seconds":0.001})"), block(BlockType::playTrajectory, params.toUtf8().constData())},
                SpeedMode::Normal, saved, table);
        run.executor->run();
        QTRY_VERIFY(run.ended);
        const QStringList tail = withNormal ? QStringList{"block 1", "error " + error, normalMode}
                                            : QStringList{"block 0", "error " + error, normalMode};
        // Compares the last three entries: the block whose turn it was, the error, and normal_mode
        // as the final command. What the earlier block logged is left out.
        QCOMPARE(run.log.mid(run.log.size() - 3), tail);
        QVERIFY(!run.executor->isRunning());
    }

    void wrongKindFailsAtItsTurn()
    {
        // Text is refused for seconds, even though allJoints accepts numeric text. The pre-run
        // check lets it pass, so the error comes after "block 0" and not before "start".
        Run run({block(BlockType::wait, R"({"seconds":"2"})")}, SpeedMode::Normal);
        run.executor->run();
        QTRY_VERIFY(run.ended);
        QCOMPARE(run.log, (QStringList{"start", "block 0", "error 参数 seconds 不是数字", normalMode}));
    }

    // Unsafe values are refused before onStart and before any motion command.
    void refusals_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("reason");
        const int mj = int(BlockType::moveJoint);
        QTest::newRow("gripper joint 7") << mj << R"({"jointId":7,"position":10.0})" << "关节编号 7";
        // One bad key refuses the block even though key 1 is valid; a numeric key outside 1 to 6
        // is not skipped the way a non-numeric one is.
        QTest::newRow("all joints key 0") << mj << R"({"allJoints":{"0":1.0,"1":2.0}})" << "关节编号 0";
        QTest::newRow("all joints key 7") << mj << R"({"allJoints":{"7":"1"}})" << "关节编号 7";
        // Named as the operator entered it: degrees, in the station's number form.
        QTest::newRow("joint 5 past 90") << mj << R"({"jointId":5,"position":90.01})"
                                         << "关节 5 的角度 90.01° 超出限位 -90.0° ~ 90.0°";
        QTest::newRow("joint 2 past 125") << mj << R"({"allJoints":{"2":-125.1}})"
                                          << "关节 2 的角度 -125.1° 超出限位 -125.0° ~ 125.0°";
        QTest::newRow("joint 1 at 200") << mj << R"({"jointId":1,"position":200})"
                                        << "关节 1 的角度 200.0° 超出限位 -179.9° ~ 179.9°";
        QTest::newRow("joint 4 as numeric text") << mj << R"({"allJoints":{"4":"-172.5"}})"
                                                 << "关节 4 的角度 -172.5° 超出限位 -171.9° ~ 171.9°";
        QTest::newRow("pose outside box") << int(BlockType::moveToPose) << R"({"x":800.0})" << "超出工作空间";
        QTest::newRow("pose below table") << int(BlockType::moveToPose) << R"({"z":-60})" << "超出工作空间";
        QTest::newRow("pose quaternion") << int(BlockType::moveToPose) << R"({"qw":0.5})" << "四元数";
        // In milliseconds this is 2147484000, just above the largest signed 32-bit value,
        // 2147483647.
        QTest::newRow("wait too long") << int(BlockType::wait) << R"({"seconds":2147484.0})" << "等待";
        QTest::newRow("trajectory frame") << int(BlockType::playTrajectory) << R"({"trajectoryIndex":0})"
                                          << "第 2 个轨迹点关节 5";
    }
    void refusals()
    {
        QFETCH(int, type);
        QFETCH(QString, params);
        QFETCH(QString, reason);
        // The first frame is valid. The second puts joint 5 at 1.58 rad, about 90.5 degrees and
        // past its limit of 90, and is reported as point 2 because points are counted from 1.
        const QList<SavedTrajectory> saved{{"bad", {home, {0, 0, 0, 0, 1.58, 0}, {0, 0, 0, 0, 0}}}};
        Run run({block(BlockType::backToZero, "{}"), block(BlockType(type), params.toUtf8().constData())},
                SpeedMode::Normal, saved);
        run.executor->run();
        // Read without waiting, since a refusal happens inside run() itself. The two entries are
        // the error and normal_mode; the valid backToZero block in front was not sent, because the
        // whole program is checked before anything starts.
        QCOMPARE(run.log.size(), 2);
        QVERIFY2(run.log.first().startsWith("error 第 2 个积木参数无效: ") && run.log.first().contains(reason),
                 qPrintable(run.log.first()));
        QCOMPARE(run.log.last(), normalMode);
        QVERIFY(!run.executor->isRunning());
    }

    // Values the recorders write at a joint limit, numeric text and skipped entries stay valid.
    void acceptedEdges()
    {
        // 90.0001 passes here while refusals rejects 90.01, so the tolerance for joint 5 lies
        // between those two. The key "9x" is not a number, so its 400 degrees are ignored, and the
        // pose sits exactly on the edges of the workspace, which count as inside.
        Run run({block(BlockType::moveJoint, R"({"jointId":5,"position":90.0001})"),
                 block(BlockType::moveJoint, R"({"allJoints":{"2":"125.00013","9x":400}})"),
                 block(BlockType::moveToPose, R"({"x":750,"y":-750,"z":-50,"qw":1.0009})")},
                SpeedMode::Sport);
        run.executor->run();
        QTRY_VERIFY(run.ended);
        QCOMPARE(run.log.last(), QStringLiteral("complete"));
    }

    // A stop mid-block sends normal_mode at once and nothing after it.
    void stopMidBlock_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("params");
        // The length of the wait during which the stop is issued: 20 picks the gap after the first
        // joint, 1200 the approach to a trajectory's start.
        QTest::addColumn<int>("stopAtWait");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("multi-joint") << int(BlockType::moveJoint) << R"({"allJoints":{"1":1,"2":2,"3":3}})" << 20
                                     << QStringList{joint(1, 1 * deg), "wait 20", normalMode};
        QTest::newRow("trajectory start wait") << int(BlockType::playTrajectory) << R"({"trajectoryIndex":0})" << 1200
                                               << (frame(home, 1) << "wait 1200" << normalMode);
    }
    void stopMidBlock()
    {
        QFETCH(int, type);
        QFETCH(QString, params);
        QFETCH(int, stopAtWait);
        QFETCH(QStringList, expected);
        Run run({block(BlockType(type), params.toUtf8().constData()), block(BlockType::backToZero, "{}")},
                SpeedMode::Normal, {{"t", {home, home}}});
        run.onWait = [&](int ms) {
            // The hook runs after the wait has been logged, so normal_mode lands directly behind
            // it. The isRunning() test keeps a later wait of the same length from stopping twice.
            if (ms == stopAtWait && run.executor->isRunning()) {
                run.executor->stop();
            }
        };
        run.executor->run();
        // A stop fires neither onComplete nor onError, so there is no end to wait for. The fixed
        // delay gives stray commands time to appear in the log.
        QTest::qWait(50);
        QCOMPARE(run.log, (QStringList{"start", "block 0"} + expected));
        QVERIFY(!run.ended);
    }

    // The executor goes while a step waits: the run ends quietly.
    void destroyedMidRun()
    {
        Run run({block(BlockType::wait, R"({"seconds":0.01})"), block(BlockType::backToZero, "{}")}, SpeedMode::Normal);
        run.executor->run();
        // Destroys the executor while its coroutine is suspended in the first wait. The log must
        // end there, with no callback and not even normal_mode.
        run.executor.reset();
        QTest::qWait(50);
        QCOMPARE(run.log, (QStringList{"start", "block 0", "wait 10"}));
    }

    void registeredWhileRunning()
    {
        auto registry = std::make_shared<MotionStopRegistry>();
        Run run({block(BlockType::wait, R"({"seconds":0.01})"), block(BlockType::backToZero, "{}")}, SpeedMode::Normal);
        run.executor->setMotionStopRegistry(registry);
        run.executor->run();
        // The executor enters the registry when it runs and, as the last check shows, is out of it
        // after the stop.
        QCOMPARE(registry->count(), 1);
        // stopAll() returns a task, which is spawned so that it runs while qWait turns the event
        // loop.
        guarded_zone::spawn(registry->stopAll());
        QTest::qWait(50);
        QCOMPARE(run.log.last(), normalMode);
        QVERIFY(!run.log.contains(R"({"type":"back_to_zero"})"));
        QCOMPARE(registry->count(), 0);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestProgramExecutor)
#include "test_program_executor.moc"
