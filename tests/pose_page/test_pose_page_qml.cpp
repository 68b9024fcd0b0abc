/*
 * Loads PoseControlScreen into a real window and checks that its items and the
 * PoseControlScreenState behind them stay in step. Items are found by object name and driven with
 * mouse and key events or by invoking their signals, and the results are read from item
 * properties, the state and the commands sent. The provider values go into the scope before the
 * window is loaded, so the screen starts from them. Two tests need no arm, while the drag test
 * sends over a link to a FakeArm.
 */
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/pose_control_screen.h"
#include "support/fake_arm.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QColor>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTest>

namespace {

// Scrolls `item` into the middle of its Flickable, then presses on its slider handle, moves
// the pointer in ten equal steps by `dx` and releases: what an operator's drag sends.
void dragSliderHandle(QQuickWindow* window, QQuickItem* flickable, QQuickItem* slider, qreal dx)
{
    // The slider's place is measured in the Flickable's content item, whose coordinates do not
    // change with scrolling.
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    const qreal top = slider->mapToItem(content, QPointF(0, 0)).y();
    // The furthest the content can scroll. The floor of 0 matters when the content is shorter than
    // the view, as std::clamp needs its lower bound not to exceed the upper one.
    const qreal most = std::max<qreal>(0, flickable->property("contentHeight").toReal() - flickable->height());
    // With a view 600 high, content 900 high and a slider at 700, the wish is 700 - 300 = 400,
    // which is held to the limit of 300.
    flickable->setProperty("contentY", std::clamp<qreal>(top - flickable->height() / 2, 0, most));
    // Lets the scroll take effect before the handle's scene position is read; the press would
    // otherwise aim at the old place.
    QCoreApplication::processEvents();
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const QPointF from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, {}, from.toPoint());
    for (int step = 1; step <= 10; ++step) {
        // Each point is worked out from the start, so rounding to whole pixels does not add up
        // over the steps. A dx of 120 gives 12 pixels a step, with 10 ms between the events.
        QTest::mouseMove(window, (from + QPointF(dx * step / 10, 0)).toPoint(), 10);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, (from + QPointF(dx, 0)).toPoint(), 10);
}

}  // namespace

// The view is wired to its state: sliders follow the pose once, the switch shows the editor,
// its button starts the executor whose controls appear, and a typed field reaches the state.
class TestPosePageQml : public QObject {
    Q_OBJECT
private slots:
    void editorAndControlsAreWired()
    {
        // Any QML warning from the application's resources fails the test. It is set before
        // loading, so warnings raised while the screen is built count too.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        // Z is 50 mm below zero, outside the slider's range, so that slider and value card have to
        // show different things.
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
        // The slider stops at its lower end of 0 while the card below shows the state's true -50.
        QTRY_COMPARE(host.item("slider_Z")->property("value").toDouble(), 0.0);
        QCOMPARE(host.item("valueCard_Z")->findChild<QQuickItem*>(QStringLiteral("valueText"))->property("text").toString(),
                 QStringLiteral("-50"));
        VERIFY_ONLY_PLAIN_TEXT(host.root());
        // The slider's own clamping to 0 must not come back as a user move, which would send the
        // arm to a height nobody chose.
        QVERIFY(link->commands().isEmpty());

        QVERIFY(!host.item("editorSlot")->isVisible());
        QMetaObject::invokeMethod(host.item("trajectorySwitch"), "toggle");
        // In Qt Quick Controls toggle() changes the checked state without emitting toggled(),
        // which is kept for user action, so the signal is invoked separately.
        QMetaObject::invokeMethod(host.item("trajectorySwitch"), "toggled");
        QTRY_VERIFY(page->editor());
        QTRY_VERIFY(host.item("editorSlot")->isVisible());
        // The mode segments carry their icons (circle outline, ruler); the speed presets none.
        const auto icon = [&host](const char* selector, int index) {
            // value(0) gives a null pointer when nothing matches, so a missing icon fails the
            // check below and is not dereferenced.
            return itemsNamed(host.item(selector), QStringLiteral("segmentIcon_%1").arg(index)).value(0);
        };
        // Both code points lie above 0xFFFF and take two UTF-16 units, hence char32_t and
        // fromUcs4() in place of a single QChar.
        const char32_t circleOutline = 0xF0766;
        const char32_t ruler = 0xF046D;
        QVERIFY(icon("modeSelector", 0) && icon("modeSelector", 1) && icon("speedSelector", 0));
        QCOMPARE(icon("modeSelector", 0)->property("text").toString(), QString::fromUcs4(&circleOutline, 1));
        QCOMPARE(icon("modeSelector", 1)->property("text").toString(), QString::fromUcs4(&ruler, 1));
        QVERIFY(icon("modeSelector", 1)->isVisible());
        // The speed selector has the icon item as well but keeps it hidden, so existence alone
        // would not tell the two selectors apart.
        QVERIFY(!icon("speedSelector", 0)->isVisible());
        QQuickItem* radius = host.item("field_radius");
        QVERIFY(radius);
        QCOMPARE(radius->property("text").toString(), QStringLiteral("40"));
        // Key events go to the item with focus. End and two Backspaces then remove the default
        // "40" before "30" is typed.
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
        // A trajectory command has plan_mode straight after its type, where a slider move's
        // command has a mode field first. Only the beginning is compared.
        QVERIFY(link->commands().first().startsWith(QStringLiteral(R"({"type":"set_tf","plan_mode":1,"x":0.38)")));
        QMetaObject::invokeMethod(host.item("stopButton"), "clicked");
        // Stop resets the total as well as the elapsed time.
        QTRY_COMPARE(host.item("timeText")->property("text").toString(), QStringLiteral("0.0s / 0.0s"));
    }

