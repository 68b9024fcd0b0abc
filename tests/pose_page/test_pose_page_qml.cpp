#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/pose_control_screen.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/recording_communicator.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/reachability.h"
#include "support/shell_pages.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

// The view is wired to its state: sliders follow the pose once, the switch shows the editor,
// its button starts the executor whose controls appear, and a typed field reaches the state.
class TestPosePageQml : public QObject {
    Q_OBJECT
private slots:
    void editorAndControlsAreWired()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.2, 0.0, -0.05, 1, 0, 0, 0}));

        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { width: 1400; height: 900; visible: true\n"
            "  PoseControlScreen { objectName: \"poseScreen\"; anchors.fill: parent } }\n");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("poseScreen")->property("pageState").value<PoseControlScreenState*>();
        QVERIFY(page);
        QTRY_VERIFY(page->poseInitialized());
        QTRY_COMPARE(host.item("slider_Z")->property("value").toDouble(), 0.0);
        QCOMPARE(host.item("valueCard_Z")->findChild<QQuickItem*>(QStringLiteral("valueText"))->property("text").toString(),
                 QStringLiteral("-50"));
        VERIFY_ONLY_PLAIN_TEXT(host.root());
        QVERIFY(link->commands().isEmpty());

        QVERIFY(!host.item("editorSlot")->isVisible());
        QMetaObject::invokeMethod(host.item("trajectorySwitch"), "toggle");
        QMetaObject::invokeMethod(host.item("trajectorySwitch"), "toggled");
        QTRY_VERIFY(page->editor());
        QTRY_VERIFY(host.item("editorSlot")->isVisible());
        // The mode segments carry their icons (circle outline, ruler); the speed presets none.
        const auto icon = [&host](const char* selector, int index) {
            return itemsNamed(host.item(selector), QStringLiteral("segmentIcon_%1").arg(index)).value(0);
        };
        const char32_t circleOutline = 0xF0766;
        const char32_t ruler = 0xF046D;
        QVERIFY(icon("modeSelector", 0) && icon("modeSelector", 1) && icon("speedSelector", 0));
        QCOMPARE(icon("modeSelector", 0)->property("text").toString(), QString::fromUcs4(&circleOutline, 1));
        QCOMPARE(icon("modeSelector", 1)->property("text").toString(), QString::fromUcs4(&ruler, 1));
        QVERIFY(icon("modeSelector", 1)->isVisible());
        QVERIFY(!icon("speedSelector", 0)->isVisible());
        QQuickItem* radius = host.item("field_radius");
        QVERIFY(radius);
        QCOMPARE(radius->property("text").toString(), QStringLiteral("40"));
        radius->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_End);
        QTest::keyClick(window, Qt::Key_Backspace);
        QTest::keyClick(window, Qt::Key_Backspace);
        QTest::keyClick(window, Qt::Key_3);
        QTest::keyClick(window, Qt::Key_0);
        QTRY_COMPARE(page->editor()->text(QStringLiteral("radius")), QStringLiteral("30"));

        QQuickItem* execute = host.item("executeButton");
        QMetaObject::invokeMethod(execute, "clicked");
        QTRY_VERIFY(page->executor());
        QTRY_VERIFY(host.item("controlsSlot")->isVisible());
        QTRY_VERIFY(!link->commands().isEmpty());
        QVERIFY(link->commands().first().startsWith(QStringLiteral(R"({"type":"set_tf","plan_mode":1,"x":0.38)")));
        QMetaObject::invokeMethod(host.item("stopButton"), "clicked");
        QTRY_COMPARE(host.item("timeText")->property("text").toString(), QStringLiteral("0.0s / 0.0s"));
    }

    // On its tab in the station's window, connected: every control reachable at the station's
    // sizes.
    void reachableInShell()
    {
        ProviderScope scope;
        shellpages::connectRecorded(scope);
        QmlTestHost host;
        QQuickWindow* window = shellpages::showMain(host, QSize(1200, 800));
        QVERIFY(window);
        auto* appState = host.find<MyAppState>();
        QVERIFY(appState);
        appState->tapTab(2);
        QTRY_COMPARE(appState->currentPage(), QStringLiteral("pose"));
        reachability::settle(window);
        VERIFY_REACHABLE(window);
    }

};

QUILLMOOR_TEST_MAIN(TestPosePageQml)
#include "test_pose_page_qml.moc"
