// camera-page-shot: the station connected to a running `fake-arm --camera`, steered to one
// camera scene for screenshots under xvfb: the camera tab with live frames ("camera"), the
// joint tab with the floating window dragged and snapped ("mini"), or the camera page after
// the idle stop ("paused"); "leave" shows the camera tab and then goes to the joint tab. Not
// part of the test run.
#include "main/scene_graph_choice.h"
#include "main/floating_camera_window.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "providers/camera_preview_provider.h"
#include "providers/core/provider_scope.h"
#include "support/connected_shell.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

void qml_register_types_Quillmoor();

namespace {

QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target,
                                 QString scene)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    auto* appState = window->findChild<MyAppState*>();
    if (scene == QLatin1String("mini")) {
        scope.get(cameraPreviewOverlayProvider).show();
        QTimer::singleShot(300, window, [appState] { appState->tapTab(1); });
        // A drag that ends 20 px from the left bound: it snaps there.
        QTimer::singleShot(1500, window, [window] {
            if (auto* mini = window->findChild<FloatingCameraWindowState*>()) {
                mini->dragBy(-mini->x() + 16 + 20, 140);
                mini->dragEnded();
            }
        });
        co_return;
    }
    QTimer::singleShot(300, window, [appState] { appState->tapTab(appState->cameraIndex()); });
    if (scene == QLatin1String("leave")) {
        // The page is left for the joint tab: the arm's preview is stopped 12 s later.
        QTimer::singleShot(4000, window, [appState] { appState->tapTab(1); });
    }
    if (scene == QLatin1String("paused")) {
        // As if the page had been left: the idle stop runs while the page stays on screen.
        QTimer::singleShot(2500, window, [&scope] { scope.get(cameraPreviewControllerProvider).setPageVisible(false); });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption scene(QStringLiteral("scene"), QStringLiteral("camera, mini, paused or leave."), QStringLiteral("name"),
                             QStringLiteral("camera"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {scene});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    CameraPreviewControllerTimings timings;
    timings.idleShutdown = std::chrono::milliseconds(1500);
    if (parser.value(scene) == QLatin1String("paused")) {
        scope.set(cameraPreviewControllerTimingsProvider, timings);
    }
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.value(scene)));
    return app.exec();
}
