/*
 * Checks what the pose page's state sends and reports, without loading any QML. A test fills a
 * ProviderScope with a link and an arm pose, builds a PoseControlScreenState over it, then moves
 * axes or hands it a trajectory. Commands end up in a RecordingCommunicator and notices in a
 * string list, and the assertions read those two logs along with the page's own values. Streaming
 * runs from the event loop, so tests of a running trajectory wait for a first command before they
 * interrupt it.
 */
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/pose_control_screen.h"
#include "services/motion_stop_registry.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A connected arm with an end-effector pose and a pose page over it.
struct PoseFixture {
    // The page is built without being handed a scope, so the scope has to exist before it. Members
    // are destroyed in reverse order, which also ends the page before the link and the scope it
    // works with.
    ProviderScope scope;
    std::shared_ptr<RecordingCommunicator> link = std::make_shared<RecordingCommunicator>();
    std::unique_ptr<PoseControlScreenState> page;
    QStringList notices;

    // Positions are in metres while the sliders work in millimetres, so this default pose stands
    // at X 200, Y 0, Z 300 with no rotation. Passing std::nullopt gives a page whose arm has not
    // reported a pose yet.
    explicit PoseFixture(bool withLink = true, std::optional<Pose> pose = Pose{0.2, 0.0, 0.3, 1, 0, 0, 0})
    {
        if (withLink) {
            scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        }
        // Link and pose are both in the scope before the page is built, so the tests start with a
        // page that can send at once.
        scope.set(endEffectorPoseProvider, pose);
        page = std::make_unique<PoseControlScreenState>();
        // Connected after construction, so the list holds just the notices shown from here on.
        QObject::connect(page.get(), &PoseControlScreenState::noticeShown,
                         [this](const QString& message) { notices.append(message); });
    }

    // Puts the sliders back to the page defaults, forgetting what that sent.
    void resetSliders()
    {
        // Indexed by axis number: X, Y, Z in millimetres, then RX, RY, RZ in degrees.
        const std::array<double, 6> defaults{250, 150, 300, 0, 45, 0};
        for (int axis = 0; axis < 6; ++axis) {
            page->moveAxis(axis, defaults[size_t(axis)]);
        }
        // With a link and a pose each of the six moves sends a command. Emptying the log here lets
        // a test count its own moves from zero.
        link->takeCommands();
    }

    // Starts a trajectory from the editor's defaults (or with `radius` mm).
    void startTrajectory(const QString& radius = QStringLiteral("40"))
    {
        // The editor exists only while trajectory mode is on, so the switch must come before any
        // use of editor().
        page->setTrajectoryMode(true);
        page->editor()->setText(QStringLiteral("radius"), radius);
        page->editor()->generate();
    }
};

// Three points 40 ms apart, so a run is over in 80 ms and a test can wait for its end. The pose is
// the same throughout, as only the number of commands matters.
std::shared_ptr<const Trajectory> quickTrajectory()
{
    auto trajectory = std::make_shared<Trajectory>();
    for (double t : {0.0, 0.04, 0.08}) {
        TrajectoryPoint point;
        point.pose = {0.3, 0.0, 0.2, 1, 0, 0, 0};
        point.timeFromStart = t;
        trajectory->points.push_back(point);
    }
    return trajectory;
}

}  // namespace

