// interactive-page-shot: opens the station already connected to a running fake-arm and shows the
// joint tab (with a held J2 slider) or the interactive tab (after a short synthetic drag on the
// gizmo's X arrow, then hovering it); for screenshots under xvfb. Not part of the test run.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/interactive_control_screen.h"
#include "screens/joint_control_screen.h"
#include "support/connected_shell.h"
#include "utils/guarded_zone.h"
#include "widgets/scene_view_item.h"

#include "scene3d/objects.h"

#include <QCommandLineParser>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

// Opens one tab of the connected station and puts it in a state that normally needs a hand on the
// mouse. A coroutine waits for the connection and then sets two timers, one to switch the tab and
// a later one to act on it. On the interactive tab, points given in gizmo units are projected to
// pixels and fed to the viewer as pointer events, and afterwards the real cursor is placed on a
// handle. The window stays open for the screenshot.
void qml_register_types_Quillmoor();

namespace {

// Depth-first search that returns the first match, or null. It follows childItems, the visual
// tree, which can differ from the QObject parents that findChild follows.
SceneViewItem* sceneItemIn(QQuickItem* root)
{
    if (auto* item = qobject_cast<SceneViewItem*>(root)) {
        return item;
    }
    for (QQuickItem* child : root->childItems()) {
        if (auto* found = sceneItemIn(child)) {
            return found;
        }
    }
    return nullptr;
}

// Turns a point near the gizmo into a pixel of the view. The units are multiples of the gizmo's
// scale along the world axes, counted from the target, so a handle keeps the same units at every
// zoom.
QPointF pixelAt(Arm3DViewState& view, const Eigen::Vector3d& units)
{
    scene3d::PerspectiveCamera& camera = view.viewer()->camera();
    // Refreshes the gizmo before its scale is read, so the result fits the present camera and
    // target.
    view.gizmo()->update();
    const Eigen::Vector3d world = view.gizmoTarget()->worldPosition() + units * view.gizmo()->worldScale();
    const Eigen::Vector4d c = camera.projectionMatrix() * camera.viewMatrix() * world.homogeneous();
    const QSize size = view.viewer()->renderer()->size();
    // Divides by w, then maps -1..1 to the view, with y turned over because pixels count
    // downwards. In an 800 by 600 view the centre (0, 0) gives (400, 300), and y = 1 gives row 0.
    return {(c.x() / c.w() + 1) / 2 * size.width(), (1 - c.y() / c.w()) / 2 * size.height()};
}

void dragAndHover(QQuickWindow* window, bool rotate)
{
    auto* page = window->findChild<InteractiveControlScreenState*>();
    Arm3DViewState* view = page ? page->viewState() : nullptr;
    // The page, its view, the gizmo and the renderer must all be there, as the code below uses
    // them unchecked.
    if (!view || !view->gizmo() || !view->viewer()->renderer()) {
        qWarning("no gizmo to drag");
        return;
    }
    scene3d::Viewer& viewer = *view->viewer();
    const QSizeF size = viewer.renderer()->size();
    if (rotate) {
        page->selectMode(InteractiveControlScreenState::GizmoMode::Rotate);
    }
    viewer.pointerDown(pixelAt(*view, {0.5, 0, 0}), size);
    // Several small moves between press and release, like a real drag. Each pixel is worked out
    // anew, so it starts from wherever the target is by then.
    for (double u : {0.55, 0.6, 0.65}) {
        viewer.pointerMove(pixelAt(*view, {u, 0, 0}), size);
    }
    viewer.pointerUp(pixelAt(*view, {0.65, 0, 0}), size);
    // The real cursor over a handle, so the window's own hover events light it up.
    if (auto* item = sceneItemIn(window->contentItem())) {
        // For rotation, a point on the unit circle at 0.8 rad, about (0.70, 0.72), which keeps
        // clear of both axes.
        const QPointF handle = rotate ? pixelAt(*view, {std::cos(0.8), std::sin(0.8), 0}) : pixelAt(*view, {0.5, 0, 0});
        QCursor::setPos(item->mapToGlobal(handle).toPoint());
        // Reads the hovered handle a second later, when the event loop has delivered the cursor's
        // move. The view is the timer's context, so nothing runs if it is destroyed first.
        QTimer::singleShot(1000, view, [view, handle] {
            qInfo() << "cursor at" << handle << "hovered handle" << int(view->gizmo()->hoveredAxis());
        });
    }
}

QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target, int tab,
                                 bool rotate)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    auto* appState = window->findChild<MyAppState*>();
    // Late enough for the first live pose to have placed the gizmo's box.
    QTimer::singleShot(1500, window, [appState, tab] { appState->tapTab(tab); });
    // Fires 2.5 s after the tab switch, so the page exists by then. The coroutine has ended long
    // before, which is why the tab and flag are captured by value.
    QTimer::singleShot(4000, window, [window, tab, rotate] {
        if (auto* joints = window->findChild<JointControlScreenState*>(); joints && tab == 1) {
            // Enabled first, then J2 is pressed and not released here, so the slider stays held
            // for the picture.
            joints->pressEnable();
            joints->setJointPressed(2, true);
        } else if (tab == 3) {
            dragAndHover(window, rotate);
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption tab(QStringLiteral("tab"), QStringLiteral("1 joint, 3 interactive."), QStringLiteral("n"),
                           QStringLiteral("3"));
    QCommandLineOption rotate(QStringLiteral("rotate"), QStringLiteral("Switch the gizmo to rotate first."));
    const FakeArmTarget target = parseFakeArmTarget(parser, {tab, rotate});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.value(tab).toInt(), parser.isSet(rotate)));
    return app.exec();
}
