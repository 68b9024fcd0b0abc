#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/highlight_provider.h"
#include "providers/robot_provider.h"
#include "screens/joint_control_screen.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/recording_communicator.h"
#include "widgets/scene_view_item.h"
#include "support/connected_shell.h"
#include "support/real_input.h"
#include "support/reachability.h"
#include "support/shell_pages.h"
#include "support/test_class.h"

#include <QColor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

namespace {

QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

JointStates sixJoints()
{
    JointStates states;
    for (int joint = 1; joint <= 6; ++joint) {
        states.insert(joint, MotorState{0.0, 0.0, 0.0, 0});
    }
    return states;
}

}  // namespace

// The view is wired to its state: buttons reach it, sliders send only on user moves, pressing a
// slider highlights its joint, and the shell shows the page on the joint tab.
class TestJointPageQml : public QObject {
    Q_OBJECT
private slots:
    void slidersSendOnUserMovesOnly()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.get(jointStatesProvider).updateAll(sixJoints());

        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { width: 1400; height: 900; visible: true\n"
            "  JointControlScreen { objectName: \"jointScreen\"; anchors.fill: parent } }\n");
        QVERIFY(window);
        QVERIFY(host.show());
        QQuickItem* root = host.root();
        auto* page = host.item("jointScreen")->property("pageState").value<JointControlScreenState*>();
        QVERIFY(page);
        QTRY_VERIFY(page->slidersInitialized());
        VERIFY_ONLY_PLAIN_TEXT(root);

