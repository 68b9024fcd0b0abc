// The state frames read straight into ArmStateFrame must change the live cells exactly as the
// general reader (text, JSON tree, StateFanOut::handle) does: the same updates in the same
// order, the same errors, on the fuzz corpus and on hand-made frames around every rule the fast
// path has to keep.
#include "communication/arm_state_frame.h"
#include "communication/robot_communicator.h"
#include "providers/robot_provider.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

// Heap allocations counted while `countingAllocations` is set.
namespace {
std::atomic<bool> countingAllocations{false};
std::atomic<int> allocations{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc and new; its hook sees both, Qt's own buffers included.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
namespace {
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
    if (countingAllocations) {
        ++allocations;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

namespace {
QString describe(const MotorState& m)
{
    return QString::asprintf("%a %a %a %d", m.position, m.velocity, m.torque, m.mode);
}

// One scope with its fan-out and a log of every cell change and every error.
struct Side {
    ManualClock clock;
    std::unique_ptr<ProviderScope> scope = std::make_unique<ProviderScope>();
    std::unique_ptr<StateFanOut> fanOut;
    QStringList log;

    Side()
    {
        scope->setClock(&clock);
        fanOut = std::make_unique<StateFanOut>(*scope);
        ProviderScope& s = *scope;
        QObject::connect(&s.get(jointStatesProvider), &CellBase::changed, [this, &s] {
            QString line = QStringLiteral("joints");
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
            log << (p ? QString::asprintf("pose %a %a %a %a %a %a %a", p->x, p->y, p->z, p->qw, p->qx, p->qy, p->qz)
                      : QStringLiteral("pose none"));
        });
        QObject::connect(&s.get(stateHzProvider), &CellBase::changed,
                         [this, &s] { log << QStringLiteral("hz %1").arg(s.read(stateHzProvider)); });
    }
    ~Side()
    {
        fanOut.reset();
        scope.reset();
    }

    // What the link did before the fast path: strict UTF-8 text, decoded, fanned out.
    void general(const QByteArray& bytes)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            return;
        }
        const Json item = WsCommunicator::decodeStateMessage(text, QStringLiteral("S1"));
        try {
            fanOut->handle(item);
        } catch (...) {
            log << QStringLiteral("error ") + guarded_zone::describe(std::current_exception());
        }
    }
};

// Both ways side by side over the same frames; counts the frames the fast path took.
struct Comparison {
    Side reference;
    Side fast;
    ArmStateFrameDecoder decoder{QStringLiteral("S1")};
    ArmStateFrame frame;
    int taken = 0;

    bool feed(const QByteArray& bytes)
    {
        reference.clock.advance(7);
        fast.clock.advance(7);
        reference.general(bytes);
        const bool took = isValidUtf8(bytes) && decoder.decode(bytes, frame);
        if (took) {
            ++taken;
            fast.fanOut->handle(frame);
        } else {
            fast.general(bytes);
        }
        return took;
    }
};

QByteArray stateFrame(const QByteArray& payload, const QByteArray& topic = "states_S1")
{
    return topic + '\0' + payload;
}

const QByteArray kJoint = R"({"can_id":%1,"position":0.25,"velocity":-1.5,"torque":0.125,"enable":true,"mode":1})";

QByteArray joints(std::initializer_list<int> ids)
{
    QByteArrayList list;
    for (int id : ids) {
        list << QByteArray(kJoint).replace("%1", QByteArray::number(id));
    }
    return '[' + list.join(',') + ']';
}

const QByteArray kGripper = R"({"position":0.5,"velocity":0.0,"torque":0.01,"enable":true,"mode":1})";
const QByteArray kPose = R"({"x":0.25,"y":-0.0123,"z":0.3,"qw":1,"qx":0.0,"qy":0.0,"qz":0.0})";

QByteArray fullState(const QByteArray& jointList, const QByteArray& rest = {})
{
    return R"({"type":"full_arm_state","timestamp":1700000000123,"joints":)" + jointList + rest + '}';
}

QList<QByteArray> readCorpus()
{
    QList<QByteArray> inputs;
    QFile packed(QStringLiteral(QUILLMOOR_STATE_CORPUS));
    if (packed.open(QIODevice::ReadOnly)) {
        const QByteArray all = packed.readAll();
        qsizetype at = 0;
        while (at + 4 <= all.size()) {
            const auto* p = reinterpret_cast<const uchar*>(all.constData() + at);
            const qsizetype length = qsizetype(p[0] | p[1] << 8 | p[2] << 16 | quint32(p[3]) << 24);
            inputs << all.mid(at + 4, length);
            at += 4 + length;
        }
    }
    const QDir seeds(QStringLiteral(QUILLMOOR_STATE_SEEDS));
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

private slots:
    // A moving arm at the link's rate: once the first frames are through, reading a frame and
    // fanning it out into the cells takes nothing from the heap (the parser, the padded copy
    // and the joint map are reused), though every frame changes the joints, gripper and pose.
    void movingArmAllocatesNothingPerFrame()
    {
        QList<QByteArray> frames;
        for (int step = 0; step < 2; ++step) {
            const QByteArray position = QByteArray::number(0.25 + step * 0.001);
            QByteArray arm = joints({1, 2, 3, 4, 5, 6});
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
        for (int i = 0; i < 4; ++i) {
            feed(i);
        }
        changes = 0;
        allocations = 0;
        countingAllocations = true;
        for (int i = 0; i < 200; ++i) {
            feed(i);
        }
        countingAllocations = false;
        QCOMPARE(taken, 204);
        QCOMPARE(changes, 3 * 200);
        QCOMPARE(allocations.load(), 0);
    }

    void sameUpdatesAsTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fast");

        const QByteArray arm = joints({1, 2, 3, 4, 5, 6});
        QTest::newRow("usual frame") << stateFrame(fullState(arm, ",\"gripper\":" + kGripper + ",\"eef_pose\":" + kPose)) << true;
        QTest::newRow("joint 7 then the gripper field")
            << stateFrame(fullState(joints({1, 7, 2}), ",\"gripper\":" + kGripper)) << true;
        QTest::newRow("keys in another order")
            << stateFrame(R"({"eef_pose":)" + kPose + R"(,"joints":)" + arm + R"(,"type":"full_arm_state"})") << true;
        QTest::newRow("empty joints") << stateFrame(fullState("[]")) << true;
        QTest::newRow("gripper only") << stateFrame(R"({"type":"full_arm_state","gripper":)" + kGripper + '}') << true;
        QTest::newRow("escaped type") << stateFrame(R"({"type":"full\u005farm_state","joints":)" + arm + '}') << true;
        QTest::newRow("minus zero, huge integer")
            << stateFrame(fullState(R"([{"can_id":1,"position":-0,"velocity":18446744073709551615,"torque":-0.0,"enable":false,"mode":-3}])"))
            << true;
        QTest::newRow("whitespace") << stateFrame(" \t\r\n" + fullState(arm) + " \n") << true;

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
        QTest::newRow("cut short") << stateFrame(fullState(arm).chopped(3)) << false;
        QTest::newRow("NUL after the object") << stateFrame(fullState(arm) + '\0') << false;
        QTest::newRow("other serial") << stateFrame(fullState(arm), "states_S2") << false;
        QTest::newRow("serial prefix") << stateFrame(fullState(arm), "states_S") << false;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + stateFrame(fullState(arm)) << false;
        QTest::newRow("bad UTF-8 in the payload") << stateFrame(fullState(arm, ",\"x\":\"\xC3\x28\"")) << false;
        QTest::newRow("pong") << QByteArray(R"({"type":"pong","timestamp":5})") << false;
        QTest::newRow("no NUL") << QByteArray("states_S1") << false;
        QTest::newRow("deep nesting") << stateFrame(fullState(arm, ",\"timestamp\":" + QByteArray(100, '[') + QByteArray(100, ']')))
                                      << false;
    }

    void sameUpdatesAsTheGeneralReader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fast);
        Comparison both;
        // Twice: the second frame changes nothing but the rate meter.
        QCOMPARE(both.feed(bytes), fast);
        both.feed(bytes);
        both.reference.clock.advance(2000);
        both.fast.clock.advance(2000);
        both.feed(bytes);
        QCOMPARE(both.fast.log, both.reference.log);
    }

    void sameUpdatesOnTheFuzzCorpus()
    {
        const QList<QByteArray> inputs = readCorpus();
        QVERIFY(inputs.size() > 1000);
        Comparison both;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QByteArray& bytes = inputs[i];
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(bytes);
            if (isValidUtf8(bytes) == decoder.hasError()) {
                QFAIL(qPrintable(QStringLiteral("UTF-8 checks differ on input %1").arg(i)));
            }
            both.feed(bytes);
            if (both.fast.log != both.reference.log) {
                QCOMPARE(both.fast.log.mid(both.fast.log.size() - 3), both.reference.log.mid(both.reference.log.size() - 3));
                QFAIL(qPrintable(QStringLiteral("cell updates differ after input %1").arg(i)));
            }
        }
        qInfo("%d of %d corpus inputs took the fast path", both.taken, int(inputs.size()));
    }