class TestPoseControlState : public QObject {
    Q_OBJECT
private slots:
    // One set_tf per user move, byte for byte; the values are set in the given order.
    void poseCommand_data()
    {
        QTest::addColumn<int>("poseMode");
        QTest::addColumn<int>("planMode");
        QTest::addColumn<QList<QPair<int, double>>>("moves");
        QTest::addColumn<QString>("expected");
        using Moves = QList<QPair<int, double>>;
        // X already stands at 250 after resetSliders(), yet the move still sends: an unchanged
        // value is not filtered out. The default RY of 45° gives the quaternion from its half
        // angle, cos 22.5° = 0.9239 for qw and sin 22.5° = 0.3827 for qy.
        QTest::newRow("defaults") << 0 << 0 << Moves{{PoseControlScreenState::axisX, 250}}
            << R"({"type":"set_tf","mode":"absolute","plan_mode":0,"x":0.25,"y":0.15,"z":0.3,"qw":0.9238795325112867,"qx":0.0,"qy":0.3826834323650898,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // Relative values are offsets from the arm's pose: 0.2 m plus 10 mm gives
        // 0.21000000000000002, the plain floating-point sum. Y and Z go to 0 first, or their
        // defaults of 150 and 300 would be added as offsets too. X comes last because only the
        // last command is compared.
        QTest::newRow("relative X 10 mm") << 1 << 0
            << Moves{{PoseControlScreenState::axisY, 0}, {PoseControlScreenState::axisZ, 0}, {PoseControlScreenState::axisX, 10}}
            << R"({"type":"set_tf","mode":"relative","plan_mode":0,"x":0.21000000000000002,"y":0.0,"z":0.3,"qw":0.9238795325112867,"qx":0.0,"qy":0.3826834323650898,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // RY is cleared first so that its 45° does not mix in. The half angle is 90°, whose cosine
        // in doubles is 6.1e-17 and not 0, and the expected text keeps that digit for digit.
        QTest::newRow("RX 180") << 0 << 0
            << Moves{{PoseControlScreenState::axisRy, 0}, {PoseControlScreenState::axisRx, 180}}
            << R"({"type":"set_tf","mode":"absolute","plan_mode":0,"x":0.25,"y":0.15,"z":0.3,"qw":6.123233995736766e-17,"qx":1.0,"qy":0.0,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // The half angle is 45°, and its sine and cosine differ in the last digit as doubles,
        // hence ...475 beside ...476.
        QTest::newRow("RZ 90") << 0 << 0
            << Moves{{PoseControlScreenState::axisRy, 0}, {PoseControlScreenState::axisRz, 90}}
            << R"({"type":"set_tf","mode":"absolute","plan_mode":0,"x":0.25,"y":0.15,"z":0.3,"qw":0.7071067811865476,"qx":0.0,"qy":0.0,"qz":0.7071067811865475,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // Only plan_mode differs from the first row; the target and the limits stay the same.
        QTest::newRow("cartesian") << 0 << 1 << Moves{{PoseControlScreenState::axisX, 250}}
            << R"({"type":"set_tf","mode":"absolute","plan_mode":1,"x":0.25,"y":0.15,"z":0.3,"qw":0.9238795325112867,"qx":0.0,"qy":0.3826834323650898,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
    }
    void poseCommand()
    {
        QFETCH(int, poseMode);
        QFETCH(int, planMode);
        using Moves = QList<QPair<int, double>>;
        // The alias is needed because the comma inside QPair<int, double> would split the macro's
        // arguments.
        QFETCH(Moves, moves);
        QFETCH(QString, expected);
        PoseFixture f;
        f.resetSliders();
        f.page->selectPoseMode(poseMode);
        f.page->selectPlanMode(planMode);
        // Choosing a mode must not move the arm by itself; the new mode shows up first in the next
        // move's command.
        QVERIFY(f.link->commands().isEmpty());
        for (const auto& [axis, value] : moves) {
            f.page->moveAxis(axis, value);
        }
        // The count covers every move, including the preparing ones, while the text is checked for
        // the final command only.
        QCOMPARE(f.link->commands().size(), moves.size());
        QCOMPARE(f.link->commands().last(), expected);
    }

