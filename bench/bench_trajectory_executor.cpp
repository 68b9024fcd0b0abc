// The trajectory executor: the default arc played once on the real 20 ms timer (first to last
// command, to compare with its 6.338 s), and the cost of one tick.
#include "bench_link.h"
#include "services/trajectory_executor.h"
#include "trajectory/circle_generator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

// Notes when each command was handed over.
struct CommandTimes {
    // Must be started before the first command arrives, since each entry in times is this clock's
    // elapsed nanoseconds.
    QElapsedTimer clock;
    std::vector<qint64> times;
    // The callback captures this, so the object must stay in place and outlive the link; both
    // benchmarks declare it before the executor, which is therefore destroyed first.
    std::shared_ptr<BenchLink> link() { return std::make_shared<BenchLink>([this](const Json&) { times.push_back(clock.nsecsElapsed()); }); }
};

std::shared_ptr<const Trajectory> defaultArc()
{
    CircleGeneratorConfig config;
    config.center = {0.35, 0.0, 0.25};
    config.radius = 0.04;
    config.startAngle = 0;
    // 270 degrees in radians, about 4.712, which at radius 0.04 gives a path of about 0.188.
    config.endAngle = 270 * 3.14159 / 180;
    return std::make_shared<const Trajectory>(CircleGenerator(config).generate({0.3, 0.6, 0.8, 1.6}));
}

void BM_DefaultArcOnRealTimer(benchmark::State& state)
{
    const auto arc = defaultArc();
    for (auto _ : state) {
        CommandTimes sent;
        sent.clock.start();
        AdaptiveTrajectoryExecutor executor(sent.link());
        QEventLoop loop;
        // Set before execute so that completion finds its handler. The timer needs a running event
        // loop, so exec blocks here until the handler quits it.
        executor.setOnComplete([&] { loop.quit(); });
        executor.execute(arc);
        loop.exec();
        // Needs at least one command, as front and back of an empty vector are undefined.
        const double seconds = double(sent.times.back() - sent.times.front()) / 1e9;
        state.counters["first_to_last_s"] = seconds;
        // Positive when playback ran long: 6.358 s against a planned 6.338 s gives 20 ms. Each
        // pass overwrites the counters, so the last of the three is reported.
        state.counters["error_ms"] = (seconds - arc->totalDuration()) * 1000.0;
        state.counters["commands"] = double(sent.times.size());
    }
}
// Wall time is used because the thread mostly waits between ticks, which CPU time would not show.
BENCHMARK(BM_DefaultArcOnRealTimer)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// One tick that sends one point, on a long trajectory.
void BM_Tick(benchmark::State& state)
{
    auto trajectory = std::make_shared<Trajectory>();
    for (int i = 0; i < 100000; ++i) {
        TrajectoryPoint point;
        point.pose = {0.3, 0.001 * (i % 100), 0.2, 0, 1, 0, 0};
        // Points lie 0.02 s apart, matching the 20 ms the clock advances per pass, so each tick
        // has one new point due.
        point.timeFromStart = 0.02 * i;
        trajectory->points.push_back(point);
    }
    CommandTimes sent;
    sent.clock.start();
    ManualMonotonicClock clock;
    AdaptiveTrajectoryExecutor executor(sent.link(), clock);
    executor.execute(trajectory);
    // Takes the tick at time zero outside the measurement.
    executor.onTimerTick();
    for (auto _ : state) {
        clock.advance(20);
        executor.onTimerTick();
        // When the trajectory runs out, it is restarted with timing paused, so the restart does
        // not count towards the tick cost.
        if (executor.state() != TrajectoryExecutorState::Running) {
            state.PauseTiming();
            executor.stop();
            executor.execute(trajectory);
            executor.onTimerTick();
            sent.times.clear();
            state.ResumeTiming();
        }
        // Bounds the memory of a long run; clear keeps the capacity, so later passes refill it
        // without reallocating.
        if (sent.times.size() > 10000) {
            sent.times.clear();
        }
    }
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
