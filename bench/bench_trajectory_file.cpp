// Export and import of an hour of teaching (72,000 frames at 20 per second): each should stay
// well under 300 ms, so the page does not stall when a long recording is kept or loaded.
#include "models/taught_trajectory_file.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kFrames = 72'000;

SavedTrajectory hourOfTeaching()
{
    SavedTrajectory trajectory{QStringLiteral("一小时示教"), {}};
    trajectory.points.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        // Seconds at 20 frames per second: the last frame, 71,999, falls at 3599.95 s.
        const double t = i * 0.05;
        // Sines and cosines of different rates give values with long decimal fractions, so number
        // formatting and parsing do realistic work. The second value, for example, swings between
        // 0.3 and 0.9.
        trajectory.points.append({0.8 * std::sin(t * 0.1), 0.6 + 0.3 * std::sin(t * 0.07), 1.8 + 0.3 * std::cos(t * 0.05),
                                  0.5 * std::sin(t * 0.2), 0.3 * std::cos(t * 0.3), 0.1 * std::sin(t)});
    }
    return trajectory;
}

void exportHour(benchmark::State& state)
{
    const SavedTrajectory trajectory = hourOfTeaching();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.json"));
    for (auto _ : state) {
        // Encoding and writing are timed together, and each pass writes to the same path; building
        // the recording stays outside the loop.
        taught_trajectory_file::write(path, taught_trajectory_file::encode(trajectory, QDateTime::currentDateTime()));
    }
}

void importHour(benchmark::State& state)
{
    const SavedTrajectory trajectory = hourOfTeaching();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.json"));
    // Written once before timing, so the loop measures only reading and decoding.
    taught_trajectory_file::write(path, taught_trajectory_file::encode(trajectory, QDateTime::currentDateTime()));
    for (auto _ : state) {
        const SavedTrajectory read = taught_trajectory_file::decode(taught_trajectory_file::read(path), QString());
        benchmark::DoNotOptimize(read.points.size());
        // A wrong frame count marks the run as an error instead of reporting a time for an
        // incomplete import. Only the count is compared, not the values.
        if (read.points.size() != kFrames) {
            state.SkipWithError("lost frames");
        }
    }
}

}  // namespace

BENCHMARK(exportHour)->Unit(benchmark::kMillisecond);
BENCHMARK(importHour)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