    // The fuzz corpus mostly holds frames the fast path refuses; this sweep breaks a usual
    // frame one byte at a time (dropped, or replaced by a character that matters to JSON), so
    // that many variants are taken and the rest probe what on-demand parsing must not let by.
    void sameUpdatesOnEveryOneByteChange()
    {
        const QByteArray usual = fullState(joints({1, 2, 3, 4, 5, 6, 7}), ",\"gripper\":" + kGripper + ",\"eef_pose\":" + kPose);
        const QByteArray replacements = "\"}],:0-e\\";
        Comparison both;
        int inputs = 0;
        for (qsizetype i = 0; i < usual.size(); ++i) {
            QList<QByteArray> variants{QByteArray(usual).remove(i, 1)};
            for (const char c : replacements) {
                if (usual[i] != c) {
                    variants << QByteArray(usual).replace(i, 1, QByteArray(1, c));
                }
            }
            for (const QByteArray& payload : std::as_const(variants)) {
                both.feed(stateFrame(payload));
                ++inputs;
                if (both.fast.log != both.reference.log) {
                    QCOMPARE(both.fast.log.last(), both.reference.log.last());
                    QFAIL(qPrintable(QStringLiteral("cell updates differ after ") + QString::fromUtf8(payload)));
                }
            }
        }
        QVERIFY2(both.taken > 100, qPrintable(QString::number(both.taken)));
        qInfo("%d of %d one-byte variants took the fast path", both.taken, inputs);
    }
};

QTEST_GUILESS_MAIN(TestStateFastPath)
#include "test_state_fast_path.moc"
