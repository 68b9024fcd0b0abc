// The point-cloud scene view with a million points at 1200 x 800 (llvmpipe on the EGL
// surfaceless display; say LP_NUM_THREADS with the figures). Frame rates are wall-clock frames
// a second (llvmpipe draws on its own threads, so the main thread's CPU time says little).
// - Orbit: the camera turns every frame; the goal is 30 frames a second, with the point budget
//   drawing an even part of the cloud while it moves. The CPU per frame (all threads) beside it
//   is steadier than the wall clock on a machine busy with other work.
// - Still camera, ghost arm posed every frame, with every frame drawn whole, the default (the
//   changed rectangle redrawn alone, or the kept picture of the cloud where that rectangle lies
//   over it), and with the kept picture of the cloud alone; the point-layer uploads in steady
//   state (the goal is none).
// - The time from the last pointer event of a drag to the whole cloud drawn, and from the last
//   frame that moved the cloud by a pixel or more on screen (100 ms of that is the wait).
// - The longest stall of the UI thread while a million-point cloud loads (goal: 50 ms at most).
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

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <sys/resource.h>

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

// CPU time of the whole process (llvmpipe's threads included), in milliseconds: on a busy
// machine the wall clock also counts the time the threads waited for a core.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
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

// A settled view of the million-point cloud, the ghost arm shown, at 1200 x 800.
struct SettledCloudView {
    QTemporaryDir dir;
    ProviderScope scope;
    PointCloudSceneViewState view{scope};

    bool open()
    {
        view.setShowArmModel(true);
        view.setScenePath(millionPointCloud(dir, QStringLiteral("scene.ply")));
        view.setLayoutSize(1200, 800);
        if (!waitFor([&] { return view.settled() && view.armModel() && view.lastAppliedSize() == QSize(1200, 800); })) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            view.viewer()->renderNow();  // shader variants and the first upload
        }
        return true;
    }
};

void saveFrame(const QImage& frame, const QString& name)
{
    // To look at: the last frame drawn.
    if (const QString shot = qEnvironmentVariable("BENCH_FRAME_PNG"); !shot.isEmpty()) {
        frame.save(shot.arg(name));
    }
}

