// Opening a program file of 10,000 blocks that all carry one id, against the same file with
// distinct ids: repeated ids must cost about as much as distinct ones.
#include "models/program_file.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBlocks = 10'000;

// Both variants write ids of 13 characters, since 1741327509123 + 9999 is 1741327519122, so the
// two files have the same length and a difference in time comes from the ids repeating, not from
// more text to parse.
QByteArray programText(bool repeatedIds)
{
    Json blocks = Json::array();
    for (int i = 0; i < kBlocks; ++i) {
        Json params = Block::getDefaultParams(BlockType::moveJoint);
        // Cycles from 0 to 89.75 in steps of 0.25, so block 360 starts again at 0.
        params["position"] = 0.25 * (i % 360);
        const std::string id = repeatedIds ? std::string("1741327509123") : std::to_string(1741327509123LL + i);
        blocks.push_back({{"id", id}, {"type", "moveJoint"}, {"params", params}});
    }
    const Json program = {{"id", "1"},          {"name", "n"},
                          {"author", "Anonymous"}, {"description", nullptr},
                          {"blocks", blocks},     {"createdAt", "2025-03-07T14:05:09.123"},
                          {"updatedAt", "2025-03-07T14:05:09.123"}};
    return QByteArray::fromStdString(program.dump());
}

void openProgram(benchmark::State& state, bool repeatedIds)
{
    QTemporaryDir dir;
    // The inner scope destroys the QFile, which flushes and closes it, before the loop reads the
    // path; without it the tail of the text could still sit in the write buffer.
    const QString path = dir.filePath(QStringLiteral("p.arm"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(programText(repeatedIds)) < 0) {
            state.SkipWithError("cannot write the program file");
            return;
        }
    }
    for (auto _ : state) {
        // Reading, parsing and destroying the Program all fall inside the timed pass.
        const Program program = program_file::read(path);
        benchmark::DoNotOptimize(program.blocks().data());
    }
    // Makes the reported rate blocks per second, not files per second.
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_OpenProgramRepeatedIds(benchmark::State& state)
{
    openProgram(state, true);
}
BENCHMARK(BM_OpenProgramRepeatedIds)->Unit(benchmark::kMillisecond);

void BM_OpenProgramDistinctIds(benchmark::State& state)
{
    openProgram(state, false);
}
BENCHMARK(BM_OpenProgramDistinctIds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
