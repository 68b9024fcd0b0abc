/*
 * Checks the saved trajectory list and the selected trajectory as plain provider state, with no
 * window. Each test opens its own ProviderScope, so nothing carries over between them. The list
 * tests count change signals as well as contents, since listeners depend on one signal per real
 * change and none for a call that does nothing.
 */
#include "providers/core/provider_scope.h"
#include "providers/saved_trajectories_provider.h"
#include "providers/trajectory_provider.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

class TestSavedTrajectories : public QObject {
    Q_OBJECT
private slots:
    void addKeepsOrderAndDuplicates()
    {
        ProviderScope scope;
        auto& saved = scope.get(savedTrajectoriesProvider);
        QVERIFY(saved.value().isEmpty());
        // The spy starts before the first addition, so it must see one signal for each of the two,
        // although both use the same name.
        QSignalSpy changed(&saved, &CellBase::changed);

        QList<JointFrame> frames{{0, 0.1, 0.2, 0, 0, 0}};
        saved.addTrajectory("wave", frames);
        frames[0][0] = 9.0;  // the stored copy does not follow the caller's list
        saved.addTrajectory("wave", {{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(saved.value().size(), 2);
        QCOMPARE(saved.value()[0].name, QStringLiteral("wave"));
        QCOMPARE(saved.value()[0].points, (QList<JointFrame>{{0, 0.1, 0.2, 0, 0, 0}}));
        QCOMPARE(saved.value()[1].points.size(), 2);
    }

    void removeShiftsAndIgnoresBadIndex()
    {
        ProviderScope scope;
        auto& saved = scope.get(savedTrajectoriesProvider);
        saved.addTrajectory("a", {{0, 0, 0, 0, 0, 0}});
        saved.addTrajectory("b", {{1, 1, 1, 1, 1, 1}});
        // Kept across the removal to show that the list is replaced for readers and not altered
        // under them.
        const QList<SavedTrajectory> before = saved.value();
        QSignalSpy changed(&saved, &CellBase::changed);

        // With two entries, 2 is the first index past the end; this and -1 must leave the list
        // alone and stay silent.
        saved.removeTrajectory(2);
        saved.removeTrajectory(-1);
        QCOMPARE(changed.count(), 0);

        saved.removeTrajectory(0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(saved.value().size(), 1);
        QCOMPARE(saved.value()[0].name, QStringLiteral("b"));
        QCOMPARE(before.size(), 2);  // readers holding the old list keep it whole
    }

    void selectionStartsEmpty()
    {
        ProviderScope scope;
        QCOMPARE(scope.read(selectedTrajectoryProvider), std::nullopt);
        const QList<JointFrame> frames{{0, 0.6, 2.1, 0, 0, 0}};
        scope.set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>(frames));
        QCOMPARE(scope.read(selectedTrajectoryProvider), std::optional<QList<JointFrame>>(frames));
        // An empty optional clears the selection, which differs from selecting a trajectory with
        // no frames.
        scope.set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>());
        QCOMPARE(scope.read(selectedTrajectoryProvider), std::nullopt);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestSavedTrajectories)
#include "test_saved_trajectories.moc"
