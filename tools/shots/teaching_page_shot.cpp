// teaching-page-shot: the station connected to a running `fake-arm --follow`, on the teaching
// page with two taught trajectories (the first selected, its tool path drawn); with --replay it
// starts replaying the selection. For screenshots under xvfb; not part of the test run.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/saved_trajectories_provider.h"
#include "screens/trajectory_teaching_screen.h"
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

#include <cmath>

void qml_register_types_Quillmoor();

namespace {

// A sweep of joints 1 and 2 around the initial pose, as a hand would teach it.
QList<JointFrame> sweep(int frames, double reach)
{
    QList<JointFrame> points;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / double(frames - 1);
        points.append({reach * std::sin(t * M_PI), 0.6 + 0.3 * t, 2.1 - 0.4 * t, 0.0, 0.3 * t, 0.0});
    }
    return points;
}

QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target,
                                 bool replay)
{
    scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("取放示教 A"), sweep(120, 0.8));
    scope.get(savedTrajectoriesProvider).addTrajectory(QStringLiteral("pick_A-2"), sweep(60, -0.5));
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    auto* appState = window->findChild<MyAppState*>();
    // As the function centre's card opens it, once the shell has drawn.
    QTimer::singleShot(500, window, [appState] {
        appState->navigator()->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/TrajectoryTeachingScreen.qml")),
                                    {{QStringLiteral("navigator"), QVariant::fromValue(appState->navigator())}});
    });
    QTimer::singleShot(1500, window, [window, replay] {
        if (auto* page = window->findChild<TrajectoryTeachingScreenState*>()) {
            page->selectTrajectory(0);
            if (replay) {
                page->pressReplay();
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption replay(QStringLiteral("replay"), QStringLiteral("Start replaying the selected trajectory."));
    const FakeArmTarget target = parseFakeArmTarget(parser, {replay});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.isSet(replay)));
    return app.exec();
}
