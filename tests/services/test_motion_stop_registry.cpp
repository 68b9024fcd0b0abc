#include "providers/core/provider_scope.h"
#include "services/motion_stop_registry.h"
#include "support/gate.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QCoroTimer>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {
// Collects what the guarded zone reports while it lives.
struct ReportedErrors {
    QStringList errors;
    ReportedErrors() { guarded_zone::setObserver([this](const QString& e) { errors << e; }); }
    ~ReportedErrors() { guarded_zone::setObserver({}); }
};

// A stopAll() started now, whose end the test can see.
struct StopRun {
    bool done = false;
    QCoro::Task<void> task;
    explicit StopRun(MotionStopRegistry& registry) : task(run(registry, done)) {}

    static QCoro::Task<void> run(MotionStopRegistry& registry, bool& done)
    {
        co_await registry.stopAll();
        done = true;
    }
    bool finish(int ms = 3000) { return testwait::until([this] { return done; }, ms); }
};
}  // namespace

class TestMotionStopRegistry : public QObject {
    Q_OBJECT
private slots:
    void defaultTimingsAndCell()
    {
        QCOMPARE(MotionStopTimings{}.awaitedStopBound, 2000ms);
        ProviderScope scope;
        const auto registry = scope.read(motionStopRegistryProvider);
        QVERIFY(registry);
        QCOMPARE(scope.read(motionStopRegistryProvider), registry);
        QCOMPARE(registry->count(), 0);
    }

    // Immediate stops all run first, at once; the awaited ones then run side by side (the second
    // starts while the first still waits) and the round ends only when both have returned.
    void immediateStopsFirstThenAwaitedSideBySide()
    {
        MotionStopRegistry registry;
        QStringList calls;
        Gate first, second;
        auto a = registry.registerAwaited("first", [&]() -> QCoro::Task<void> {
            calls << "first start";
            co_await passGate(&first);
            calls << "first end";
        });
        auto b = registry.registerImmediate("stream 1", [&] { calls << "stream 1"; });
        auto c = registry.registerAwaited("second", [&]() -> QCoro::Task<void> {
            calls << "second start";
            co_await passGate(&second);
            calls << "second end";
        });
        auto d = registry.registerImmediate("stream 2", [&] { calls << "stream 2"; });

        StopRun run(registry);
        QCOMPARE(calls, (QStringList{"stream 1", "stream 2", "first start", "second start"}));
        QVERIFY(registry.isStopping());
        second.open();
        QTest::qWait(50);
        QVERIFY(!run.done);
        first.open();
        QVERIFY(run.finish());
        QCOMPARE(calls.mid(4), (QStringList{"second end", "first end"}));
        QVERIFY(!registry.isStopping());
        // Entries stay registered until their owners let them go.
        QCOMPARE(registry.count(), 4);
    }

    // Nothing to wait for: the round ends before stopAll() first suspends, so the disconnect
    // that awaits it keeps its exact timing.
    void endsAtOnceWhenNothingWaits_data()
    {
        QTest::addColumn<bool>("immediate");
        QTest::addColumn<bool>("awaited");
        QTest::newRow("empty") << false << false;
        QTest::newRow("immediate only") << true << false;
        QTest::newRow("awaited that returns at once") << true << true;
    }
    void endsAtOnceWhenNothingWaits()
    {
        QFETCH(bool, immediate);
        QFETCH(bool, awaited);
        MotionStopRegistry registry;
        int stops = 0;
        MotionStopRegistration first, second;
        if (immediate) {
            first = registry.registerImmediate("stream", [&] { ++stops; });
        }
        if (awaited) {
            second = registry.registerAwaited("hold", [&]() -> QCoro::Task<void> {
                ++stops;
                co_return;
            });
        }
        StopRun run(registry);
        QVERIFY(run.done);
        QCOMPARE(stops, int(immediate) + int(awaited));
    }

