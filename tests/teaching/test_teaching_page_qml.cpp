/*
 * Loads the teaching screen into a real window and drives it with mouse clicks, checking both the
 * page state object and the providers behind it. The test changes providers through its own scope
 * and expects the screen to follow, then clicks in the screen and expects the providers to change.
 * The steps build on each other: two saved trajectories, a connection, a selection, a speed
 * change, a deletion and finally the unloading of the page.
 */
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/saved_trajectories_provider.h"
#include "providers/trajectory_provider.h"
#include "screens/trajectory_teaching_screen.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/recording_communicator.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

namespace {

// Mouse events sent to the window use scene coordinates, so the item's local centre is mapped
// before rounding to whole pixels.
QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace

// The view is wired to its state: the list, selection, the buttons' enabling and the closing
// of the page clearing the selected trajectory.
class TestTeachingPageQml : public QObject {
    Q_OBJECT
private slots:
    void listSelectionAndButtons()
    {
        // Set before the screen loads, so that a QML warning naming a qrc file fails the test even
        // when it comes from loading.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        // The markup gives the plain-text check below something to catch. The two entries hold one
        // and two frames, so the size read back later tells which one was selected.
        scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("<b>a</b>"), {{0, 0.6, 2.1, 0, 0, 0}});
        scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("b"), {{0, 0.6, 2.1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
        AppNavigator navigator;

        QmlTestHost host;
        host.setContextProperty(QStringLiteral("testNavigator"), &navigator);
        QQuickWindow* window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { width: 1400; height: 900; visible: true\n"
            "  property alias screen: loader.item\n"
            "  Loader { id: loader; objectName: \"loader\"; anchors.fill: parent\n"
            "    sourceComponent: TrajectoryTeachingScreen { objectName: \"teachingScreen\"; navigator: testNavigator } } }\n");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("teachingScreen")->property("pageState").value<TrajectoryTeachingScreenState*>();
        QVERIFY(page);
        VERIFY_ONLY_PLAIN_TEXT(host.root());

        QQuickItem* teach = host.item("teachButton");
        QQuickItem* replay = host.item("replayButton");
        QVERIFY(!teach->isEnabled());
        QVERIFY(!replay->isEnabled());
        QVERIFY(!host.item("emptyNote")->isVisible());
        QList<QQuickItem*> entries = itemsNamed(host.root(), "trajectoryEntry");
        QCOMPARE(entries.size(), 2);

        // A connection alone enables teaching; replay stays disabled until a trajectory is also
        // selected.
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        QTRY_VERIFY(teach->isEnabled());
        QVERIFY(!replay->isEnabled());
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(entries[1]));
        QTRY_COMPARE(page->selectedIndexValue(), 1);
        QVERIFY(replay->isEnabled());
        QCOMPARE(scope.read(selectedTrajectoryProvider)->size(), 2);

        // The slider writes the integer step on user moves only.
        QQuickItem* slider = host.item("speedSlider");
        // Two pixels inside the right edge lands on the slider's top step: 20, shown as 2.0×.
        QTest::mouseClick(window, Qt::LeftButton, {}, slider->mapToScene(QPointF(slider->width() - 2, slider->height() / 2)).toPoint());
        QTRY_COMPARE(page->speedStep(), 20);
        QCOMPARE(host.item("speedText")->property("text").toString(), QStringLiteral("2.0×"));

        // The first entry goes while the second is selected, so the selected index must drop from
        // 1 to 0 to stay on the same trajectory.
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(itemsNamed(host.root(), "deleteTrajectory").first()));
        QTRY_COMPARE(itemsNamed(host.root(), "trajectoryEntry").size(), 1);
        QCOMPARE(page->selectedIndexValue(), 0);

        // An inactive Loader destroys its item, so the pointers into the screen must not be used
        // after this.
        host.item("loader")->setProperty("active", false);
        QTRY_COMPARE(scope.read(selectedTrajectoryProvider), std::nullopt);
        // Nothing done above, replay being enabled included, may have sent the robot a command.
        QVERIFY(link->commands().isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestTeachingPageQml)
#include "test_teaching_page_qml.moc"
