// The state frames read straight into ArmStateFrame must change the live cells exactly as the
// general reader (text, JSON tree, StateFanOut::handle) does: the same updates in the same
// order, the same errors, on the fuzz corpus and on hand-made frames around every rule the fast
// path has to keep.
#include "communication/arm_state_frame.h"
#include "communication/robot_communicator.h"
#include "providers/robot_provider.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

// Heap allocations counted while `countingAllocations` is set.
namespace {
// Set only around the measured frames, so that building the scope, the connections and the test
// data is not counted. Atomic because allocations can come from any thread.
std::atomic<bool> countingAllocations{false};
std::atomic<int> allocations{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc and new; its hook sees both, Qt's own buffers included.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
namespace {
// Being the initializer of a namespace-scope constant, the call runs during start-up and the hooks
// are in place before the test sets the flag.
const int allocationHook = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, size_t) {
        if (countingAllocations) {
            ++allocations;
        }
    },
    // The sanitizer installs no hooks unless both are given.
    [](const volatile void*) {});
}  // namespace
#else
// Without the sanitizer only new is seen: the containers, not Qt's text buffers.
void* operator new(std::size_t size)
{
    // Nothing in this function may itself use new, or it would call itself; raising an atomic
    // counter takes no memory.
    if (countingAllocations) {
        ++allocations;
    }
    // malloc(0) may return null, which would be taken for a failure below, while new must give a
    // non-null pointer even for size 0. Hence at least one byte.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Replaced together with operator new: the memory came from malloc, so it has to go back through
// free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The compiler may call this sized form when it knows the object's size, so it must release memory
// in the same way.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

namespace {
// Every bit of a double, the sign of zero included (QString::asprintf has no exact "%a").
QString exact(double v)
{
    // The longest finite result, such as -0x1.fffffffffffffp+1023, has 24 characters, so 32 leaves
    // room for the closing zero.
    char text[32];
    std::snprintf(text, sizeof text, "%a", v);
    return QString::fromLatin1(text);
}

// Joints and gripper are logged as text rather than compared with ==, so that 0x0p+0 and -0x0p+0
// count as different and a result off by one bit is seen.
QString describe(const MotorState& m)
{
    return exact(m.position) + ' ' + exact(m.velocity) + ' ' + exact(m.torque) + ' ' + QString::number(m.mode);
}

// One scope with its fan-out and a log of every cell change and every error.
struct Side {
    // Declared before the scope, which is given its address, so that it is destroyed after it.
    ManualClock clock;
    std::unique_ptr<ProviderScope> scope = std::make_unique<ProviderScope>();
    std::unique_ptr<StateFanOut> fanOut;
    QStringList log;

    // The handlers capture this, so a Side must stay at its address. The unique_ptr members rule
    // out copying, and the declared destructor keeps the compiler from adding a move.
    Side()
    {
        // The clock goes in before the fan-out is built and before a cell is read, so that times
        // come from the manual clock from the start.
        scope->setClock(&clock);
        fanOut = std::make_unique<StateFanOut>(*scope);
        ProviderScope& s = *scope;
        QObject::connect(&s.get(jointStatesProvider), &CellBase::changed, [this, &s] {
            QString line = QStringLiteral("joints");
            // The line holds the whole map, not just what changed, so a joint left over from an
            // earlier frame shows up as a difference.
            for (const auto& [id, m] : s.read(jointStatesProvider).asKeyValueRange()) {
                line += QStringLiteral(" %1:").arg(id) + describe(m);
            }
            log << line;
        });
        QObject::connect(&s.get(gripperStateProvider), &CellBase::changed, [this, &s] {
            const auto& g = s.read(gripperStateProvider);
            log << QStringLiteral("gripper ") + (g ? describe(*g) : QStringLiteral("none"));
        });
        QObject::connect(&s.get(endEffectorPoseProvider), &CellBase::changed, [this, &s] {
            const auto& p = s.read(endEffectorPoseProvider);
            // Losing the pose is a change too and gets its own line; without it the two logs could
            // agree although one side had cleared the cell and the other had not.
            if (!p) {
                log << QStringLiteral("pose none");
                return;
            }
            QString line = QStringLiteral("pose");
            for (const double v : {p->x, p->y, p->z, p->qw, p->qx, p->qy, p->qz}) {
                line += ' ' + exact(v);
            }
            log << line;
        });
        // The rate depends on when frames arrive, not on what they hold, so these lines agree only
        // while both sides' clocks move in step.
        QObject::connect(&s.get(stateHzProvider), &CellBase::changed,
                         [this, &s] { log << QStringLiteral("hz %1").arg(s.read(stateHzProvider)); });
    }
    ~Side()
    {
        // The fan-out was built on a reference to the scope, so it goes first. Both are reset by
        // hand because log, declared last, would otherwise be destroyed before them, and a change
        // signalled during teardown would write to a dead list.
        fanOut.reset();
        scope.reset();
    }

    // What the link did before the fast path: strict UTF-8 text, decoded, fanned out.
    void general(const QByteArray& bytes)
    {
        // Stateless makes a sequence cut off at the end of the bytes an error at once, instead of
        // keeping it for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() returns a proxy that converts only when it becomes a QString. With auto here,
        // hasError() below would be asked before any conversion had run.
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            return;
        }
        const Json item = WsCommunicator::decodeStateMessage(text, QStringLiteral("S1"));
        // A throw becomes a log line, placed after the cell changes that came before it, so the
        // two sides must fail at the same point and with the same message.
        try {
            fanOut->handle(item);
        } catch (...) {
            log << QStringLiteral("error ") + guarded_zone::describe(std::current_exception());
        }
    }
};

// Both ways side by side over the same frames; counts the frames the fast path took.
struct Comparison {
    // The two sides have separate scopes, clocks and logs and share only the bytes, so a
    // difference between the logs can come only from how the bytes were read.
    Side reference;
    Side fast;
    ArmStateFrameDecoder decoder{QStringLiteral("S1")};
    // One frame object serves every feed. Values left in it by an earlier frame, or by one refused
    // halfway, would therefore surface as a difference in the logs.
    ArmStateFrame frame;
    int taken = 0;

    bool feed(const QByteArray& bytes)
    {
        // Both clocks advance by the same step before either side reads, so both rate meters see
        // the same arrival times.
        reference.clock.advance(7);
        fast.clock.advance(7);
        reference.general(bytes);
        // The order matters: the decoder gets only bytes that passed the UTF-8 check, just as
        // general() drops a badly encoded frame before parsing it.
        const bool took = isValidUtf8(bytes) && decoder.decode(bytes, frame);
        if (took) {
            ++taken;
            fast.fanOut->handle(frame);
        } else {
            // A refusal is not an error. The frame goes the general way on this side too, so the
            // logs must still agree, and the refused attempt must have left no trace in the cells.
            fast.general(bytes);
        }
        return took;
    }
};

QByteArray stateFrame(const QByteArray& payload, const QByteArray& topic = "states_S1")
{
    return topic + '\0' + payload;
}

// The three reals are exact in binary, so these values bring no rounding into the comparison. %1
// is filled in by a byte replace, not by QString::arg.
const QByteArray kJoint = R"({"can_id":%1,"position":0.25,"velocity":-1.5,"torque":0.125,"enable":true,"mode":1})";

QByteArray joints(std::initializer_list<int> ids)
{
    QByteArrayList list;
    for (int id : ids) {
        // Replaces in a copy, because QByteArray::replace changes the object it is called on and
        // kJoint must keep its %1.
        list << QByteArray(kJoint).replace("%1", QByteArray::number(id));
    }
    return '[' + list.join(',') + ']';
}

const QByteArray kGripper = R"({"position":0.5,"velocity":0.0,"torque":0.01,"enable":true,"mode":1})";
// qw is a bare 1 among reals: a field that holds a real must also accept an integer.
const QByteArray kPose = R"({"x":0.25,"y":-0.0123,"z":0.3,"qw":1,"qx":0.0,"qy":0.0,"qz":0.0})";

// `rest` is pasted directly behind the list, so it has to bring its own leading comma, as in
// ,"gripper":{...}.
QByteArray fullState(const QByteArray& jointList, const QByteArray& rest = {})
{
    return R"({"type":"full_arm_state","timestamp":1700000000123,"joints":)" + jointList + rest + '}';
}

// A frame with one joint whose field `key` holds the raw `value` (or no such field, for an
// unknown key).
QByteArray jointWith(const QByteArray& key, const QByteArray& value)
{
    QByteArrayList fields{R"("can_id":1)", R"("position":0.25)", R"("velocity":-1.5)", R"("torque":0.125)", R"("enable":true)", R"("mode":1)"};
    bool replaced = false;
    for (QByteArray& field : fields) {
        // The closing quote and colon belong to the match, so only a whole key is replaced.
        // "positio" does not match "position": the six usual fields stay and a seventh is added.
        if (field.startsWith('"' + key + "\":")) {
            field = '"' + key + "\":" + value;
            replaced = true;
        }
    }
    if (!replaced) {
        fields << '"' + key + "\":" + value;
    }
    return stateFrame(fullState("[{" + fields.join(',') + "}]"));
}

QList<QByteArray> readCorpus()
{
    QList<QByteArray> inputs;
    QFile packed(QStringLiteral(QUILLMOOR_STATE_CORPUS));
    // A file that cannot be opened adds nothing here; the corpus test notices by asking for more
    // than 1000 inputs.
    if (packed.open(QIODevice::ReadOnly)) {
        const QByteArray all = packed.readAll();
        qsizetype at = 0;
        // Each record is a four-byte length followed by that many bytes. A tail shorter than four
        // bytes ends the loop, and mid() shortens a record that claims more than is left.
        while (at + 4 <= all.size()) {
            // Read as uchar because plain char may be signed: a byte of 0x80 or above would become
            // negative and fill the upper bits of the length.
            const auto* p = reinterpret_cast<const uchar*>(all.constData() + at);
            // Lowest byte first: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300. The cast on the top
            // byte keeps its shift out of int's sign bit.
            const qsizetype length = qsizetype(p[0] | p[1] << 8 | p[2] << 16 | quint32(p[3]) << 24);
            inputs << all.mid(at + 4, length);
            at += 4 + length;
        }
    }
    const QDir seeds(QStringLiteral(QUILLMOOR_STATE_SEEDS));
    // Sorted by name, so that the input number in a failure message points to the same file on
    // each run.
    for (const QString& name : seeds.entryList(QDir::Files, QDir::Name)) {
        QFile file(seeds.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            inputs << file.readAll();
        }
    }
    return inputs;
}
}  // namespace

