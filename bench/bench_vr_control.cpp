// One headset sample end to end: decode the MessagePack frame, run the control step while
// following with the grip held, and write the set_tf JSON the link would send.
#include "bench_link.h"
#include "communication/msgpack_float64.h"
#include "communication/vr_codec.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "services/vr_teleop_control.h"
#include "utils/json_write.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include <atomic>
#include <cstddef>

// Every heap allocation of the process, Qt's included, counted through glibc's own entry point
// (not under AddressSanitizer, which brings its own allocator).
namespace {
std::atomic<long> allocations{0};
}  // namespace
#ifndef __SANITIZE_ADDRESS__
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
#endif

namespace {

QByteArray handFrame(qint64 seq, double x)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> p(buffer);
    p.pack_map(3);
    p.pack(std::string("seq"));
    p.pack_int64(seq);
    p.pack(std::string("ts"));
    packFloat64(buffer, 1.0);
    p.pack(std::string("righthand"));
    p.pack_map(10);
    for (const auto& [key, value] : {std::pair{"PosX", x}, {"PosY", 0.01}, {"PosZ", 1.0}, {"RotW", 1.0}, {"RotX", 0.0},
                                     {"RotY", 0.0}, {"RotZ", 0.0}, {"TriggerAxis", 0.3}, {"GripAxis", 1.0}}) {
        p.pack(std::string(key));
        packFloat64(buffer, value);
    }
    p.pack(std::string("Buttons"));
    p.pack_uint64(0);
    return QByteArray(buffer.data(), qsizetype(buffer.size()));
}

void BM_VrSampleToSetTf(benchmark::State& state)
{
    ProviderScope scope;
    // Every command is written as the link would write it.
    size_t bytes = 0;
    auto link = std::make_shared<BenchLink>([&bytes](const Json& command) {
        bytes += json_write::compact(command).value_or("").size();
    });
    scope.set(communicatorProvider, RobotCommunicatorPtr(link));
    JointStates joints;
    for (int j = 1; j <= 6; ++j) {
        joints.insert(j, MotorState{0.1 * j, 0, 0, 0});
    }
    scope.get(jointStatesProvider).updateAll(joints);
    scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.3, 0, 0.2, 0, 1, 0, 0}));
    scope.set(vrGlobalEnabledProvider, true);
    scope.set(vrIsFollowingProvider(QStringLiteral("right")), true);
    VrTeleopControl control(scope, {}, Clock::system());
    std::vector<QByteArray> frames;
    for (int i = 0; i < 1024; ++i) {
        frames.push_back(handFrame(i + 1, 0.001 * i));
    }
    qint64 lastSeq = -1;
    size_t i = 0;
    VrIncomingFrame frame;  // decoded into again, as the link server does
    long allocationsBefore = allocations.load();
    long samples = 0;
    for (auto _ : state) {
        if (i == frames.size()) {
            state.PauseTiming();
            i = 0;
            lastSeq = -1;
            state.ResumeTiming();
        }
        if (samples == 16) {
            allocationsBefore = allocations.load();  // after the first samples set everything up
        }
        vr_codec::decodeBinary(frames[i++], lastSeq, frame);
        for (const VrHandSample& sample : frame.hands) {
            control.handleIncomingData(sample);
        }
        ++samples;
    }
    state.counters["allocations_per_sample"] =
        samples > 16 ? double(allocations.load() - allocationsBefore) / double(samples - 16) : 0.0;
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_VrSampleToSetTf);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
