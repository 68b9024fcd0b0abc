// One editor change in a program of 500 blocks, through the block page's state: the block is
// replaced in place and the list model told of its row. The figure to hold: at most 0.5 ms per
// edit, and one dataChanged row ("rows/edit").
#include "providers/core/provider_scope.h"
#include "screens/block_programming_screen.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBlocks = 500;

void BM_EditOneBlockOf500(benchmark::State& state)
{
    ProviderScope scope;
    BlockProgrammingScreenState page(scope);
    constexpr int edited = kBlocks / 2;
    for (int i = 0; i < kBlocks; ++i) {
        page.addBlock(i == edited ? int(BlockType::wait) : i % kBlockTypeCount);
    }
    page.selectBlock(edited);
    qint64 rows = 0;
    QObject::connect(page.blocks(), &QAbstractItemModel::dataChanged,
                     [&rows](const QModelIndex& a, const QModelIndex& b) { rows += b.row() - a.row() + 1; });
    double seconds = 1.0;
    for (auto _ : state) {
        seconds = seconds < 9.0 ? seconds + 0.01 : 1.0;
        page.setWaitSeconds(seconds);
    }
    state.counters["rows/edit"] = double(rows) / double(state.iterations());
}
BENCHMARK(BM_EditOneBlockOf500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