    // The speed bar's row keeps its aspect for the device type; only the mode in force is
    // raised: by its layer's shadow, or, under the software scene graph (where that layer would
    // draw nothing), by the theme's light edge and no layer.
    void speedBarAspectAndRaisedButton_data()
    {
        // The window width picks the device type, and the aspect is the row's width over its
        // height: at 15, a row 450 wide is 30 high.
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("aspect");
        QTest::newRow("mobile") << 500 << 15.0;
        QTest::newRow("tablet") << 900 << 18.0;
        QTest::newRow("desktop") << 1200 << 23.0;
    }

    void speedBarAspectAndRaisedButton()
    {
        QFETCH(int, width);
        QFETCH(double, aspect);
        ProviderScope scope;
        scope.set(speedModeProvider, SpeedMode::Sport);
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { width: 1200; height: 800; visible: true\n"
            "  readonly property color flatEdge: Theme.flatEdge\n"
            "  PoseControlScreen { objectName: \"poseScreen\"; anchors.fill: parent } }\n");
        QVERIFY(window);
        // Resized before it is shown, so the page is laid out for the device type under test.
        window->resize(width, 800);
        QVERIFY(host.show());
        QQuickItem* row = host.item("speedRow");
        QVERIFY(row);
        // The layout rounds to whole pixels.
        QTRY_VERIFY2(qAbs(row->height() - row->width() / aspect) <= 1,
                     qPrintable(QStringLiteral("%1 x %2").arg(row->width()).arg(row->height())));
        // An empty row of 0 x 0 would pass the aspect check above, so the height is checked on its
        // own.
        QVERIFY(row->height() > 0);
        // Asks the window which renderer it really got, so the same test holds on machines with
        // and without graphics hardware.
        const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        const auto raised = [&host, window, software](const char* name) {
            QQuickItem* button = host.item(name);
            // layer.enabled and border.width are grouped properties; QQmlProperty resolves the
            // dotted path, which QObject::property() does not.
            const bool layer = QQmlProperty::read(button, QStringLiteral("layer.enabled")).toBool();
            if (!software) {
                return layer;
            }
            // The edge must have a width and the theme's colour, which the window passes on
            // through its flatEdge property so that C++ can read it.
            const bool edge = QQmlProperty::read(button, QStringLiteral("border.width")).toReal() > 0
                              && QQmlProperty::read(button, QStringLiteral("border.color")).value<QColor>()
                                     == window->property("flatEdge").value<QColor>();
            return !layer && edge;
        };
        QVERIFY(raised("sportSpeed"));
        QVERIFY(!raised("normalSpeed"));
        QVERIFY(!raised("safeSpeed"));
        QCOMPARE(host.item("sportSpeed")->height(), row->height());
        // The sliders and their figures end where the scroll bar begins.
        QVERIFY(verticalScrollBarOf(host.item("controlsScroll")));
        // A positive reach would mean that some content lies beneath the scroll bar.
        QCOMPARE_LE(reachUnderScrollBar(host.item("controlsScroll")), 0.0);
    }

