// The assembly page with a whole plan over a 500 000-point scene, the live end-effector pose
// arriving at 200 Hz: per pose update, the page's overlay list (eight frames) plus the view's
// comparison key (the goal is 0.2 ms at most), and the point-layer uploads while the frames
// follow the pose (the goal is none). Frames are drawn on the EGL surfaceless display; run with
// LP_NUM_THREADS=2 under the shared bench lock.
#include "providers/robot_provider.h"
#include "screens/assembly_task_screen.h"
#include "support/ply_writer.h"
#include "support/workstation_fixtures.h"

#include "scene3d/renderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr int kPoints = 500'000;
constexpr double kPoseHz = 200;

QString writeScene(const QTemporaryDir& dir)
{
    std::vector<PlyPoint> points(kPoints);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0, 1);
    for (PlyPoint& p : points) {
        p.position = {0.1f + 0.6f * u(random), -0.3f + 0.7f * u(random), 0.05f * u(random)};
    }
    const QString path = dir.filePath(QStringLiteral("scene.ply"));
    return writePlyPointCloud(path, points) ? path : QString();
}

// Every result of a one-click run, the scene file the bench's own.
AssemblyReviewResults wholePlan(const QString& scenePath)
{
    AssemblyReviewResults r;
    r.scanResult = PointCloudScanResult::fromJson(workstationFixture(QStringLiteral("point_cloud_scan")));
    Json reconstruction = workstationFixture(QStringLiteral("point_cloud_reconstruct"));
    reconstruction["scenePath"] = scenePath.toStdString();
    r.reconstructionResult = PointCloudReconstructionResult::fromJson(reconstruction);
    Json segmentation = workstationFixture(QStringLiteral("point_cloud_segment"));
    segmentation["sceneSegmentedPath"] = scenePath.toStdString();
    segmentation["clusters"] = Json::array();
    r.segmentationResult = PointCloudSegmentationResult::fromJson(segmentation);
    Json estimate = workstationFixture(QStringLiteral("assembly_estimate"));
    estimate.erase("alignedModelPath");
    estimate.erase("targetClusterPath");
    r.poseEstimate = AssemblyPoseEstimateResult::fromJson(estimate);
    r.planResult = AssemblyProcessPlanResult::fromJson(workstationFixture(QStringLiteral("assembly_plan")));
    return r;
}

Pose poseAt(int tick)
{
    const double t = tick / kPoseHz;
    Pose p;
    p.x = 0.3 + 0.05 * std::sin(t);
    p.y = 0.05 * std::cos(t);
    p.z = 0.15;
    p.qw = std::cos(0.1 * t);
    p.qx = std::sin(0.1 * t);
    return p;
}

// One pose update: the cell change (the page rebuilds and hands over its overlay list) and the
// key the view compares, timed together; then the view applies it and, for every fourth pose, a
// frame is drawn, untimed. Point-layer uploads are counted over the run.
void BM_AssemblyPoseUpdate(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString scene = writeScene(dir);
    ProviderScope scope;
    AssemblyTaskScreenState page(scope, nullptr);
    PointCloudSceneViewState view(scope);
    page.storeReviewResults(wholePlan(scene));
    page.setSceneView(&view);
    view.setShowArmModel(true);
    view.setScenePath(page.scenePath());
    view.setSceneVersionKey(page.sceneVersionKey());
    view.setLayoutSize(1200, 800);
    scope.set(endEffectorPoseProvider, std::optional<Pose>(poseAt(0)));
    const auto settled = [&view] {
        return view.settled() && view.sceneLayer() && view.lastAppliedSize() == QSize(1200, 800);
    };
    if (!QTest::qWaitFor(settled, 60000)) {
        state.SkipWithError("view did not settle");
        return;
    }
    scene3d::Viewer& viewer = *view.viewer();
    for (int i = 0; i < 3; ++i) {
        viewer.renderNow();
    }
    const auto pointLayerVersion = [&view] {
        return view.sceneLayer() ? view.sceneLayer()->geometry->version() : 0;
    };
    const auto versionBefore = pointLayerVersion();
    const void* layerBefore = view.sceneLayer();
    const int generationBefore = view.generation();
    const uint64_t uploadsBefore = viewer.renderer()->uploadCount();
    int tick = 0;
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        scope.set(endEffectorPoseProvider, std::optional<Pose>(poseAt(++tick)));
        const std::optional<QString> key = PointCloudSceneViewState::overlayFramesKey(view.effectiveOverlayFrames());
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(key);
        state.SetIterationTime(ms / 1000);
        worstMs = std::max(worstMs, ms);
        QCoreApplication::processEvents();
        // A 60 Hz display draws about every fourth pose.
        if (tick % 4 == 0) {
            QImage frame = viewer.renderNow();
            benchmark::DoNotOptimize(frame.constBits());
        }
    }
    const bool pointLayerKept = view.sceneLayer() == layerBefore && pointLayerVersion() == versionBefore
                                && view.generation() == generationBefore;
    state.counters["overlays"] = double(page.overlays().size());
    state.counters["points"] = double(view.sceneLayer()->geometry->vertexCount());
    state.counters["worst_ms"] = worstMs;
    state.counters["point_layer_uploads"] = pointLayerKept ? 0.0 : 1.0;
    state.counters["all_uploads"] = double(viewer.renderer()->uploadCount() - uploadsBefore);
}

}  // namespace

BENCHMARK(BM_AssemblyPoseUpdate)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(400);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