    // A stop that hangs is given up at its bound (its own, else the registry's) and reported;
    // the round ends, and the stop's late end afterwards changes nothing.
    void hangingStopIsAbandonedAtItsBound_data()
    {
        QTest::addColumn<bool>("ownBound");
        QTest::newRow("bound given at registration") << true;
        QTest::newRow("registry default") << false;
    }
    void hangingStopIsAbandonedAtItsBound()
    {
        QFETCH(bool, ownBound);
        ReportedErrors reported;
        MotionStopTimings timings;
        timings.awaitedStopBound = ownBound ? 60s : 150ms;
        MotionStopRegistry registry(timings);
        Gate never, quick;
        bool lateEnd = false;
        auto hang = registry.registerAwaited(
            "calibration", [&]() -> QCoro::Task<void> {
                co_await passGate(&never);
                lateEnd = true;
            },
            ownBound ? std::optional(150ms) : std::nullopt);
        auto fine = registry.registerAwaited("plan", [&]() -> QCoro::Task<void> { co_await passGate(&quick); });

        StopRun run(registry);
        quick.open();
        QVERIFY(run.finish(5000));
        QCOMPARE(reported.errors.size(), 1);
        QVERIFY2(reported.errors[0].contains("calibration"), qPrintable(reported.errors[0]));
        QVERIFY(reported.errors[0].contains("停止超时"));

        never.open();
        QVERIFY(testwait::until([&] { return lateEnd; }, 3000));
        QTest::qWait(20);
        QCOMPARE(reported.errors.size(), 1);
        // A later round stops it again, as a fresh entry of that round.
        StopRun again(registry);
        never.open();
        quick.open();
        QVERIFY(again.finish());
        QCOMPARE(reported.errors.size(), 1);
    }

