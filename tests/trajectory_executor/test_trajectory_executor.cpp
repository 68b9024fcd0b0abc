/*
 * Plays trajectories through AdaptiveTrajectoryExecutor and checks which points go out, when, and
 * in which state a run ends. Apart from one test on the real timer, playback runs on a manual
 * clock: a test calls execute, moves the clock and ticks through Fixture, then reads the commands
 * the recording link has stored. Pause, seek, speed changes and refusals are checked against
 * elapsed time and point index. The last tests cover the time text and the playback controls,
 * which follow the executor's state.
 */
#include "services/trajectory_executor.h"
#include "support/recording_communicator.h"
#include "trajectory/circle_generator.h"
#include "widgets/trajectory_controls.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The editor's default arc: 33 points over 6.338 s.
std::shared_ptr<const Trajectory> defaultArc()
{
    // The angles are in radians: 270 degrees become 4.712, which at radius 0.04 makes an arc of
    // about 0.188. Several tests count on the resulting 32 segments of about 0.198 s, so a change
    // here moves their expected indexes and tick times.
    CircleGeneratorConfig config;
    config.center = {0.35, 0.0, 0.25};
    config.radius = 0.04;
    config.normal = {0, 0, 1};
    config.startAngle = 0;
    config.endAngle = 270 * 3.14159 / 180;
    return std::make_shared<const Trajectory>(CircleGenerator(config).generate({0.3, 0.6, 0.8, 1.6}));
}

// Each given time becomes one point, and all share one pose, since the tests that use this look at
// timing and counts. An empty list gives a trajectory without points, which execute refuses.
std::shared_ptr<const Trajectory> pointsAt(const QList<double>& times)
{
    auto trajectory = std::make_shared<Trajectory>();
    for (double t : times) {
        TrajectoryPoint point;
        point.pose = {0.3, 0.0, 0.2, 1, 0, 0, 0};
        point.timeFromStart = t;
        trajectory->points.push_back(point);
    }
    return trajectory;
}

// Members are initialised in the order they are declared, so link and clock must stay above
// executor, which takes both. The callbacks capture this, so a Fixture must not be copied or
// moved.
struct Fixture {
    std::shared_ptr<RecordingCommunicator> link = std::make_shared<RecordingCommunicator>();
    ManualMonotonicClock clock;
    AdaptiveTrajectoryExecutor executor{link, clock};
    int completions = 0;
    QStringList errors;

    Fixture()
    {
        executor.setOnComplete([this] { ++completions; });
        executor.setOnError([this](const QString& message) { errors.append(message); });
    }

    // One tick `ms` after the previous one; gives the number of points it sent.
    int tickAfter(qint64 ms)
    {
        const qsizetype before = link->commands().size();
        clock.advance(ms);
        executor.onTimerTick();
        return int(link->commands().size() - before);
    }
};

}  // namespace

