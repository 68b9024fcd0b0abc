// Reading a 1,000,000-point binary PLY (float xyz, float normals, uchar rgb) from memory,
// against copying the same bytes with memcpy.
#include "utils/ply_point_cloud_loader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kPoints = 1'000'000;

const QByteArray& cloudBytes()
{
    static const QByteArray bytes = [] {
        QByteArray b("ply\nformat binary_little_endian 1.0\nelement vertex 1000000\n"
                     "property float x\nproperty float y\nproperty float z\n"
                     "property float nx\nproperty float ny\nproperty float nz\n"
                     "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n");
        const qsizetype header = b.size();
        b.resize(header + qsizetype(kPoints) * 27);
        char* p = b.data() + header;
        for (int i = 0; i < kPoints; ++i) {
            const float values[6] = {i * 1e-3f, -i * 2e-3f, 0.5f, 0, 0, 1};
            std::memcpy(p, values, sizeof values);
            p[24] = char(i & 0xff);
            p[25] = char((i >> 8) & 0xff);
            p[26] = char(0x80);
            p += 27;
        }
        return b;
    }();
    return bytes;
}

double memcpySeconds(const QByteArray& bytes, std::vector<char>& target)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), bytes.constData(), size_t(bytes.size()));
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_PlyFromBytes(benchmark::State& state)
{
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    const double copy = memcpySeconds(bytes, target);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto cloud = PlyPointCloudLoader::fromBytes(bytes);
        benchmark::DoNotOptimize(cloud.geometry.positions.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["points_per_s"] = benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
    state.counters["x_memcpy"] = total / double(state.iterations()) / copy;
}
BENCHMARK(BM_PlyFromBytes)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state)
{
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.constData(), size_t(bytes.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

// The goal's figure: the best of several reads against the best of several copies, both
// measured here, one after the other.
void printRatio()
{
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    double read = 1e9;
    double copy = 1e9;
    for (int round = 0; round < 7; ++round) {
        copy = std::min(copy, memcpySeconds(bytes, target));
        const auto start = std::chrono::steady_clock::now();
        auto cloud = PlyPointCloudLoader::fromBytes(bytes);
        benchmark::DoNotOptimize(cloud.geometry.positions.data());
        read = std::min(read, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("PLY read of %d points (%lld bytes): %.2f ms; memcpy of the same bytes: %.2f ms\n", kPoints,
                static_cast<long long>(bytes.size()), read * 1e3, copy * 1e3);
    std::printf("ratio PLY read / memcpy: %.2f (goal <= 2.5)\n", read / copy);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio();
    return 0;
}
