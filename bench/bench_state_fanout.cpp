// Decoding and fanning out realistic full_arm_state frames (six joints, gripper, pose) on one
// core, against bare parses of the same texts measured in the same run: an nlohmann DOM parse,
// an nlohmann SAX parse with a no-op handler and a simdjson on-demand walk. Every call takes the
// next of a ring of frames of a moving arm, so every call changes the cells, and a watcher on the
// joint cell is notified each time, as the joint page is. All rates are by the wall clock.
#include "communication/arm_state_frame.h"
#include "communication/robot_communicator.h"
#include "providers/robot_provider.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {
QByteArray realisticFrame(int tick = 0)
{
    Json joints = Json::array();
    for (int id = 1; id <= 6; ++id) {
        Json j = Json::object();
        j["can_id"] = id;
        j["position"] = 0.123456789 * id + 0.001 * tick;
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
    return QByteArray("states_ARM0001") + '\0' + QByteArray::fromStdString(state.dump());
}

const QString kSerial = QStringLiteral("ARM0001");

// Consecutive frames differ; the ring is long enough that no two neighbours repeat.
const QList<QByteArray>& movingFrames()
{
    static const QList<QByteArray> frames = [] {
        QList<QByteArray> out;
        for (int tick = 0; tick < 256; ++tick) {
            out.append(realisticFrame(tick));
        }
        return out;
    }();
    return frames;
}

// Counts the joint cell's notifications, as a page watching it would be told.
struct JointWatcher {
    QObject context;
    int notified = 0;
    CellSubscription subscription;
    explicit JointWatcher(ProviderScope& scope)
        : subscription(scope.listen(jointStatesProvider, &context, [this] { ++notified; }))
    {
    }
};

std::string_view payloadOf(const QByteArray& frame)
{
    const qsizetype zero = frame.indexOf('\0');
    return std::string_view(frame.constData() + zero + 1, size_t(frame.size() - zero - 1));
}

// The link's general way: strict UTF-8 text, JSON tree, fan-out.
struct GeneralPath {
    ProviderScope scope;
    StateFanOut fanOut{scope};
    JointWatcher watcher{scope};
    void operator()(const QByteArray& frame)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(frame);
        fanOut.handle(WsCommunicator::decodeStateMessage(text, kSerial));
    }
};

// The fast way: bytes checked and read straight into a frame, then fanned out.
struct FastPath {
    ProviderScope scope;
    StateFanOut fanOut{scope};
    JointWatcher watcher{scope};
    ArmStateFrameDecoder decoder{kSerial};
    ArmStateFrame frame;
    void operator()(const QByteArray& frame)
    {
        if (isValidUtf8(frame) && decoder.decode(frame, this->frame)) {
            fanOut.handle(this->frame);
        }
    }
};

struct NoOpSax : nlohmann::json_sax<Json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Touches every value, as a parse that builds nothing still has to.
size_t walk(simdjson::ondemand::value value)
{
    switch (value.type().value_unsafe()) {
    case simdjson::ondemand::json_type::object: {
        size_t n = 0;
        for (auto field : value.get_object().value_unsafe()) {
            n += walk(field.value().value_unsafe());
        }
        return n + 1;
    }
    case simdjson::ondemand::json_type::array: {
        size_t n = 0;
        for (auto element : value.get_array().value_unsafe()) {
            n += walk(element.value_unsafe());
        }
        return n + 1;
    }
    case simdjson::ondemand::json_type::number:
        return size_t(value.get_double().value_unsafe() != 0) + 1;
    default:
        return 1;
    }
}

struct SimdjsonWalk {
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded;
    explicit SimdjsonWalk(std::string_view payload) : padded(payload) {}
    size_t operator()()
    {
        auto document = parser.iterate(padded).value_unsafe();
        return walk(document.get_value().value_unsafe());
    }
};

