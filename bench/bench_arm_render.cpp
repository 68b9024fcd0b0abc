// Frame time of the arm view at 1200 x 800 while the arm moves: per-frame step, render and
// read-back, as the view draws (only where the arm moved), drawn whole every time because the
// camera turns as well (an orbit: cleared and read back only where the arm is and was), and with 4x
// multisampling (llvmpipe on the EGL surfaceless display), beside an empty frame of the same size
// (clearing and reading back alone); and how many frames a shown but idle view renders a second
// (the goal is none).
#include "providers/device_config_provider.h"
#include "joint_wave.h"
#include "providers/robot_provider.h"
#include "screens/arm_3d_view.h"

#include "scene3d/renderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void processEventsFor(int ms)
{
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// An arm view with a gripper configured, set up at 1200 x 800.
bool gripperViewReady(ProviderScope& scope, Arm3DViewState& view)
{
    DeviceConfig config;
    config.gripperEnabled = true;
    config.gripperModel = GripperModel::standardParallel;
    scope.set(deviceConfigProvider, config);
    view.setLayoutSize(1200, 800);
    QElapsedTimer wait;
    wait.start();
    while (view.phase() != QLatin1String("ready") && wait.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return view.phase() == QLatin1String("ready");
}

// Frames while the arm moves: drawn as the view draws them (only where the arm moved), or whole
// because the camera also turns a little every frame (as while the operator orbits).
void renderArmView(benchmark::State& state, int samples, bool orbit = false)
{
    ProviderScope scope;
    Arm3DViewState view({}, scope);
    if (!gripperViewReady(scope, view)) {
        state.SkipWithError("arm view did not get ready");
        return;
    }
    scene3d::Renderer renderer(samples);
    renderer.setSize(1200, 800);
    view.viewer()->camera().aspect = 1.5;
    view.viewer()->camera().updateProjectionMatrix();
    // First frames compile llvmpipe's shader variants; they are not what a running view pays.
    for (int i = 0; i < 3; ++i) {
        renderer.render(view.viewer()->scene(), view.viewer()->camera(), view.viewer()->background);
    }
    const uint64_t partialBefore = renderer.partialFrames();
    const uint64_t unchangedBefore = renderer.unchangedFrames();
    int tick = 0;
    for (auto _ : state) {
        scope.get(jointStatesProvider).updateAll(jointWave(tick));
        if (orbit && view.viewer()->controls()) {
            // A little every frame, back and forth every 120 frames (the wave steps `tick` by 6).
            view.viewer()->controls()->rotate((tick / 720) % 2 ? -2.0 : 2.0, 0, 800);
            view.viewer()->controls()->update();
        }
        view.frameStep();
        QImage frame = renderer.render(view.viewer()->scene(), view.viewer()->camera(), view.viewer()->background);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["samples"] = renderer.samples();
    // Frames of the measured loop only, not of the first ones above.
    const uint64_t partial = renderer.partialFrames() - partialBefore;
    state.counters["partial"] = double(partial);
    state.counters["whole"] = double(state.iterations() - partial - (renderer.unchangedFrames() - unchangedBefore));
}

// The same target with nothing in the scene: what clearing and reading back cost alone.
void BM_EmptyFrame(benchmark::State& state)
{
    scene3d::Renderer renderer(int(state.range(0)));
    renderer.setPartialFrames(false);  // nothing changes: it would draw nothing at all
    renderer.setSize(1200, 800);
    auto scene = scene3d::makeGroup(QStringLiteral("scene"));
    scene3d::PerspectiveCamera camera;
    for (auto _ : state) {
        QImage frame = renderer.render(*scene, camera, Eigen::Vector3f(0.1f, 0.2f, 0.3f));
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_ArmViewFrame(benchmark::State& state)
{
    renderArmView(state, 0);
}
void BM_ArmViewFrameWhole(benchmark::State& state)
{
    renderArmView(state, 0, true);
}
void BM_ArmViewFrameMsaa4(benchmark::State& state)
{
    renderArmView(state, 4);
}

// A shown view whose live values do not change, the gripper configured: frames rendered per
// second of wall time once the first frames have settled.
void BM_ArmViewIdleGripper(benchmark::State& state)
{
    ProviderScope scope;
    Arm3DViewState view({}, scope);
    if (!gripperViewReady(scope, view)) {
        state.SkipWithError("arm view did not get ready");
        return;
    }
    MotorState gripper;
    gripper.position = 1.0;
    scope.set(gripperStateProvider, std::optional<MotorState>(gripper));
    view.viewer()->setMounted(true);
    processEventsFor(500);
    const int before = view.viewer()->framesRendered();
    for (auto _ : state) {
        processEventsFor(250);
    }
    state.counters["idle_fps"] =
        benchmark::Counter(view.viewer()->framesRendered() - before, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ArmViewIdleGripper)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_EmptyFrame)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArmViewFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArmViewFrameWhole)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArmViewFrameMsaa4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