    // A stop that throws is logged under its name; every other stop still runs, nothing escapes.
    void failingStopsAreLoggedAndOthersRun()
    {
        ReportedErrors reported;
        MotionStopRegistry registry;
        int ran = 0;
        auto a = registry.registerImmediate("broken stream", [] { throw std::runtime_error("link gone"); });
        auto b = registry.registerAwaited("broken hold", []() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(1ms);
            throw std::runtime_error("session refused");
        });
        auto c = registry.registerImmediate("stream", [&] { ++ran; });
        auto d = registry.registerAwaited("hold", [&]() -> QCoro::Task<void> {
            ++ran;
            co_return;
        });
        StopRun run(registry);
        QVERIFY(run.finish());
        QCOMPARE(ran, 2);
        QCOMPARE(reported.errors.size(), 2);
        QVERIFY(reported.errors.filter("broken stream").value(0).contains("link gone"));
        QVERIFY(reported.errors.filter("broken hold").value(0).contains("session refused"));
    }

    // Owners go away during the round: an entry released before its turn is not called, a stop
    // may release its own entry, and an awaited stop that releases its entry (its owner gone)
    // still runs to its end with its captures intact.
    void entriesReleasedDuringTheStop()
    {
        MotionStopRegistry registry;
        QStringList calls;
        MotionStopRegistration first, second, awaited;
        first = registry.registerImmediate("first", [&] {
            calls << "first";
            second.release();
            first.release();
        });
        second = registry.registerImmediate("second", [&] { calls << "second"; });
        Gate gate;
        const QString held = QStringLiteral("captured text");
        awaited = registry.registerAwaited("hold", [&calls, &awaited, &gate, held]() -> QCoro::Task<void> {
            awaited.release();
            co_await passGate(&gate);
            calls << held;
        });

        StopRun run(registry);
        QCOMPARE(registry.count(), 0);
        QVERIFY(!first.active() && !second.active() && !awaited.active());
        gate.open();
        QVERIFY(run.finish());
        QCOMPARE(calls, (QStringList{"first", "captured text"}));
    }

    // Motion that starts while everything is being stopped is stopped by the same round: an
    // immediate one at once, an awaited one awaited before the round ends.
    void entriesRegisteredDuringTheStopAreStoppedToo()
    {
        MotionStopRegistry registry;
        QStringList calls;
        MotionStopRegistration late, lateAwaited;
        Gate holding, lateGate;
        auto a = registry.registerImmediate("stream", [&] {
            calls << "stream";
            if (!late.active()) {
                late = registry.registerImmediate("late stream", [&] { calls << "late stream"; });
            }
        });
        auto b = registry.registerAwaited("hold", [&]() -> QCoro::Task<void> {
            co_await passGate(&holding);
            lateAwaited = registry.registerAwaited("late hold", [&]() -> QCoro::Task<void> {
                co_await passGate(&lateGate);
                calls << "late hold";
            });
        });

        StopRun run(registry);
        QCOMPARE(calls, (QStringList{"stream", "late stream"}));
        holding.open();
        QTest::qWait(50);
        QVERIFY(!run.done);
        lateGate.open();
        QVERIFY(run.finish());
        QCOMPARE(calls, (QStringList{"stream", "late stream", "late hold"}));
    }

    // Disconnect and exit may overlap: the second stopAll() waits for the running round and
    // calls no stop a second time.
    void secondStopAllJoinsTheRunningRound()
    {
        MotionStopRegistry registry;
        int immediate = 0, awaited = 0;
        Gate gate;
        auto a = registry.registerImmediate("stream", [&] { ++immediate; });
        auto b = registry.registerAwaited("hold", [&]() -> QCoro::Task<void> {
            ++awaited;
            co_await passGate(&gate);
        });
        StopRun first(registry);
        StopRun second(registry);
        QTest::qWait(20);
        QVERIFY(!first.done && !second.done);
        gate.open();
        QVERIFY(first.finish());
        QVERIFY(second.finish());
        QCOMPARE(immediate, 1);
        QCOMPARE(awaited, 1);
    }

    // The registry goes with its scope while a round still waits: the round and whoever joined
    // it end then, not at the stops' bounds.
    void registryGoingAwayEndsTheRound()
    {
        auto registry = std::make_unique<MotionStopRegistry>();
        Gate gate;
        auto hang = registry->registerAwaited(
            "calibration", [&]() -> QCoro::Task<void> { co_await passGate(&gate); }, 60s);
        StopRun first(*registry);
        StopRun second(*registry);
        QTest::qWait(20);
        QVERIFY(!first.done && !second.done);
        registry.reset();
        QVERIFY(first.finish());
        QVERIFY(second.finish());
        QVERIFY(!hang.active());
        gate.open();
        QTest::qWait(20);
    }

    // The handle owns its entry: destroyed, released or moved over, the entry goes; a handle
    // that outlives its registry is harmless.
    void handlesOwnTheirEntry()
    {
        int stops = 0;
        auto registry = std::make_unique<MotionStopRegistry>();
        MotionStopRegistration kept = registry->registerImmediate("kept", [&] { ++stops; });
        {
            MotionStopRegistration scoped = registry->registerImmediate("scoped", [&] { ++stops; });
            QCOMPARE(registry->count(), 2);
        }
        QCOMPARE(registry->count(), 1);
        MotionStopRegistration moved = std::move(kept);
        QVERIFY(!kept.active());
        QVERIFY(moved.active());
        QCOMPARE(registry->count(), 1);
        moved = registry->registerAwaited("replacement", [&]() -> QCoro::Task<void> {
            ++stops;
            co_return;
        });
        QCOMPARE(registry->count(), 1);
        StopRun run(*registry);
        QVERIFY(run.finish());
        QCOMPARE(stops, 1);
        moved.release();
        QCOMPARE(registry->count(), 0);

        MotionStopRegistration orphan = registry->registerImmediate("orphan", [] {});
        registry.reset();
        QVERIFY(!orphan.active());
        orphan.release();
    }
};

QUILLMOOR_TEST_MAIN(TestMotionStopRegistry)
#include "test_motion_stop_registry.moc"