class TestStateFastPath : public QObject {
    Q_OBJECT

    // The row's frame through both ways: taken by the fast path or not as the row says, and the
    // same cell updates and errors either way.
    static void compareOnRow()
    {
        // QFETCH reads the row of the slot that is running, which lets one helper serve both
        // tables. A failed QCOMPARE returns from this helper, and the calling slot has nothing
        // left to do.
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fast);
        Comparison both;
        // Twice: the second frame changes nothing but the rate meter.
        QCOMPARE(both.feed(bytes), fast);
        both.feed(bytes);
        // After this jump the third feed arrives 2000 + 7 = 2007 after the second, so the rate
        // meter is compared across a long gap as well as a short one.
        both.reference.clock.advance(2000);
        both.fast.clock.advance(2000);
        both.feed(bytes);
        QCOMPARE(both.fast.log, both.reference.log);
    }

private slots:
    // A moving arm at the link's rate: once the first frames are through, reading a frame and
    // fanning it out into the cells takes nothing from the heap (the joint map is reused),
    // though every frame changes the joints, gripper and pose.
    void movingArmAllocatesNothingPerFrame()
    {
        // Both frames are built before counting starts, so that their own buffers are not charged
        // to the reader.
        QList<QByteArray> frames;
        for (int step = 0; step < 2; ++step) {
            // The positions are 0.25 and 0.251. Since the frames alternate, each one differs from
            // the one before it, and no cell can skip its update as unchanged.
            const QByteArray position = QByteArray::number(0.25 + step * 0.001);
            QByteArray arm = joints({1, 2, 3, 4, 5, 6});
            // The replace hits every match, so all six joints move together.
            arm.replace("\"position\":0.25", "\"position\":" + position);
            QByteArray gripper = QByteArray(kGripper).replace("0.5", position);
            QByteArray pose = QByteArray(kPose).replace("\"x\":0.25", "\"x\":" + position);
            frames << stateFrame(fullState(arm, ",\"gripper\":" + gripper + ",\"eef_pose\":" + pose));
        }
        ManualClock clock;
        ProviderScope scope;
        scope.setClock(&clock);
        StateFanOut fanOut(scope);
        int changes = 0;
        for (CellBase* cell : std::initializer_list<CellBase*>{&scope.get(jointStatesProvider), &scope.get(gripperStateProvider),
                                                               &scope.get(endEffectorPoseProvider)}) {
            QObject::connect(cell, &CellBase::changed, [&changes] { ++changes; });
        }
        ArmStateFrameDecoder decoder(QStringLiteral("S1"));
        ArmStateFrame frame;
        int taken = 0;
        const auto feed = [&](int i) {
            clock.advance(1);
            const QByteArray& bytes = frames[i % 2];
            if (isValidUtf8(bytes) && decoder.decode(bytes, frame)) {
                fanOut.handle(frame);
                ++taken;
            }
        };
        // Four warm-up frames show each of the two frames twice, so that containers reach their
        // size and first-use allocations are over before the count.
        for (int i = 0; i < 4; ++i) {
            feed(i);
        }
        // Only changes and allocations start again from zero; taken keeps its 4 from the warm-up.
        changes = 0;
        allocations = 0;
        countingAllocations = true;
        for (int i = 0; i < 200; ++i) {
            feed(i);
        }
        // Cleared before the checks, since the test macros may allocate too.
        countingAllocations = false;
        // 4 + 200 frames, all taken. Without this check, frames refused early could make the
        // allocation count look good.
        QCOMPARE(taken, 204);
        // Three cells, each changed once by each of the 200 frames: 600. More would mean a cell
        // signals twice per frame, fewer that an update was lost.
        QCOMPARE(changes, 3 * 200);
        QCOMPARE(allocations.load(), 0);
    }

    void sameUpdatesAsTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Says which way the frame must go, not whether it is valid: false covers broken frames as
        // well as readable ones that are left to the general reader.
        QTest::addColumn<bool>("fast");

        const QByteArray arm = joints({1, 2, 3, 4, 5, 6});
        QTest::newRow("usual frame") << stateFrame(fullState(arm, ",\"gripper\":" + kGripper + ",\"eef_pose\":" + kPose)) << true;
        QTest::newRow("joint 7 then the gripper field")
            << stateFrame(fullState(joints({1, 7, 2}), ",\"gripper\":" + kGripper)) << true;
        // Here type comes last, so the pose and joints have been read before the reader can know
        // that the frame is of its kind.
        QTest::newRow("keys in another order")
            << stateFrame(R"({"eef_pose":)" + kPose + R"(,"joints":)" + arm + R"(,"type":"full_arm_state"})") << true;
        QTest::newRow("empty joints") << stateFrame(fullState("[]")) << true;
        QTest::newRow("gripper only") << stateFrame(R"({"type":"full_arm_state","gripper":)" + kGripper + '}') << true;
        QTest::newRow("escaped type") << stateFrame(R"({"type":"full\u005farm_state","joints":)" + arm + '}') << false;
        // -0 is written as an integer and -0.0 as a real, and each must come out with the same
        // sign of zero as in the general reader. The velocity is 2^64 - 1, beyond a signed 64-bit
        // integer.
        QTest::newRow("minus zero, huge integer")
            << stateFrame(fullState(R"([{"can_id":1,"position":-0,"velocity":18446744073709551615,"torque":-0.0,"enable":false,"mode":-3}])"))
            << true;
        QTest::newRow("whitespace") << stateFrame(" \t\r\n" + fullState(arm) + " \n") << true;

        // Values of another kind than usual are handed over. Whatever the general reader then
        // does, convert or report an error, is what both logs must show.
        QTest::newRow("position as text")
            << stateFrame(fullState(R"([{"can_id":1,"position":"0.5","velocity":0,"torque":0,"enable":true,"mode":1}])")) << false;
        QTest::newRow("enable as number")
            << stateFrame(fullState(R"([{"can_id":1,"position":0.5,"velocity":0,"torque":0,"enable":1,"mode":1}])")) << false;
        QTest::newRow("mode as real")
            << stateFrame(fullState(R"([{"can_id":1,"position":0.5,"velocity":0,"torque":0,"enable":true,"mode":1.7}])")) << false;
        QTest::newRow("can_id as hex text")
            << stateFrame(fullState(R"([{"can_id":" 0x03","position":0.5,"velocity":0,"torque":0,"enable":true,"mode":1}])")) << false;
        QTest::newRow("missing enable")
            << stateFrame(fullState(R"([{"can_id":1,"position":0.5,"velocity":0,"torque":0,"mode":1}])")) << false;
        // Which of the two positions counts is left to the general reader, so the fast path has to
        // notice the repeat rather than overwrite the first value.
        QTest::newRow("repeated key in a joint")
            << stateFrame(fullState(R"([{"can_id":1,"position":0.5,"position":0.7,"velocity":0,"torque":0,"enable":true,"mode":1}])"))
            << false;
        QTest::newRow("repeated top key") << stateFrame(fullState(arm, ",\"joints\":" + joints({2}))) << false;
        QTest::newRow("eight joints") << stateFrame(fullState(joints({1, 2, 3, 4, 5, 6, 7, 8}))) << false;
        QTest::newRow("repeated id") << stateFrame(fullState(joints({1, 2, 1}))) << false;
        QTest::newRow("two gripper entries") << stateFrame(fullState(joints({7, 1, 7}))) << false;
        QTest::newRow("id 0") << stateFrame(fullState(joints({0, 1}))) << false;
        QTest::newRow("unknown key") << stateFrame(fullState(arm, ",\"name\":\"x\"")) << false;
        QTest::newRow("escaped key")
            << stateFrame(fullState(R"([{"can_id":1,"posi\u0074ion":0.5,"velocity":0,"torque":0,"enable":true,"mode":1}])")) << false;
        QTest::newRow("joints not a list") << stateFrame(fullState("{}")) << false;
        QTest::newRow("joint not an object") << stateFrame(fullState("[1]")) << false;
        QTest::newRow("gripper not an object") << stateFrame(fullState(arm, ",\"gripper\":[]")) << false;
        QTest::newRow("pose with text") << stateFrame(fullState(arm, R"(,"eef_pose":{"x":"0.25","y":0,"z":0,"qw":1,"qx":0,"qy":0,"qz":0})")) << false;
        QTest::newRow("pose missing qz") << stateFrame(fullState(arm, R"(,"eef_pose":{"x":0.25,"y":0,"z":0,"qw":1,"qx":0,"qy":0})")) << false;
        QTest::newRow("pose not an object") << stateFrame(fullState(arm, ",\"eef_pose\":7")) << false;
        QTest::newRow("other type") << stateFrame(R"({"type":"status","eef_pose":)" + kPose + '}') << false;
        QTest::newRow("no type") << stateFrame(R"({"joints":)" + arm + '}') << false;
        QTest::newRow("number out of range") << stateFrame(fullState(arm, ",\"timestamp\":1e400")) << false;
        QTest::newRow("trailing text") << stateFrame(fullState(arm) + "x") << false;
        QTest::newRow("second object") << stateFrame(fullState(arm) + "{}") << false;
        QTest::newRow("trailing comma") << stateFrame(R"({"type":"full_arm_state","joints":[],})") << false;
        QTest::newRow("comma in a list") << stateFrame(fullState("[" + QByteArray(kJoint).replace("%1", "1") + ",]")) << false;
        QTest::newRow("missing comma") << stateFrame(R"({"type":"full_arm_state" "joints":[]})") << false;
        // Cuts off just the closing }]}: every value is complete by then, so a reader that acted
        // before the end of the object would be caught here.
        QTest::newRow("cut short") << stateFrame(fullState(arm).chopped(3)) << false;
        QTest::newRow("NUL after the object") << stateFrame(fullState(arm) + '\0') << false;
        QTest::newRow("other serial") << stateFrame(fullState(arm), "states_S2") << false;
        // This topic is a prefix of the right one, so a comparison over the shorter length would
        // wrongly accept it.
        QTest::newRow("serial prefix") << stateFrame(fullState(arm), "states_S") << false;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + stateFrame(fullState(arm)) << false;
        // C3 opens a two-byte sequence, but 28 cannot continue it. The UTF-8 check stops the frame
        // on both sides, and neither may change a cell.
        QTest::newRow("bad UTF-8 in the payload") << stateFrame(fullState(arm, ",\"x\":\"\xC3\x28\"")) << false;
        QTest::newRow("pong") << QByteArray(R"({"type":"pong","timestamp":5})") << false;
        QTest::newRow("no NUL") << QByteArray("states_S1") << false;
        QTest::newRow("deep nesting") << stateFrame(fullState(arm, ",\"timestamp\":" + QByteArray(100, '[') + QByteArray(100, ']')))
                                      << false;
    }

    void sameUpdatesAsTheGeneralReader() { compareOnRow(); }

    // The JSON grammar where a reader written by hand goes wrong: numbers at their edges,
    // whitespace kinds, bytes inside strings, keys close to real ones, deep nesting.
    void sameUpdatesOnGrammarEdges_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fast");

        // Each entry puts one raw value, or one foreign key, into an otherwise usual joint, so the
        // outcome depends on that entry alone.
        struct Edge {
            const char* name;
            QByteArray key;
            QByteArray value;
            bool fast;
        };
        // Some values with their reasons: 9007199254740993 is 2^53 + 1, midway between two
        // doubles, and goes to the even ...992. "0.", 400 zeros and 1e400 make 0.1, though the
        // digits alone would underflow. 1.8e308 lies just past the largest double. mode must fit
        // an int, so -2147483648 passes and 2147483648 does not. The key with \x01 is split in two
        // literals because "de" would be read as more hex digits.
        const Edge edges[] = {
            {"1.", "position", "1.", false},
            {".5", "position", ".5", false},
            {"01", "position", "01", false},
            {"-01", "position", "-01", false},
            {"lone minus", "position", "-", false},
            {"plus sign", "position", "+1", false},
            {"1e", "position", "1e", false},
            {"1e+", "position", "1e+", false},
            {"1.e5", "position", "1.e5", false},
            {"1e400", "position", "1e400", false},
            {"-1e400", "position", "-1e400", false},
            {"past the largest double", "position", "1.8e308", false},
            {"underflow to zero", "position", "1e-400", false},
            {"NaN", "position", "NaN", false},
            {"Infinity", "position", "-Infinity", false},
            {"hex", "position", "0x10", false},
            {"-0", "position", "-0", true},
            {"-0.0", "position", "-0.0", true},
            {"-0e0", "position", "-0e0", true},
            {"0", "position", "0", true},
            {"1E+2", "position", "1E+2", true},
            {"1e-2", "position", "1e-2", true},
            {"2^64", "position", "18446744073709551616", true},
            {"below the smallest int64", "position", "-9223372036854775809", true},
            {"thirty digits", "position", "123456789012345678901234567890", true},
            {"1e308", "position", "1e308", true},
            {"largest double", "position", "1.7976931348623157e308", true},
            {"smallest subnormal", "position", "4.9e-324", true},
            {"subnormal", "position", "2.2250738585072011e-308", true},
            {"halfway between doubles", "position", "9007199254740993", true},
            {"long fraction", "position", "0." + QByteArray(400, '0') + "1e400", true},
            {"mode -0", "mode", "-0", true},
            {"mode at int's lowest", "mode", "-2147483648", true},
            {"mode past int", "mode", "2147483648", false},
            {"mode as a real", "mode", "1.0", false},
            {"mode with exponent", "mode", "1e0", false},
            {"mode 01", "mode", "01", false},
            {"can_id as a real", "can_id", "7.0", false},
            {"enable tru", "enable", "tru", false},
            {"enable True", "enable", "True", false},
            {"enable truex", "enable", "truex", false},
            {"enable null", "enable", "null", false},
            {"enable false", "enable", "false", true},
            {"key positio", "positio", "0.5", false},
            {"key position2", "position2", "0.5", false},
            {"empty key", "", "0.5", false},
            {"key with a space", "mode ", "1", false},
            {"key with raw UTF-8", "posici\xC3\xB3n", "0.5", false},
            {"key with a control byte", "mo\x01" "de", "1", false},
            {"value nested", "position", "[0.5]", false},
            {"value nested thousands deep", "position", QByteArray(5000, '[') + QByteArray(5000, ']'), false},
            {"value opened thousands deep", "position", QByteArray(5000, '['), false},
            {"value an object", "position", "{}", false},
            {"value a string", "position", "\"x\"", false},
        };
        for (const Edge& edge : edges) {
            QTest::newRow(edge.name) << jointWith(edge.key, edge.value) << edge.fast;
        }

        const QByteArray arm = joints({1, 2, 7});
        const QByteArray usual = fullState(arm, ",\"gripper\":" + kGripper + ",\"eef_pose\":" + kPose);
        QByteArray spaced;
        for (const char c : usual) {
            spaced += c;
            // Whitespace goes in behind structural characters only. No string in this frame
            // contains one of them, so no text is altered and the meaning stays the same.
            if (std::string_view("{}[],:").find(c) != std::string_view::npos) {
                spaced += " \t\r\n";
            }
        }
        QTest::newRow("every whitespace kind between tokens") << stateFrame(spaced) << true;
        QTest::newRow("whitespace inside a number") << jointWith("position", "1 .5") << false;
        // JSON knows four whitespace characters: space, tab, line feed and carriage return.
        // isspace() would also let form feed and vertical tab through.
        QTest::newRow("form feed") << stateFrame("\f" + usual) << false;
        QTest::newRow("vertical tab") << stateFrame(QByteArray(usual).replace(",\"joints\"", ",\v\"joints\"")) << false;
        QTest::newRow("no-break space") << stateFrame("\xC2\xA0" + usual) << false;
        // A comparison as a C string would stop at the zero and take this type for full_arm_state.
        QTest::newRow("NUL in the type") << stateFrame(R"({"type":"full_arm_state)" + QByteArray(1, '\0') + R"(","joints":)" + arm + '}')
                                         << false;
        QTest::newRow("raw tab in the type") << stateFrame("{\"type\":\"full_arm_state\t\",\"joints\":" + arm + '}') << false;
        QTest::newRow("raw UTF-8 in the type") << stateFrame("{\"type\":\"full_arm_st\xC3\xA4te\",\"joints\":" + arm + '}') << false;
        QTest::newRow("type with a longer name") << stateFrame(R"({"type":"full_arm_states","joints":)" + arm + '}') << false;
        QTest::newRow("type not a string") << stateFrame(R"({"type":1,"joints":)" + arm + '}') << false;
        QTest::newRow("key timestamp2") << stateFrame(R"({"type":"full_arm_state","timestamp2":1,"joints":)" + arm + '}') << false;
        QTest::newRow("pose key q") << stateFrame(fullState(arm, R"(,"eef_pose":{"x":0,"y":0,"z":0,"qw":1,"qx":0,"qy":0,"q":0})")) << false;
        QTest::newRow("empty object") << stateFrame("{}") << false;
        QTest::newRow("top level list") << stateFrame("[" + usual + "]") << false;
        // A reader that called itself for each bracket could run out of stack here; it has to give
        // up early instead.
        QTest::newRow("joints thousands deep") << stateFrame(fullState(QByteArray(5000, '[') + QByteArray(5000, ']'))) << false;
    }

    void sameUpdatesOnGrammarEdges() { compareOnRow(); }

    void sameUpdatesOnTheFuzzCorpus()
    {
        const QList<QByteArray> inputs = readCorpus();
        // Guards against a missing or unreadable corpus, with which the loop below would pass
        // without comparing much.
        QVERIFY(inputs.size() > 1000);
        // One pair of scopes for the whole corpus: cells keep their values from input to input, so
        // what one frame leaves behind is compared under the next.
        Comparison both;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QByteArray& bytes = inputs[i];
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(bytes);
            // Equality means disagreement here: valid with an error, or invalid without one. The
            // two checks must agree, since one guards the fast path and the other the general
            // reader.
            if (isValidUtf8(bytes) == decoder.hasError()) {
                QFAIL(qPrintable(QStringLiteral("UTF-8 checks differ on input %1").arg(i)));
            }
            both.feed(bytes);
            if (both.fast.log != both.reference.log) {
                // Shows only the last three lines, as the logs grow over the whole corpus. If
                // those happen to be equal, the QFAIL below still reports the input.
                QCOMPARE(both.fast.log.mid(both.fast.log.size() - 3), both.reference.log.mid(both.reference.log.size() - 3));
                QFAIL(qPrintable(QStringLiteral("cell updates differ after input %1").arg(i)));
            }
        }
        qInfo("%d of %d corpus inputs took the fast path", both.taken, int(inputs.size()));
        // The seeds hold frames the fast path takes: the comparison must check those too.
        QVERIFY(both.taken >= 3);
    }

    // This sweep breaks a usual frame one byte at a time (dropped, replaced by a character that
    // matters to JSON, or the frame cut there), so that many variants are taken and the rest
    // probe what the fast reader must not let by.
    void sameUpdatesOnEveryOneByteChange()
    {
        // Only the payload is varied; topic and zero byte are added afterwards and stay intact.
        const QByteArray usual = fullState(joints({1, 2, 3, 4, 5, 6, 7}), ",\"gripper\":" + kGripper + ",\"eef_pose\":" + kPose);
        // A QByteArray rather than a char array, so that the loop over it does not include the
        // literal's closing zero.
        const QByteArray replacements = "\"}],:0-e\\ .E+";
        Comparison both;
        int inputs = 0;
        for (qsizetype i = 0; i < usual.size(); ++i) {
            // Dropping byte i and cutting before it; for i = 0 the cut leaves an empty payload.
            QList<QByteArray> variants{QByteArray(usual).remove(i, 1), usual.left(i)};
            for (const char c : replacements) {
                // Replacing a byte by itself would only feed the unbroken frame again.
                if (usual[i] != c) {
                    variants << QByteArray(usual).replace(i, 1, QByteArray(1, c));
                }
            }
            for (const QByteArray& payload : std::as_const(variants)) {
                // The cells are not reset between variants, so a wrongly accepted one shows as
                // soon as it changes a value that the other side kept.
                both.feed(stateFrame(payload));
                ++inputs;
                if (both.fast.log != both.reference.log) {
                    qWarning() << "cell updates differ after" << payload;
                    QCOMPARE(both.fast.log, both.reference.log);
                }
                // Equal so far: only the next frame's updates need comparing.
                both.fast.log.clear();
                both.reference.log.clear();
            }
        }
        // Many variants stay valid, such as 0.25 turned into 0.05. Without this floor, a fast path
        // that refused everything would pass, because both sides would then read the general way.
        QVERIFY2(both.taken > 100, qPrintable(QString::number(both.taken)));
        qInfo("%d of %d one-byte variants took the fast path", both.taken, inputs);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestStateFastPath)
#include "test_state_fast_path.moc"