// Argument 0 draws every item every frame, 1 is the default (changed rectangle, kept picture
// where the rectangle would be most of the view or lies over the cloud), 2 the kept picture of
// the cloud alone.
void BM_PointCloudViewFrame(benchmark::State& state)
{
    SettledCloudView cloud;
    if (!cloud.open()) {
        state.SkipWithError("view did not settle");
        return;
    }
    scene3d::Viewer& viewer = *cloud.view.viewer();
    scene3d::Renderer& renderer = *viewer.renderer();
    if (state.range(0) == 0) {
        renderer.setKeepAfterVertices(std::numeric_limits<size_t>::max());
    }
    renderer.setPartialFrames(state.range(0) == 1);
    const uint64_t uploadsBefore = renderer.uploadCount();
    const uint64_t keptBefore = renderer.reusedFrames();
    const uint64_t partialBefore = renderer.partialFrames();
    int tick = 0;
    QImage frame;
    QElapsedTimer wall;
    wall.start();
    for (auto _ : state) {
        cloud.scope.get(jointStatesProvider).updateAll(jointWave(tick));
        frame = viewer.renderNow();
        benchmark::DoNotOptimize(frame.constBits());
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    saveFrame(frame, QStringLiteral("still_%1").arg(state.range(0)));
    state.counters["wall_fps"] = double(state.iterations()) / seconds;
    state.counters["frames_from_kept_picture"] = double(renderer.reusedFrames() - keptBefore);
    state.counters["partial_frames"] = double(renderer.partialFrames() - partialBefore);
    state.counters["steady_uploads"] = double(renderer.uploadCount() - uploadsBefore);
    state.counters["points"] = double(cloud.view.sceneLayer()->geometry->vertexCount());
}

// The camera turns a little every frame, as under a dragging pointer.
void BM_PointCloudOrbit(benchmark::State& state)
{
    SettledCloudView cloud;
    if (!cloud.open()) {
        state.SkipWithError("view did not settle");
        return;
    }
    scene3d::Viewer& viewer = *cloud.view.viewer();
    double drawn = 0;
    QImage frame;
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        viewer.pointerRotate(4, 1);
        frame = viewer.renderNow();
        benchmark::DoNotOptimize(frame.constBits());
        drawn += double(cloud.view.sceneLayer()->drawnVertices());
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    saveFrame(frame, QStringLiteral("orbit"));
    state.counters["wall_fps"] = double(state.iterations()) / seconds;
    state.counters["cpu_ms_per_frame"] = (processCpuMs() - cpuBefore) / double(state.iterations());
    state.counters["points_drawn_per_frame"] = drawn / double(state.iterations());
    state.counters["points"] = double(cloud.view.sceneLayer()->geometry->vertexCount());
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A drag of five pointer moves, then from its last pointer event until the whole cloud has been
// drawn (the damping eases the camera out over frames after the pointer stops), frames driven by
// the view's own timers as on screen. Beside it the same from the end of the last frame that
// moved the cloud visibly (a box corner by a pixel or more on screen). Goals: 1 s from the
// pointer, 300 ms from the last visible move.
void BM_PointCloudWholeAfterStop(benchmark::State& state)
{
    SettledCloudView cloud;
    if (!cloud.open()) {
        state.SkipWithError("view did not settle");
        return;
    }
    scene3d::Viewer& viewer = *cloud.view.viewer();
    PointCloudSceneViewBudget& budget = cloud.view.pointBudget();
    viewer.setMounted(true);
    QElapsedTimer clock;
    clock.start();
    qint64 lastVisibleMoveEnd = 0, wholeEnd = 0;
    int frames = 0;
    // Measured here from the camera each frame drew, not the budget's own verdict: how far the
    // cloud's box corners moved on screen, in pixels (by the budget's measure, applied here).
    const scene3d::PerspectiveCamera& camera = viewer.camera();
    const scene3d::Box3 cloudBox = cloud.view.sceneLayer()->geometry->boundingBox();
    Eigen::Vector3d lastPosition = camera.position;
    Eigen::Quaterniond lastOrientation = camera.quaternion();
    QObject::connect(&viewer, &scene3d::Viewer::frameReady, [&] {
        ++frames;
        const double step =
            PointCloudSceneViewBudget::boxStepPixels(cloudBox, lastPosition, lastOrientation, camera, 800).value_or(1e9);
        lastPosition = camera.position;
        lastOrientation = camera.quaternion();
        if (step >= 1) {
            lastVisibleMoveEnd = clock.nsecsElapsed();
        }
        if (!budget.drawingSubset()) {
            wholeEnd = clock.nsecsElapsed();
        }
    });
    std::vector<double> fromPointer, fromVisibleMove, framesAfterPointer;
    for (auto _ : state) {
        qint64 lastPointer = 0;
        for (int i = 0; i < 5; ++i) {
            viewer.pointerRotate(4, 1);
            lastPointer = clock.nsecsElapsed();
            viewer.renderNow();
        }
        const int framesBefore = frames;
        wholeEnd = 0;
        if (!waitFor([&] { return wholeEnd > lastPointer; }, 30000)) {
            state.SkipWithError("the whole cloud was not drawn");
            return;
        }
        fromPointer.push_back(double(wholeEnd - lastPointer) / 1e6);
        fromVisibleMove.push_back(double(wholeEnd - std::max(lastVisibleMoveEnd, lastPointer)) / 1e6);
        framesAfterPointer.push_back(frames - framesBefore);
        state.SetIterationTime(fromPointer.back() / 1000);
        // The ease-out comes to its end before the next drag.
        waitFor([&] { return !budget.cameraSettling() && !viewer.renderPending(); }, 5000);
    }
    state.counters["median_ms"] = medianOf(fromPointer);
    state.counters["worst_ms"] = *std::max_element(fromPointer.begin(), fromPointer.end());
    state.counters["after_visible_move_median_ms"] = medianOf(fromVisibleMove);
    state.counters["after_visible_move_worst_ms"] = *std::max_element(fromVisibleMove.begin(), fromVisibleMove.end());
    state.counters["frames_after_pointer"] = medianOf(framesAfterPointer);
    state.counters["points_drawn"] = double(cloud.view.sceneLayer()->drawnVertices());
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

BENCHMARK(BM_PointCloudOrbit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PointCloudWholeAfterStop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_PointCloudViewFrame)->ArgName("still_mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PointCloudLoadUiStall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
