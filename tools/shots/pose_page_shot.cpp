// pose-page-shot: the station connected to a running fake-arm on the pose tab, with the
// trajectory editor open and the default arc streaming; for screenshots under xvfb.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "screens/pose_control_screen.h"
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

QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target)
{
    // Resumes only when the shell is up, so both delays below count from that moment and not from
    // the program's start.
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    auto* appState = window->findChild<MyAppState*>();
    // The window is the context object of both timers, so neither fires once it is destroyed.
    QTimer::singleShot(300, window, [appState] { appState->tapTab(2); });
    // Has to come well after the tab switch, here 1.2 s later, because it looks for the page's
    // state among the window's children. If none is there yet, nothing happens.
    QTimer::singleShot(1500, window, [window] {
        if (auto* page = window->findChild<PoseControlScreenState*>()) {
            page->setTrajectoryMode(true);
            // Called after the mode is switched on, so the editor is open when the arc is
            // generated.
            page->editor()->generate();
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    const FakeArmTarget target = parseFakeArmTarget(parser, {});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    // The coroutine ends once the timers are set. Nothing here quits the program, so the window
    // stays up for an outside screenshot.
    guarded_zone::spawn(connectAndShow(scope, engine, target));
    return app.exec();
}
