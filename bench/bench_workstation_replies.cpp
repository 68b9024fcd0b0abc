// Reading a plan reply of about 1 MB with 200 alternative candidates (each read in full, as the
// rules ask, though none is kept): the goal is at most 10 ms from the bytes to the models. The
// reply is measured from parsed JSON (the reading rules alone), from its bytes the general way
// (JSON tree, then the rules) and from its bytes the way the clients take it (simdjson's DOM
// straight into the models, the general way only for what that declines).
#include "models/workstation_assembly.h"
#include "models/workstation_fast_read.h"
#include "models/workstation_print_bed.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kAlternatives = 200;

Json pose(double x, double y, double z)
{
    return Json{{"matrix", Json::array({Json::array({1.0, 0.0, 0.0, x}), Json::array({0.0, -1.0, 0.0, y}),
                                        Json::array({0.0, 0.0, -1.0, z}), Json::array({0.0, 0.0, 0.0, 1.0})})},
                {"translationXyz", Json::array({x, y, z})}};
}

Json candidate(int i)
{
    const double x = 0.2 + 0.001 * i;
    Json c = {{"graspFrameId", "frame_" + std::to_string(i)},
              {"graspFrameLabel", "模板 " + std::to_string(i)},
              {"symmetryDeg", 0.0},
              {"accepted", i % 3 != 0},
              {"rejectReasons", Json::array({"collision_with_fixture_at_preplace", "ik_residual_above_threshold"})},
              {"score", 1.0 / (1 + i)},
              {"ikReachable", true},
              {"ikError", 0.00042},
              {"gripperWidthMm", 48.5}};
    for (const char* key : {"graspPose", "graspPointPose", "pregraspPose", "liftPose", "preplacePose", "placePose",
                            "insertionPose", "retreatPose", "initialLiftPose", "clearPrinterPose", "outfeedPreplacePose",
                            "outfeedPlacePose"}) {
        c[key] = pose(x, -0.05, 0.1 + 0.0001 * i);
    }
    // Diagnostics the service attaches; the models read past them.
    Json trace = Json::array();
    for (int k = 0; k < 45; ++k) {
        trace.push_back({{"step", k}, {"cost", 0.125 * k}, {"note", "collision check near fixture edge"}});
    }
    c["debugTrace"] = trace;
    return c;
}

std::string planReply(bool printBed)
{
    Json alternatives = Json::array();
    for (int i = 0; i < kAlternatives; ++i) {
        alternatives.push_back(candidate(i));
    }
    const Json part = {{"partId", "bracket_a"}, {"collisionPaddingMm", 4.0}};
    Json reply = {{"alternativePlans", alternatives}, {"sessionId", "session-1"}, {"selectedPlan", candidate(0)},
                  {"rejectSummary", {{"ik", 12}, {"collision", 40}}}, {"part", part}};
    if (printBed) {
        reply["recipe"] = {{"recipeId", "r"}, {"bedClearanceMm", 2.5}};
    } else {
        reply["process"] = {{"pregraspDistanceMm", 60}, {"liftDistanceMm", 80}, {"preplaceDistanceMm", 60},
                            {"insertionDistanceMm", 15}, {"placeRetreatDistanceMm", 50}};
    }
    return reply.dump();
}

void readAssemblyPlan(benchmark::State& state)
{
    const std::string text = planReply(false);
    const Json json = Json::parse(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(AssemblyProcessPlanResult::fromJson(json));
    }
    state.counters["reply_bytes"] = double(text.size());
}

// Parsing included: what the client does with the bytes of one reply.
template <class Reply>
void parseAndReadPlan(benchmark::State& state, bool printBed)
{
    const std::string text = planReply(printBed);
    for (auto _ : state) {
        const auto json = json_read::parse(text);
        benchmark::DoNotOptimize(Reply::fromJson(*json));
    }
    state.counters["reply_bytes"] = double(text.size());
}

void parseAndReadAssemblyPlan(benchmark::State& state)
{
    parseAndReadPlan<AssemblyProcessPlanResult>(state, false);
}

void parseAndReadPrintBedPlan(benchmark::State& state)
{
    parseAndReadPlan<PrintBedPickupPlanResult>(state, true);
}

template <class Reply>
void fastReadPlan(benchmark::State& state, bool printBed, std::optional<Reply> (*read)(std::string_view))
{
    const std::string text = planReply(printBed);
    if (!read(text)) {
        state.SkipWithError("the fast reader declined the reply");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(text));
    }
    state.counters["reply_bytes"] = double(text.size());
}

void fastReadAssemblyPlan(benchmark::State& state)
{
    fastReadPlan<AssemblyProcessPlanResult>(state, false, &workstation_fast_read::assemblyPlan);
}

void fastReadPrintBedPlan(benchmark::State& state)
{
    fastReadPlan<PrintBedPickupPlanResult>(state, true, &workstation_fast_read::printBedPlan);
}

}  // namespace

BENCHMARK(readAssemblyPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(parseAndReadAssemblyPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(parseAndReadPrintBedPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(fastReadAssemblyPlan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fastReadPrintBedPlan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
