// Reading a 1,000,000-point binary PLY (float xyz, float normals, uchar rgb) from memory,
// against copying the same bytes with memcpy on as many threads as the reader says it uses, and
// both again held to one core.
//
// The copy writes into a target whose pages the process already has; so do the reader's arrays
// in the goal's rows: freed blocks stay with the allocator (set below, so the figure does not
// hang on malloc's own thresholds). A row beside each shows the read on fresh pages from the
// system, which the kernel first clears (24 MB of arrays here).
#include "utils/ply_point_cloud_loader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kPoints = 1'000'000;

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

double memcpySeconds(const QByteArray& bytes, std::vector<char>& target, int threads)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        copyInParts(bytes, target, threads);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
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

void BM_PlyFromBytes(benchmark::State& state)
{
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    const double copy = memcpySeconds(bytes, target, readerThreads());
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
    state.counters["threads"] = readerThreads();
}
BENCHMARK(BM_PlyFromBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The goal's figure: the best of several reads against the best of several copies, both
// measured here, one after the other. With `freshPages` the allocator hands its free pages back
// to the system before each read.
void printRow(const char* label, bool freshPages)
{
    const int threads = readerThreads();
    const QByteArray& bytes = cloudBytes();
    std::vector<char> target(size_t(bytes.size()));
    double read = 1e9;
    double copy = 1e9;
    for (int round = 0; round < 15; ++round) {
        copy = std::min(copy, memcpySeconds(bytes, target, threads));
        if (freshPages) {
            malloc_trim(0);
        }
        const auto start = std::chrono::steady_clock::now();
        auto cloud = PlyPointCloudLoader::fromBytes(bytes);
        benchmark::DoNotOptimize(cloud.geometry.positions.data());
        read = std::min(read, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s%s: PLY read of %d points (%lld bytes) on %d thread(s): %.2f ms; memcpy on %d thread(s): %.2f ms; "
                "ratio %.2f%s\n",
                label, freshPages ? ", fresh pages" : "", kPoints, static_cast<long long>(bytes.size()), threads,
                read * 1e3, threads, copy * 1e3, read / copy, freshPages ? "" : " (goal <= 2.5)");
}

// The goal's figures: the best of several reads against the best of several copies on as many
// threads, both measured here, one after the other; then both held to one core.
void printRatio()
{
    printRow("cores allowed", false);
    printRow("cores allowed", true);
    onOneCore([] {
        printRow("one core", false);
        printRow("one core", true);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // Large blocks from the heap, and free ones kept there until malloc_trim.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio();
    return 0;
}
