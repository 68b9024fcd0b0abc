/*
 * Checks how a ProviderScope creates, stores, recomputes and drops the cells behind providers. The
 * providers are shared constants, while values live in the scope, so each test makes its own scope
 * and starts from the defaults. A write through set reaches the cell, which signals listeners and
 * leads computed cells that watch it to be rebuilt. Subscriptions are handles whose lifetime
 * decides how long a listener is called and an auto-dispose cell is kept.
 */
#include "providers/core/computed_cell.h"
#include "providers/core/provider_scope.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const auto counterProvider = stateProvider<int>(QStringLiteral("test.counter"), 1);
const auto textProvider = stateProvider<QString>(QStringLiteral("test.text"), QStringLiteral("a"));
const auto disposableProvider = stateProvider<int>(QStringLiteral("test.disposable"), 7, /*autoDispose=*/true);
const Family<Cell<int>> squareFamily{QStringLiteral("test.square"),
                                     [](Ref&, const QString& id, const QString& key) {
                                         return std::make_unique<Cell<int>>(id, key.toInt() * key.toInt());
                                     }};
// Shared by the whole file because the provider below is a constant outside any test; init() sets
// both back to zero.
int g_builds = 0;
int g_disposes = 0;
// Each build registers its own teardown, so the two counters show how many builds were replaced.
const auto doubledProvider = computedProvider<int>(QStringLiteral("test.doubled"), [](Ref& ref) {
    ++g_builds;
    ref.onDispose([] { ++g_disposes; });
    return ref.watch(counterProvider).value() * 2;
});
}  // namespace

class TestProviderScope : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function.
    void init()
    {
        g_builds = 0;
        g_disposes = 0;
    }

    void freshScopeStartsFromDefaults()
    {
        {
            ProviderScope scope;
            QCOMPARE(ProviderScope::current(), &scope);
            scope.set(counterProvider, 5);
            QCOMPARE(scope.read(counterProvider), 5);
        }
        // The first scope is gone by now, and its 5 with it.
        ProviderScope scope;
        QCOMPARE(scope.read(counterProvider), 1);
    }

    void notifiesOnlyOnRealChange()
    {
        ProviderScope scope;
        auto& cell = scope.get(textProvider);
        QSignalSpy spy(&cell, &CellBase::changed);
        // Writing the value the cell already holds must not signal.
        scope.set(textProvider, QStringLiteral("a"));
        QCOMPARE(spy.count(), 0);
        scope.set(textProvider, QStringLiteral("b"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(cell.variantValue().toString(), QStringLiteral("b"));
    }

    void familiesAreKeyedByValue()
    {
        ProviderScope scope;
        QCOMPARE(scope.read(squareFamily(QStringLiteral("3"))), 9);
        scope.set(squareFamily(QStringLiteral("3")), 10);
        QCOMPARE(scope.read(squareFamily(QStringLiteral("4"))), 16);
        // Each QString here is built separately, so finding 10 again shows that the key is
        // compared by content. Key 4 is unaffected.
        QCOMPARE(scope.read(squareFamily(QStringLiteral("3"))), 10);
    }

    void computedCellRebuildsAndTearsDown()
    {
        ProviderScope scope;
        QCOMPARE(scope.read(doubledProvider), 2);
        QCOMPARE(g_builds, 1);
        scope.set(counterProvider, 4);
        QCOMPARE(scope.read(doubledProvider), 8);
        QCOMPARE(g_builds, 2);
        // Only the first build was torn down; the second still belongs to the live scope.
        QCOMPARE(g_disposes, 1);
    }

    void autoDisposeCellGoesWithItsLastListener()
    {
        ProviderScope scope;
        {
            // The subscription keeps the cell alive, so the 9 set below can be read back until the
            // block ends.
            CellSubscription sub = scope.listen(disposableProvider, nullptr, [] {});
            scope.set(disposableProvider, 9);
            QCOMPARE(scope.read(disposableProvider), 9);
        }
        // QTRY_VERIFY runs the event loop while it waits, so removal need not happen at the moment
        // of release.
        QTRY_VERIFY(!scope.contains(QStringLiteral("test.disposable")));
        QCOMPARE(scope.read(disposableProvider), 7);
    }

    void listenerSeesEveryChange()
    {
        ProviderScope scope;
        QList<int> seen;
        CellSubscription sub = scope.listen(counterProvider, nullptr, [&] { seen << scope.read(counterProvider); });
        scope.set(counterProvider, 2);
        scope.set(counterProvider, 3);
        // After release the change to 4 is no longer reported, so the list ends at 3.
        sub.release();
        scope.set(counterProvider, 4);
        QCOMPARE(seen, (QList<int>{2, 3}));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestProviderScope)
#include "test_provider_scope.moc"
