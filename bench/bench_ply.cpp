// Reading a 1,000,000-point binary PLY from memory (random float xyz, random unit normals,
// random uchar rgb: no order for the reader to lean on), against copying the same bytes with
// memcpy on as many threads as the reader says it uses; then both held to one core. The
// station's allocator setting is in force (large blocks mapped on their own and returned when
// freed), so an array that is not kept comes on fresh pages, which the kernel first clears.
//
// Rows, each the median and the spread (lowest to highest) of 15 rounds, a round being one read
// and one copy measured one after the other:
// - kept arrays (the goal's rows): the read into the arrays of the previous read, as the view
//   reads a reload into the arrays of the layer it replaces;
// - new arrays: the read into arrays of its own, as a first load.
#include "utils/large_allocations.h"
#include "utils/ply_point_cloud_loader.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kPoints = 1'000'000;
constexpr int kRounds = 15;
constexpr double kGoal = 2.0;

// Threads the reader uses for the cloud where it is called from.
int readerThreads()
{
    return PlyPointCloudLoader::readerThreads(kPoints);
}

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
        std::mt19937 random(40);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int i = 0; i < kPoints; ++i) {
            float values[6] = {u(random), u(random), u(random), u(random), u(random), u(random)};
            const float length = std::sqrt(values[3] * values[3] + values[4] * values[4] + values[5] * values[5]);
            for (int k = 3; k < 6; ++k) {
                values[k] = length > 0 ? values[k] / length : 0;
            }
            std::memcpy(p, values, sizeof values);
            for (int k = 24; k < 27; ++k) {
                p[k] = char(random() & 0xff);
            }
            p += 27;
        }
        return b;
    }();
    return bytes;
}

// The bytes copied in `threads` equal parts at once.
void copyInParts(const QByteArray& bytes, std::vector<char>& target, int threads)
{
    const size_t size = size_t(bytes.size());
    const auto part = [&](int i) {
        const size_t from = size * size_t(i) / size_t(threads), to = size * size_t(i + 1) / size_t(threads);
        std::memcpy(target.data() + from, bytes.constData() + from, to - from);
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        helpers.emplace_back(part, i);
    }
    part(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    benchmark::ClobberMemory();
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall-clock and CPU seconds (all threads) of `work`.
struct Times {
    double wall;
    double cpu;
};

template <class Work>
Times timesOf(Work work)
{
    const double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), processCpuSeconds() - cpu};
}

// Runs `work` with this thread, and the threads it starts, held to the first core it may use.
template <class Work>
void onOneCore(Work work)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
    work();
    sched_setaffinity(0, sizeof before, &before);
}

void BM_PlyIntoKeptArrays(benchmark::State& state)
{
    const QByteArray& bytes = cloudBytes();
    KeptPointArrays kept;
    PlyPointCloudLoader::readInto(bytes, kept);
    for (auto _ : state) {
        PlyPointCloudLoader::readInto(bytes, kept);
        benchmark::DoNotOptimize(kept.positions.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["threads"] = readerThreads();
}
BENCHMARK(BM_PlyIntoKeptArrays)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlyIntoNewArrays(benchmark::State& state)
{
    const QByteArray& bytes = cloudBytes();
    for (auto _ : state) {
        auto cloud = PlyPointCloudLoader::fromBytes(bytes);
        benchmark::DoNotOptimize(cloud.geometry.positions.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["threads"] = readerThreads();
}
BENCHMARK(BM_PlyIntoNewArrays)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpySameBytes(benchmark::State& state)
{
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    for (auto _ : state) {
        copyInParts(bytes, target, int(state.range(0)));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_MemcpySameBytes)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printRow(const char* cores, bool keptArrays)
{
    const int threads = readerThreads();
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    KeptPointArrays kept;
    PlyPointCloudLoader::readInto(bytes, kept);
    copyInParts(bytes, target, threads);
    std::vector<double> reads, copies, ratios, cpuRatios;
    for (int round = 0; round < kRounds; ++round) {
        const Times copy = timesOf([&] { copyInParts(bytes, target, threads); });
        const Times read = timesOf([&] {
            if (keptArrays) {
                PlyPointCloudLoader::readInto(bytes, kept);
                benchmark::DoNotOptimize(kept.positions.data());
            } else {
                auto cloud = PlyPointCloudLoader::fromBytes(bytes);
                benchmark::DoNotOptimize(cloud.geometry.positions.data());
            }
        });
        reads.push_back(read.wall * 1e3);
        copies.push_back(copy.wall * 1e3);
        ratios.push_back(read.wall / copy.wall);
        cpuRatios.push_back(read.cpu / copy.cpu);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s, %s arrays: PLY read of %d points (%lld bytes) on %d thread(s): median %.2f ms; memcpy on %d "
                "thread(s): median %.2f ms; ratio median %.2f, spread %.2f-%.2f over %d rounds%s; CPU time ratio median %.2f "
                "(steadier where other work shares the cores)\n",
                cores, keptArrays ? "kept" : "new", kPoints, static_cast<long long>(bytes.size()), threads,
                median(reads), threads, median(copies), median(ratios), *low, *high, kRounds,
                keptArrays ? (median(ratios) <= kGoal ? " (goal <= 2.0: met)" : " (goal <= 2.0: missed)") : "",
                median(cpuRatios));
}

void printRatio()
{
    printRow("cores allowed", true);
    printRow("cores allowed", false);
    onOneCore([] {
        printRow("one core", true);
        printRow("one core", false);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // The station's own setting, made at its start.
    large_allocations::returnToSystemWhenFreed();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio();
    return 0;
}