    // A slider move changes its one row in place: no row of any axis model is removed, reset or
    // re-inserted, so the dragged slider's delegate survives its own move.
    void rowsStayInPlace()
    {
        ProviderScope scope;
        PoseControlScreenState page;
        QSignalSpy changedRows(page.positionRows(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(page.positionRows(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(page.positionRows(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy otherRows(page.orientationRows(), &QAbstractItemModel::dataChanged);
        QSignalSpy cards(page.axisCards(), &QAbstractItemModel::dataChanged);
        page.moveAxis(PoseControlScreenState::axisY, 42.4);
        QCOMPARE(changedRows.count(), 1);
        QCOMPARE(changedRows.first().at(0).toModelIndex().row(), 1);
        // Counts cannot be negative, so a sum of zero means that none of the three signals was
        // emitted.
        QCOMPARE(reset.count() + removed.count() + otherRows.count(), 0);
        QCOMPARE(cards.count(), 1);
        const QModelIndex y = page.positionRows()->index(1);
        // The state takes 42.4 but the label shows whole millimetres. Angles, checked below, keep
        // one decimal.
        QCOMPARE(y.data(PoseAxesModel::SliderTextRole).toString(), QStringLiteral("42 mm"));
        QCOMPARE(page.axisCards()->index(1).data(PoseAxesModel::CardTextRole).toString(), QStringLiteral("42"));
        QCOMPARE(page.orientationRows()->index(1).data(PoseAxesModel::SliderTextRole).toString(), QStringLiteral("45.0°"));
        // The same value again announces nothing.
        page.moveAxis(PoseControlScreenState::axisY, 42.4);
        QCOMPARE(changedRows.count(), 1);
    }

    void nothingSentWithoutLinkOrPose()
    {
        PoseFixture noLink(false);
        noLink.page->moveAxis(PoseControlScreenState::axisX, 100);
        // The slider value follows the user even when there is nobody to send it to.
        QCOMPARE(noLink.page->value(PoseControlScreenState::axisX), 100.0);
        QVERIFY(noLink.link->commands().isEmpty());

        // The link is present here, so the missing pose alone must hold the command back.
        PoseFixture noPose(true, std::nullopt);
        noPose.page->moveAxis(PoseControlScreenState::axisX, 100);
        QVERIFY(noPose.link->commands().isEmpty());
        // The first pose fills the sliders, unclamped, and still sends nothing.
        noPose.scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.1, 0.0, -0.05, 1, 0, 0, 0}));
        QVERIFY(noPose.page->poseInitialized());
        // -0.05 m becomes -50 mm and stays below zero, so the state shows where the arm really is.
        QCOMPARE(noPose.page->value(PoseControlScreenState::axisZ), -50.0);
        QCOMPARE(noPose.page->axes()[PoseControlScreenState::axisZ].toMap()[QStringLiteral("cardText")].toString(),
                 QStringLiteral("-50"));
        // The pose has no rotation, so it replaces the page's default RY of 45°.
        QCOMPARE(noPose.page->value(PoseControlScreenState::axisRy), 0.0);
        // Only once.
        noPose.scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.3, 0.0, 0.3, 1, 0, 0, 0}));
        // The second pose would read as 300 mm; 100 is still the first pose's 0.1 m.
        QCOMPARE(noPose.page->value(PoseControlScreenState::axisX), 100.0);
        QVERIFY(noPose.link->commands().isEmpty());
        // A non-finite move is ignored.
        noPose.page->moveAxis(PoseControlScreenState::axisX, qQNaN());
        // By now both link and pose are there, so the value itself is the only thing that can stop
        // the send.
        QVERIFY(noPose.link->commands().isEmpty());
    }

    void previewNotice()
    {
        PoseFixture f;
        f.page->setTrajectoryMode(true);
        f.page->editor()->preview();
        QCOMPARE(f.notices, QStringList{QStringLiteral("轨迹已生成: 33 点, 时长 6.3s")});
        QVERIFY(!f.page->executor());
        QVERIFY(f.link->commands().isEmpty());
    }

    void switchOffKeepsStreamingToTheEnd()
    {
        PoseFixture f;
        // Hands over the trajectory directly, so the run starts while trajectory mode is still off
        // and no editor exists.
        f.page->onTrajectoryGenerated(quickTrajectory());
        // A QPointer turns null when its object is deleted, which is how these tests tell a kept
        // executor from a replaced one.
        QPointer<AdaptiveTrajectoryExecutor> executor = f.page->executor();
        QVERIFY(executor);
        f.page->setTrajectoryMode(true);
        QPointer<TrajectoryEditorState> firstEditor = f.page->editor();
        f.page->setTrajectoryMode(false);
        QVERIFY(!f.page->editor());
        QTRY_COMPARE(f.notices, QStringList{QStringLiteral("轨迹执行完成")});
        QCOMPARE(f.link->commands().size(), 3);
        QCOMPARE(f.page->executor(), executor.data());
        // On again: a fresh editor with its defaults, the kept executor's controls.
        f.page->setTrajectoryMode(true);
        // Waits, since the old editor may outlive the switch until the event loop runs.
        QTRY_VERIFY(!firstEditor);
        QCOMPARE(f.page->editor()->text(QStringLiteral("radius")), QStringLiteral("40"));
        QVERIFY(f.page->controls());
    }