    // A real drag on a pose slider: the slider under the pointer stays the same item while the
    // values it sends come back, so each of the ten moves reaches the arm as one set_tf.
    void sliderDragStreamsToTheArm_data()
    {
        QTest::addColumn<QString>("slider");
        // One position slider and one rotation slider, as the two kinds fill different fields of
        // the command.
        QTest::newRow("X") << "slider_X";
        QTest::newRow("RZ") << "slider_RZ";
    }

    void sliderDragStreamsToTheArm()
    {
        QFETCH(QString, slider);
        const QString serial = QStringLiteral("POSE01");
        FakeArm arm{FakeArm::Options{testHost(), 8888, 8889, serial}};
        // The arm has to be listening before the communicator is created, because that call
        // connects to it.
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                      {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                      {QStringLiteral("serial"), serial}};
        ProviderScope scope;
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        QVERIFY(link);
        scope.set(communicatorProvider, link);
        // The pose is set by hand, so the page is ready without waiting for the arm to report one.
        scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose{0.25, 0.15, 0.3, 1, 0, 0, 0}));

        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(
            "import QtQuick\nimport QtQuick.Window\nimport Quillmoor\n"
            "Window { width: 1200; height: 800; visible: true\n"
            "  PoseControlScreen { objectName: \"poseScreen\"; anchors.fill: parent } }\n");
        QVERIFY(window);
        QVERIFY(host.show());
        auto* page = host.item("poseScreen")->property("pageState").value<PoseControlScreenState*>();
        QTRY_VERIFY(page->poseInitialized());
        // Turns null if the item is deleted during the drag, which is how the check after the drag
        // notices a rebuilt row.
        QPointer<QQuickItem> dragged = host.item(slider.toLatin1().constData());
        QVERIFY(dragged);
        const double before = dragged->property("value").toDouble();

        dragSliderHandle(window, host.item("controlsScroll"), dragged, 120);

        // Filters the arm's log, which may hold other commands, and reads it afresh on each call
        // so that the wait below sees new frames.
        const auto setTf = [&arm] {
            QList<Json> sent;
            for (const Json& command : arm.commands()) {
                if (command.value("type", "") == "set_tf") {
                    sent << command;
                }
            }
            return sent;
        };
        // Frames cross a real socket and arrive later than the drag ends, hence the wait. Ten is a
        // minimum, so an extra frame from the press or release does no harm.
        QTRY_VERIFY2(setTf().size() >= 10, qPrintable(QStringLiteral("set_tf frames: %1").arg(setTf().size())));
        qInfo("set_tf frames on the arm for one ten-step drag: %d", int(setTf().size()));
        // The handle followed the pointer, and the last frame carries where it stopped.
        QVERIFY(dragged);
        QVERIFY(dragged->property("value").toDouble() > before);
        using A = PoseControlScreenState;
        const Json last = setTf().last();
        // The command carries a quaternion and the page holds angles, so the expected value is
        // rebuilt from all three sliders. This makes the check work for the X and the RZ row
        // alike.
        const Quat q = quaternionFromEulerDegrees(page->value(A::axisRx), page->value(A::axisRy), page->value(A::axisRz));
        QCOMPARE(last.value("x", 0.0), page->value(A::axisX) / 1000);
        QCOMPARE(last.value("qz", 0.0), q.z);
        QTRY_VERIFY(link->isOpen());
        // Closes the link while the arm is still there to take part; the arm is a local and goes
        // away when the test returns.
        runTask(link->dispose());
    }
};

QUILLMOOR_TEST_MAIN(TestPosePageQml)
#include "test_pose_page_qml.moc"
