// The point-cloud scene view with a million points at 1200 x 800 (llvmpipe on the EGL
// surfaceless display; run with LP_NUM_THREADS=8): frame time with the ghost arm posed every
// frame and the point-layer uploads in steady state (the goal is none), drawing everything every
// frame and starting from the kept picture of the cloud, and the longest stall
// of the UI thread while a million-point cloud loads (the goal is 50 ms at most).
#include "joint_wave.h"
#include "providers/robot_provider.h"
#include "widgets/point_cloud_scene_view.h"

#include "scene3d/renderer.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr int kPoints = 1'000'000;

// A coloured cloud over a table-sized patch, written once per run.
QString millionPointCloud(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(QStringLiteral("ply\nformat binary_little_endian 1.0\nelement vertex %1\n"
                              "property float x\nproperty float y\nproperty float z\n"
                              "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n")
                   .arg(kPoints)
                   .toLatin1());
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < kPoints; ++i) {
        out << 0.1f + 0.6f * u(random) << -0.3f + 0.7f * u(random) << 0.05f * u(random);
        out << quint8(100 + 100 * u(random)) << quint8(120) << quint8(200);
    }
    return path;
}

bool waitFor(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer wait;
    wait.start();
    while (!done() && wait.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

void BM_PointCloudViewFrame(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = millionPointCloud(dir, QStringLiteral("scene.ply"));
    ProviderScope scope;
    PointCloudSceneViewState view(scope);
    view.setShowArmModel(true);
    view.setScenePath(path);
    view.setLayoutSize(1200, 800);
    if (!waitFor([&] { return view.settled() && view.armModel() && view.lastAppliedSize() == QSize(1200, 800); })) {
        state.SkipWithError("view did not settle");
        return;
    }
    scene3d::Viewer& viewer = *view.viewer();
    // Argument 0 draws every item every frame (as before the kept picture), 1 is the default.
    if (state.range(0) == 0) {
        viewer.renderer()->setKeepAfterVertices(std::numeric_limits<size_t>::max());
    }
    for (int i = 0; i < 3; ++i) {
        viewer.renderNow();  // shader variants and the first upload
    }
    const uint64_t uploadsBefore = viewer.renderer()->uploadCount();
    int tick = 0;
    QImage frame;
    for (auto _ : state) {
        scope.get(jointStatesProvider).updateAll(jointWave(tick));
        frame = viewer.renderNow();
        benchmark::DoNotOptimize(frame.constBits());
    }
    // To look at: the last frame drawn.
    if (const QString shot = qEnvironmentVariable("BENCH_FRAME_PNG"); !shot.isEmpty()) {
        frame.save(shot.arg(state.range(0)));
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames_from_kept_picture"] = double(viewer.renderer()->reusedFrames());
    state.counters["steady_uploads"] = double(viewer.renderer()->uploadCount() - uploadsBefore);
    state.counters["points"] = double(view.sceneLayer()->geometry->vertexCount());
}

// The longest gap between 1 ms ticks of the UI thread while a content reload reads the cloud.
void BM_PointCloudLoadUiStall(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString a = millionPointCloud(dir, QStringLiteral("a.ply"));
    const QString b = dir.filePath(QStringLiteral("b.ply"));
    QFile::copy(a, b);
    ProviderScope scope;
    PointCloudSceneViewState view(scope);
    view.setShowArmModel(false);
    view.setScenePath(a);
    view.setLayoutSize(1200, 800);
    if (!waitFor([&] { return view.settled(); })) {
        state.SkipWithError("view did not settle");
        return;
    }
    double worstMs = 0;
    bool useB = true;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        double longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        ticker.start();
        const int finished = view.reloadsFinished();
        view.setScenePath(useB ? b : a);
        useB = !useB;
        waitFor([&] { return view.reloadsFinished() > finished && view.settled(); });
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        worstMs = std::max(worstMs, longest);
        state.SetIterationTime(longest / 1000);
    }
    state.counters["worst_stall_ms"] = worstMs;
}

}  // namespace

BENCHMARK(BM_PointCloudViewFrame)->ArgName("kept_picture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PointCloudLoadUiStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