    void startWhileRunningReplacesTheExecutor()
    {
        PoseFixture f;
        f.startTrajectory();
        QPointer<AdaptiveTrajectoryExecutor> first = f.page->executor();
        QVERIFY(first);
        QCOMPARE(first->state(), TrajectoryExecutorState::Running);
        QTRY_VERIFY(!f.link->commands().isEmpty());
        f.page->editor()->generate();
        // Checked without waiting: the old executor must be gone by the time generate() returns,
        // or two could stream to the arm at once.
        QVERIFY(!first);
        QCOMPARE(f.page->executor()->state(), TrajectoryExecutorState::Running);
        QCOMPARE(f.page->executor()->currentIndex(), 0);
    }

    void leavingThePageStopsStreaming()
    {
        PoseFixture f;
        f.startTrajectory();
        QTRY_VERIFY(!f.link->commands().isEmpty());
        f.page.reset();
        // Counted after the page is gone, so anything sent up to that moment is allowed and
        // anything later fails the test.
        const qsizetype sent = f.link->commands().size();
        QTest::qWait(100);
        QCOMPARE(f.link->commands().size(), sent);
    }

    void noLinkKeepsTheOldExecutor()
    {
        PoseFixture f;
        f.startTrajectory();
        QPointer<AdaptiveTrajectoryExecutor> first = f.page->executor();
        // A null link stands for a lost connection while the first run is still active.
        f.scope.set(communicatorProvider, RobotCommunicatorPtr());
        f.page->editor()->generate();
        QCOMPARE(f.notices, QStringList{QStringLiteral("未连接到机器人")});
        QVERIFY(first);
        // The link has to be checked before the old executor is dropped; otherwise a refused start
        // would also end the running one.
        QCOMPARE(f.page->executor(), first.data());
    }

    // The executor refuses an empty arc: logged, no notice, the new executor stays idle.
    void emptyTrajectoryShowsNothing()
    {
        QStringList logged;
        guarded_zone::setObserver([&](const QString& error) { logged.append(error); });
        PoseFixture f;
        f.startTrajectory(QStringLiteral("-40"));
        // The observer refers to a local list, so it is removed before the first check: a failing
        // QVERIFY returns at once and would leave it pointing at a dead object.
        guarded_zone::setObserver({});
        QVERIFY(f.notices.isEmpty());
        QVERIFY(f.page->executor());
        QCOMPARE(f.page->executor()->state(), TrajectoryExecutorState::Idle);
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.first().contains(QStringLiteral("Trajectory is empty")));
        QVERIFY(!f.page->controls()->hasTrajectory());
    }

    // Disconnect and exit silence the executor through the motion-stop registry.
    void motionStopRegistryStopsTheExecutor()
    {
        PoseFixture f;
        f.startTrajectory();
        QTRY_VERIFY(!f.link->commands().isEmpty());
        const auto registry = f.scope.read(motionStopRegistryProvider);
        QCOMPARE(registry->count(), 1);
        runTask(registry->stopAll());
        // Stopping leaves the executor in place and idle; the page still owns it.
        QCOMPARE(f.page->executor()->state(), TrajectoryExecutorState::Idle);
        const qsizetype sent = f.link->commands().size();
        QTest::qWait(100);
        QCOMPARE(f.link->commands().size(), sent);
        f.page.reset();
        // The page takes its entry out when it is destroyed, so a later stopAll() does not reach a
        // page that is gone.
        QCOMPARE(registry->count(), 0);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPoseControlState)
#include "test_pose_control_state.moc"
