// The interactive tab: its mode and hint, the switch passed on to the arm view's gizmo, and the
// page in the shell.
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/interactive_control_screen.h"
#include "support/connected_shell.h"
#include "support/qml_test_host.h"
#include "support/recording_communicator.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "support/qml_test_host.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// Both tests put this pose into endEffectorPoseProvider before the arm view exists, so the view
// has an end-effector position from the start. qw = 1 is the scalar part of a quaternion for no
// rotation.
Pose pose()
{
    Pose p;
    p.x = 0.3;
    p.y = 0.1;
    p.z = 0.2;
    p.qw = 1;
    return p;
}

// Finds the label by its text property, not by a name. Just the direct children are searched, the
// first match wins, and a box with no such child gives an empty string. The box is dereferenced at
// once, so it must not be null.
QString hintOf(QQuickItem* hintBox)
{
    for (QQuickItem* child : hintBox->childItems()) {
        if (child->property("text").isValid()) {
            return child->property("text").toString();
        }
    }
    return {};
}

}  // namespace

// The first test drives the state objects directly; the second loads the whole shell. Each builds
// its own scope and link, so neither depends on what the other left behind.
class TestInteractivePage : public QObject {
    Q_OBJECT
private slots:
    // Rotate shows the ring hint and puts the gizmo into local space with a 10° snap; pressing
    // it again changes nothing and nothing is ever sent by the page.
    void modeButtonsSwitchTheGizmo()
    {
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.set(endEffectorPoseProvider, std::optional<Pose>(pose()));
        Arm3DViewState::Options options;
        // The checks below dereference view.gizmo(), so the view has to be built with one.
        options.showGizmo = true;
        Arm3DViewState view(options, scope);
        InteractiveControlScreenState page;
        QCOMPARE(page.gizmoMode(), InteractiveControlScreenState::GizmoMode::Translate);
        QCOMPARE(page.hint(), QStringLiteral("💡 拖动箭头移动"));

        // Before the view's set-up only the page follows.
        page.setViewState(&view);
        page.selectMode(InteractiveControlScreenState::GizmoMode::Rotate);
        QCOMPARE(page.hint(), QStringLiteral("💡 拖动圆环旋转"));
        view.setLayoutSize(400, 300);
        QVERIFY(testwait::until([&view] { return view.phase() == "ready"; }, 10000));
        // The page is already in Rotate, yet the gizmo still translates: a mode chosen before
        // set-up is not replayed once the view is ready.
        QCOMPARE(view.gizmo()->mode(), scene3d::TransformGizmo::Mode::translate);

        // The spy starts after the first Rotate, so it counts 0 for the repeated press and 1 for
        // the switch back.
        QSignalSpy modeChanges(&page, &InteractiveControlScreenState::gizmoModeChanged);
        page.selectMode(InteractiveControlScreenState::GizmoMode::Rotate);  // aligns the gizmo; the page's mode stays
        QCOMPARE(int(modeChanges.size()), 0);
        QCOMPARE(view.gizmo()->mode(), scene3d::TransformGizmo::Mode::rotate);
        QCOMPARE(view.gizmo()->space(), scene3d::TransformGizmo::Space::local);
        // π / 18 rad is 180° / 18 = 10°.
        QCOMPARE(view.gizmo()->rotationSnap(), std::optional<double>(M_PI / 18));

        page.selectMode(InteractiveControlScreenState::GizmoMode::Translate);
        QCOMPARE(int(modeChanges.size()), 1);
        QCOMPARE(page.hint(), QStringLiteral("💡 拖动箭头移动"));
        QCOMPARE(view.gizmo()->mode(), scene3d::TransformGizmo::Mode::translate);
        QCOMPARE(view.gizmo()->space(), scene3d::TransformGizmo::Space::world);
        QVERIFY(link->commands().isEmpty());
    }

    // The shell shows the page on the interactive tab; its buttons reach the state.
    void shellShowsThePageOnTheInteractiveTab()
    {
        // Warnings from QML carry the qrc:/ address of their file, so a broken binding fails the
        // test. This must be set before the shell loads.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(endEffectorPoseProvider, std::optional<Pose>(pose()));
        setConnectedCells(scope, link, SelectedRobot{{"ip", "127.0.0.1"}, {"serial", "TEST01"}});
        QmlTestHost host;
        QQuickWindow* window = host.loadMain(QSize(1400, 900));
        QVERIFY(window);
        auto* appState = host.find<MyAppState>();
        QVERIFY(appState);
        // tapTab takes a position, so the wide layout and its full list of tabs must be there
        // before position 3 is used.
        QTRY_VERIFY(!appState->compact() && appState->navItems().size() >= 5);
        appState->tapTab(3);
        QTRY_COMPARE(appState->currentPage(), QStringLiteral("interactive"));
        QTRY_VERIFY(host.item("gizmoHint"));
        auto* page = window->findChild<InteractiveControlScreenState*>();
        QVERIFY(page);
        // The view state may reach the page after the page itself is found, hence the wait.
        QTRY_VERIFY(page->viewState());
        QVERIFY(page->viewState()->property("showGizmo").toBool());
        QVERIFY(!page->viewState()->property("showTrajectory").toBool());
        QCOMPARE(hintOf(host.item("gizmoHint")), QStringLiteral("💡 拖动箭头移动"));

        auto* rotate = host.item("rotateModeButton");
        QVERIFY(rotate);
        // Raises the button's signal by name, without mouse or focus. The handler runs within the
        // call, so the mode is compared at once while the displayed hint is polled.
        QMetaObject::invokeMethod(rotate, "clicked");
        QCOMPARE(page->gizmoMode(), InteractiveControlScreenState::GizmoMode::Rotate);
        QTRY_COMPARE(hintOf(host.item("gizmoHint")), QStringLiteral("💡 拖动圆环旋转"));
        QVERIFY(link->commands().isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestInteractivePage)
#include "test_interactive_page.moc"