template <class Path>
void runPath(benchmark::State& state)
{
    Path path;
    const QList<QByteArray>& frames = movingFrames();
    qsizetype next = 0;
    for (auto _ : state) {
        path(frames[next]);
        next = (next + 1) % frames.size();
    }
    // With UseRealTime the rate is by the wall clock, as the goal line's.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["notified/frame"] = double(path.watcher.notified) / double(state.iterations());
}

void BM_FastPath(benchmark::State& state)
{
    runPath<FastPath>(state);
}
BENCHMARK(BM_FastPath)->UseRealTime();

void BM_GeneralPath(benchmark::State& state)
{
    runPath<GeneralPath>(state);
}
BENCHMARK(BM_GeneralPath)->UseRealTime();

// Frames per second of `work` over several rounds of about 0.2 s: the best round, and the mean
// (all frames over all the time), which also counts the rounds another process slowed down.
struct Rate {
    double best = 0;
    double mean = 0;
};

Rate rate(const std::function<void()>& work)
{
    Rate result;
    long total = 0;
    double totalElapsed = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        long n = 0;
        double elapsed = 0;
        do {
            for (int i = 0; i < 200; ++i) {
                work();
            }
            n += 200;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 0.2);
        result.best = std::max(result.best, double(n) / elapsed);
        total += n;
        totalElapsed += elapsed;
    }
    result.mean = double(total) / totalElapsed;
    return result;
}

void printRate(const char* label, Rate r)
{
    std::printf("%-33s %10.0f frames/s mean, %10.0f best\n", label, r.mean, r.best);
}

void printRatios()
{
    const QList<QByteArray>& frames = movingFrames();
    const QByteArray& frame = frames.first();
    const std::string_view payload = payloadOf(frame);
    FastPath fast;
    GeneralPath general;
    SimdjsonWalk simd(payload);
    size_t sink = 0;
    qsizetype fastNext = 0, generalNext = 0;
    long fastCalls = 0;
    const Rate fastRate = rate([&] {
        ++fastCalls;
        fast(frames[fastNext]);
        fastNext = (fastNext + 1) % frames.size();
    });
    const Rate generalRate = rate([&] {
        general(frames[generalNext]);
        generalNext = (generalNext + 1) % frames.size();
    });
    const Rate domRate = rate([&] { sink += Json::parse(payload.begin(), payload.end()).size(); });
    const Rate saxRate = rate([&] {
        NoOpSax sax;
        sink += Json::sax_parse(payload.begin(), payload.end(), &sax);
    });
    const Rate simdRate = rate([&] { sink += simd(); });
    std::printf("frame: %zu bytes of JSON; simdjson kernel: %s (on demand: %s)\n", payload.size(),
                simdjson::get_active_implementation()->name().c_str(), simdjson::builtin_implementation()->name().c_str());
    printRate("fast path (decode + fan-out):", fastRate);
    printRate("general path (decode + fan-out):", generalRate);
    printRate("nlohmann DOM parse only:", domRate);
    printRate("nlohmann SAX no-op parse only:", saxRate);
    printRate("simdjson on-demand walk only:", simdRate);
    std::printf("ratio fast path / nlohmann DOM parse: %.2f mean, %.2f best (general path: %.2f mean, %.2f best)\n",
                fastRate.mean / domRate.mean, fastRate.best / domRate.best, generalRate.mean / domRate.mean,
                generalRate.best / domRate.best);
    std::printf("ratio fast path / simdjson on-demand walk: %.2f mean, %.2f best\n", fastRate.mean / simdRate.mean,
                fastRate.best / simdRate.best);
    std::printf("joint watcher notified on %ld of %ld fast-path frames\n", long(fast.watcher.notified), fastCalls);
    // Judged on the mean: the best round alone would hide a slow run.
    std::printf("goal: fast path >= 500000 frames/s (wall clock, mean of the rounds): %s\n",
                fastRate.mean >= 500000 ? "met" : "not met");
    benchmark::DoNotOptimize(sink);
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
