// Decoding and fanning out one realistic full_arm_state frame (six joints, gripper, pose).
#include "communication/robot_communicator.h"
#include "providers/robot_provider.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {
QString realisticFrame()
{
    Json joints = Json::array();
    for (int id = 1; id <= 6; ++id) {
        Json j = Json::object();
        j["can_id"] = id;
        j["position"] = 0.123456789 * id;
        j["velocity"] = -0.0123456 * id;
        j["torque"] = 0.456789 * id;
        j["enable"] = true;
        j["mode"] = 1;
        joints.push_back(j);
    }
    Json gripper = {{"position", 0.5123}, {"velocity", 0.0}, {"torque", 0.01}, {"enable", true}, {"mode", 1}};
    Json pose = {{"x", 0.2512}, {"y", -0.0123}, {"z", 0.3011}, {"qw", 0.9998}, {"qx", 0.0123}, {"qy", 0.0045}, {"qz", 0.0101}};
    Json state = Json::object();
    state["type"] = "full_arm_state";
    state["timestamp"] = 1700000000123;
    state["joints"] = joints;
    state["gripper"] = gripper;
    state["eef_pose"] = pose;
    QByteArray frame = QByteArray("states_ARM0001") + '\0' + QByteArray::fromStdString(state.dump());
    return QString::fromUtf8(frame);
}

void BM_DecodeAndFanOut(benchmark::State& state)
{
    ProviderScope scope;
    StateFanOut fanOut(scope);
    const QString text = realisticFrame();
    const QString serial = QStringLiteral("ARM0001");
    for (auto _ : state) {
        Json item = WsCommunicator::decodeStateMessage(text, serial);
        fanOut.handle(item);
        benchmark::DoNotOptimize(scope.read(jointStatesProvider));
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndFanOut);

void BM_DecodeOnly(benchmark::State& state)
{
    const QString text = realisticFrame();
    const QString serial = QStringLiteral("ARM0001");
    for (auto _ : state) {
        benchmark::DoNotOptimize(WsCommunicator::decodeStateMessage(text, serial));
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOnly);
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