class TestTrajectoryExecutor : public QObject {
    Q_OBJECT
private slots:
    void firstTickSendsTheFirstPointAsCartesianSetTf()
    {
        Fixture f;
        f.executor.execute(defaultArc());
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Running);
        QVERIFY(f.executor.timerActive());
        QCOMPARE(f.executor.timerIntervalMs(), 20);
        QVERIFY(f.link->commands().isEmpty());
        // The first dt is 0, whatever time passed before the first tick.
        QCOMPARE(f.tickAfter(500), 1);
        // The arc starts at angle 0, so x is 0.35 + 0.04; the double sum prints as
        // 0.38999999999999996, and the text is compared exactly.
        QCOMPARE(f.link->commands().first(),
                 QStringLiteral(R"({"type":"set_tf","plan_mode":1,"x":0.38999999999999996,"y":0.0,"z":0.25,"qw":0.0,"qx":1.0,"qy":0.0,"qz":0.0})"));
        QCOMPARE(f.executor.currentIndex(), 1);
    }

    void twoPointsAtZeroGoInOneTickAndComplete()
    {
        Fixture f;
        // Both points are due at elapsed time 0, so the tick must go on after sending one; having
        // sent the last, it completes within the same tick.
        f.executor.execute(pointsAt({0.0, 0.0}));
        QCOMPARE(f.tickAfter(20), 2);
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Completed);
        QVERIFY(!f.executor.timerActive());
        QCOMPARE(f.completions, 1);
        QCOMPARE(f.tickAfter(20), 0);
        QCOMPARE(f.completions, 1);
    }

    // Every point goes out once, in order, none skipped, and the last at the total duration.
    void wholeArcOnceAtEitherSpeed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("lastTickMs");
        // With a tick each 20 ms, the last point, due at 6.338 s, is still ahead after 316 ticks
        // (6.320) and goes out on the 317th (6.340). At double speed it is due after 3.169 s,
        // which the 159th tick passes at 3180 ms.
        QTest::newRow("1.0x") << 1.0 << 6340;
        QTest::newRow("2.0x") << 2.0 << 3180;
    }
    void wholeArcOnceAtEitherSpeed()
    {
        QFETCH(double, speed);
        QFETCH(int, lastTickMs);
        Fixture f;
        const auto arc = defaultArc();
        f.executor.execute(arc);
        // Set after execute, which puts the scale back to 1.0.
        f.executor.setSpeedScale(speed);
        f.tickAfter(0);
        int ms = 0;
        while (f.executor.state() == TrajectoryExecutorState::Running && ms < 20000) {
            ms += 20;
            f.tickAfter(20);
        }
        QCOMPARE(f.link->commands().size(), qsizetype(arc->points.size()));
        QCOMPARE(ms, lastTickMs);
        QCOMPARE(f.completions, 1);
    }

    void lateTickSendsEveryDuePoint()
    {
        Fixture f;
        f.executor.execute(defaultArc());
        f.tickAfter(0);
        // Segments last 0.198 s: 1.0 s late covers points 1..5.
        QCOMPARE(f.tickAfter(1000), 5);
        // Point 5 is due at about 0.990 s and point 6 at about 1.188 s, so 6 is the next to send.
        QCOMPARE(f.executor.currentIndex(), 6);
    }

    void pausedTimeDoesNotCount()
    {
        Fixture f;
        f.executor.execute(defaultArc());
        f.tickAfter(0);
        f.tickAfter(980);
        // No tick follows these 20 ms, so the 1.0 s below shows that pause itself counts the time
        // since the last tick.
        f.clock.advance(20);
        f.executor.pause();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Paused);
        QVERIFY(!f.executor.timerActive());
        QCOMPARE(f.executor.elapsedTime(), 1.0);
        f.clock.advance(5000);
        f.executor.resume();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Running);
        QVERIFY(f.executor.timerActive());
        f.tickAfter(20);
        QCOMPARE(f.executor.elapsedTime(), 1.02);
        // Pause and resume in other states do nothing.
        f.executor.stop();
        f.executor.resume();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Idle);
    }

    void seekJumpsToTheRoundedPoint()
    {
        Fixture f;
        const auto arc = defaultArc();
        f.executor.execute(arc);
        f.tickAfter(0);
        f.executor.seek(0.5);
        // The fraction spans the 32 steps between 33 points: 0.5 * 32 = 16.
        QCOMPARE(f.executor.currentIndex(), 16);
        QCOMPARE(f.executor.elapsedTime(), arc->points[16].timeFromStart);
        f.link->takeCommands();
        // Elapsed time is now point 16's own time, so that point is due at once, while 17 is still
        // about 0.178 s away after this tick.
        QCOMPARE(f.tickAfter(20), 1);
        QCOMPARE(f.executor.currentIndex(), 17);
        f.executor.seek(-3);
        // Fractions outside 0..1 are clamped, here to the first point and below to the last, index
        // 32.
        QCOMPARE(f.executor.currentIndex(), 0);
        f.executor.seek(7);
        QCOMPARE(f.executor.currentIndex(), 32);
        // Half rounds away from zero: 0.5 of two points is the second.
        f.executor.stop();
        f.executor.execute(pointsAt({0.0, 1.0}));
        f.executor.seek(0.5);
        QCOMPARE(f.executor.currentIndex(), 1);
    }

    void seekAfterCompletionSendsNothing()
    {
        Fixture f;
        f.executor.execute(pointsAt({0.0, 0.0, 0.0}));
        f.tickAfter(20);
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Completed);
        f.link->takeCommands();
        f.executor.seek(0.0);
        // The index moves but the state does not, and the next tick sends nothing although all
        // three points lie ahead again.
        QCOMPARE(f.executor.currentIndex(), 0);
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Completed);
        f.tickAfter(20);
        QVERIFY(f.link->commands().isEmpty());
    }

    void speedScaleIsClampedAndResetByExecute()
    {
        Fixture f;
        f.executor.setSpeedScale(5);
        QCOMPARE(f.executor.speedScale(), 2.0);
        f.executor.setSpeedScale(0.01);
        QCOMPARE(f.executor.speedScale(), 0.1);
        f.executor.execute(defaultArc());
        QCOMPARE(f.executor.speedScale(), 1.0);
        // A change mid-run counts the time so far at the old speed.
        f.tickAfter(0);
        f.clock.advance(100);
        f.executor.setSpeedScale(2.0);
        // 0.1 s at 1.0 plus 0.1 s at 2.0 gives 0.3; applying the new speed to the whole 0.2 s
        // would give 0.4.
        f.tickAfter(100);
        QCOMPARE(f.executor.elapsedTime(), 0.3);
    }

    void stopSilencesAtOnce()
    {
        Fixture f;
        f.executor.execute(defaultArc());
        f.tickAfter(0);
        f.executor.stop();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Idle);
        QVERIFY(!f.executor.trajectory());
        QVERIFY(!f.executor.timerActive());
        QCOMPARE(f.tickAfter(5000), 0);
        QCOMPARE(f.completions, 0);
    }

    void refusalsChangeNothing()
    {
        Fixture f;
        QVERIFY_THROWS_EXCEPTION(TrajectoryExecutorError, f.executor.execute(pointsAt({})));
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Idle);
        const auto arc = defaultArc();
        f.executor.execute(arc);
        f.tickAfter(0);
        f.tickAfter(500);
        const int index = f.executor.currentIndex();
        try {
            f.executor.execute(pointsAt({0.0}));
            QFAIL("a running executor took a second trajectory");
        } catch (const TrajectoryExecutorError& error) {
            QCOMPARE(error.message(), QStringLiteral("Executor is already running"));
        }
        QCOMPARE(f.executor.trajectory(), arc.get());
        QCOMPARE(f.executor.currentIndex(), index);
        try {
            f.executor.stop();
            f.executor.execute(pointsAt({}));
        } catch (const TrajectoryExecutorError& error) {
            QCOMPARE(error.message(), QStringLiteral("Trajectory is empty"));
        }
    }

    void disposedExecutorSendsNothing()
    {
        Fixture f;
        f.executor.execute(defaultArc());
        f.tickAfter(0);
        f.executor.dispose();
        QVERIFY(!f.executor.timerActive());
        QCOMPARE(f.tickAfter(1000), 0);
        // dispose ends the timer and the sending but leaves the state as it was, so the state
        // alone does not tell whether points still go out.
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Running);
    }

    void nonFinitePointEndsInErrorUnsent()
    {
        Fixture f;
        auto trajectory = std::make_shared<Trajectory>(*pointsAt({0.0, 0.1}));
        trajectory->points[1].pose.x = std::numeric_limits<double>::quiet_NaN();
        f.executor.execute(trajectory);
        f.tickAfter(0);
        // Point 1 is due at 0.1 s, so this tick reaches it. The NaN is refused before anything
        // goes to the link, which therefore still holds one command.
        f.tickAfter(200);
        QCOMPARE(f.link->commands().size(), 1);
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Error);
        QCOMPARE(f.errors.size(), 1);
        QVERIFY(f.errors.first().startsWith(QStringLiteral("Failed to send point: ")));
        QVERIFY(!f.executor.timerActive());
    }

    // The real timer drives the playback too.
    void realTimerPlaysToTheEnd()
    {
        auto link = std::make_shared<RecordingCommunicator>();
        AdaptiveTrajectoryExecutor executor(link);
        bool done = false;
        executor.setOnComplete([&] { done = true; });
        // No manual clock is passed, and QTRY_VERIFY runs the event loop while it waits, so the
        // executor's own timer can fire.
        executor.execute(pointsAt({0.0, 0.05, 0.1}));
        QTRY_VERIFY(done);
        QCOMPARE(link->commands().size(), 3);
    }

    void formatTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "0.0s";
        QTest::newRow("line") << 4.757 << "4.8s";
        QTest::newRow("arc") << 6.338 << "6.3s";
        // Below a minute the text has one decimal, so 59.94 gives 59.9. From 60 on it has whole
        // minutes and seconds without hours: 3725 = 62 * 60 + 5.
        QTest::newRow("under a minute") << 59.94 << "59.9s";
        QTest::newRow("a minute") << 60.0 << "1m 0s";
        QTest::newRow("minute and a quarter") << 75.3 << "1m 15s";
        QTest::newRow("long") << 3725.0 << "62m 5s";
    }
    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(TrajectoryControlsState::formatTime(seconds), expected);
    }

    void controlsFollowTheExecutor()
    {
        Fixture f;
        int stops = 0;
        // The callback just counts, so when the time text falls back to zero after the last stop,
        // the controls themselves have stopped the executor.
        TrajectoryControlsState controls(&f.executor, [&] { ++stops; });
        QVERIFY(!controls.hasTrajectory());
        QCOMPARE(controls.timeText(), QStringLiteral("0.0s / 0.0s"));
        QVERIFY(!controls.stopEnabled());
        controls.stop();
        QCOMPARE(stops, 0);

        f.executor.execute(defaultArc());
        QVERIFY(controls.running());
        QCOMPARE(controls.timeText(), QStringLiteral("0.0s / 6.3s"));
        QCOMPARE(controls.speedText(), QStringLiteral("1.0x"));
        controls.setSpeedScale(1.5);
        QCOMPARE(controls.speedText(), QStringLiteral("1.5x"));
        controls.playPause();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Paused);
        QVERIFY(!controls.running());
        controls.playPause();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Running);
        // Seeks to the last point, which the next tick sends; with it sent, the run completes.
        controls.seek(1.0);
        f.tickAfter(20);
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Completed);
        QCOMPARE(controls.percentText(), QStringLiteral("100%"));
        QCOMPARE(controls.timeText(), QStringLiteral("6.3s / 6.3s"));
        QVERIFY(controls.stopEnabled());
        // The play button does nothing after completion.
        controls.playPause();
        QCOMPARE(f.executor.state(), TrajectoryExecutorState::Completed);
        controls.stop();
        QCOMPARE(stops, 1);
        QCOMPARE(controls.timeText(), QStringLiteral("0.0s / 0.0s"));
        QVERIFY(!controls.stopEnabled());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestTrajectoryExecutor)
#include "test_trajectory_executor.moc"