        QQuickItem* enable = host.item("enableButton");
        QVERIFY(enable);
        QQuickItem* notConnected = host.item("notConnectedText");
        QVERIFY(notConnected && !notConnected->isVisible());
        const QList<QQuickItem*> sliders = itemsNamed(root, "jointSlider");
        QCOMPARE(sliders.size(), 6);
        QVERIFY(!sliders[1]->isEnabled());
        QTRY_VERIFY(enable->isEnabled());
        QVERIFY(!host.item("gripperCard")->isVisible());

        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(enable));
        QTRY_VERIFY(page->armEnabled());
        QCOMPARE(link->commandTypes(), QStringList{"enable_hold_current"});
        QVERIFY(sliders[1]->isEnabled());
        QVERIFY(!host.item("enableHint")->isVisible());
        // The hint goes and leaves no empty band: the mode card leads the column.
        QTRY_COMPARE(host.item("commandModeCard")->y(), 0.0);
        // The cards end where the scroll bar begins: it covers no torque figure.
        QVERIFY(verticalScrollBarOf(host.item("controlsScroll")));
        QCOMPARE_LE(reachUnderScrollBar(host.item("controlsScroll")), 0.0);

        // "初始" moves the sliders from C++: the view follows, nothing is sent for it.
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(host.item("backToInitialButton")));
        QTRY_COMPARE(link->commandTypes(), (QStringList{"enable_hold_current", "back_to_initial"}));
        QTRY_COMPARE(sliders[1]->property("value").toDouble(), 0.6 * 57.29577951308232);
        QCOMPARE(sliders[2]->property("value").toDouble(), 2.1 * 57.29577951308232);
        link->takeCommands();

        // A drag on J2: highlight while pressed, one set_joint per move, none after release.
        QQuickItem* j2 = sliders[1];
        const QPoint start = centreOf(j2);
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTRY_COMPARE(scope.read(currentHighlightedJointProvider), std::optional<int>(2));
        for (int step = 1; step <= 3; ++step) {
            QTest::mouseMove(window, start + QPoint(step * 20, 0));
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(60, 0));
        QTRY_COMPARE(scope.read(currentHighlightedJointProvider), std::nullopt);
        const QStringList types = link->commandTypes();
        QVERIFY2(!types.isEmpty(), "a drag sends set_joint");
        QCOMPARE(types, QStringList(types.size(), QStringLiteral("set_joint")));
        QCOMPARE(j2->property("value").toDouble(), page->jointDegrees(2));
        QVERIFY(page->jointDegrees(2) > 0.0);
        const int afterDrag = link->commands().size();

        // Feedback after the first fill changes no slider and sends nothing.
        JointStates moved = sixJoints();
        moved[2].position = 1.0;
        scope.get(jointStatesProvider).updateAll(moved);
        QCoreApplication::processEvents();
        QCOMPARE(j2->property("value").toDouble(), page->jointDegrees(2));
        QCOMPARE(link->commands().size(), afterDrag);

        // A speed button passes its mode to the state; only that button shows as active.
        QQuickItem* sport = host.item("sportSpeedButton");
        QQuickItem* normal = host.item("normalSpeedButton");
        QVERIFY(sport && normal);
        QVERIFY(normal->property("isActive").toBool() && !sport->property("isActive").toBool());
        QMetaObject::invokeMethod(sport, "clicked");
        QCOMPARE(scope.read(speedModeProvider), SpeedMode::Sport);
        QTRY_VERIFY(sport->property("isActive").toBool());
        QVERIFY(!normal->property("isActive").toBool());

        // Losing the link leaves only the notice.
        scope.set(communicatorProvider, RobotCommunicatorPtr());
        QTRY_VERIFY(notConnected->isVisible());
        QVERIFY(!page->armEnabled());
    }

    // The shell puts the page on the joint tab once connected.
    void shellShowsJointPage()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{{"ip", "127.0.0.1"}, {"serial", "TEST01"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));

        QmlTestHost host;
        QQuickWindow* window = host.loadMain(QSize(1400, 900));
        QVERIFY(window);
        auto* appState = host.find<MyAppState>();
        QVERIFY(appState);
        QTRY_VERIFY(!appState->compact() && appState->navItems().size() >= 5);
        appState->tapTab(1);
        QTRY_COMPARE(appState->currentPage(), QStringLiteral("joint"));
        QTRY_VERIFY(!itemsNamed(window->contentItem(), "jointSlider").isEmpty());
        QVERIFY(host.item("arm3DViewPlaceholder"));
        // The card behind the arm view draws nothing while the view covers it, first with its
        // placeholder, then with its frames.
        QObject* card = host.item("arm3DViewCard");
        QVERIFY(card);
        auto* view = host.item("arm3DView");
        QVERIFY(view);
        const auto cardAlpha = [card] { return card->property("color").value<QColor>().alpha(); };
        QTRY_VERIFY(view->property("coversArea").toBool());
        QCOMPARE(cardAlpha(), 0);
        auto* sceneItem = view->findChild<SceneViewItem*>();
        QVERIFY(sceneItem);
        QTRY_VERIFY(sceneItem->showsFrame());
        QVERIFY(view->property("coversArea").toBool());
        QCOMPARE(cardAlpha(), 0);
    }

    // In the station's window, with the pointer as a person moves it: every control reachable
    // before and after enabling, and a drag of ten moves on J2 sends a set_joint for each move
    // the slider takes, the last one the slider's final value.
    void realDragInShell()
    {
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.get(jointStatesProvider).updateAll(sixJoints());
        setConnectedCells(scope, link, SelectedRobot{{"ip", "127.0.0.1"}, {"serial", "TEST01"}});
        QmlTestHost host;
        QQuickWindow* window = shellpages::showMain(host, QSize(1200, 800));
        QVERIFY(window);
        auto* appState = host.find<MyAppState>();
        QVERIFY(appState);
        appState->tapTab(1);
        QTRY_COMPARE(itemsNamed(window->contentItem(), "jointSlider").size(), 6);
        auto* page = host.item("pageLoader")->property("item").value<QQuickItem*>()->property("pageState").value<JointControlScreenState*>();
        QVERIFY(page);
        QTRY_VERIFY(page->slidersInitialized());
        reachability::settle(window);
        VERIFY_REACHABLE(window);

        QTRY_VERIFY(host.item("enableButton")->isEnabled());
        realinput::click(window, host.item("enableButton"));
        QTRY_VERIFY(page->armEnabled());
        reachability::settle(window);
        VERIFY_REACHABLE(window);

        link->takeCommands();
        QQuickItem* j2 = itemsNamed(window->contentItem(), "jointSlider").at(1);
        reachability::showInView(j2);
        realinput::dragSlider(window, j2, 10, 0.3);
        const QStringList types = link->commandTypes();
        QVERIFY2(types.size() >= 9, qPrintable(QStringLiteral("%1 set_joint for 10 moves").arg(types.size())));
        QCOMPARE(types, QStringList(types.size(), QStringLiteral("set_joint")));
        QCOMPARE(j2->property("value").toDouble(), page->jointDegrees(2));
        qInfo("a drag of 10 moves sent %d set_joint", int(types.size()));
    }

};

QUILLMOOR_TEST_MAIN(TestJointPageQml)
#include "test_joint_page_qml.moc"
