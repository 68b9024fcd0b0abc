// hand-eye-page-shot: the station connected to a running `fake-arm --camera --calibration`, with
// the hand-eye page open and steered to one scene for screenshots under xvfb: "ready" (lists
// loaded), "session" (sampling), "samples" (six samples taken), "solve", "apply", "exit" (the
// exit question open), or "arm-view" (the result applied, the page left, and the arm view
// drawing the camera frame at it). --width sets the window's width. The window is 900 high and
// up to 1400 wide: give xvfb a larger screen, e.g. xvfb-run -a -s "-screen 0 1920x1200x24".
// Not part of the test run.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "providers/hand_eye_provider.h"
#include "providers/core/provider_scope.h"
#include "screens/hand_eye_calibration_screen.h"
#include "support/connected_shell.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

void qml_register_types_Quillmoor();

namespace {

// Waits (bounded) until `done` holds.
QCoro::Task<bool> until(std::function<bool()> done, int limitMs = 60000)
{
    for (int waited = 0; waited < limitMs; waited += 100) {
        if (done()) {
            co_return true;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return false;
}

QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target,
                                 QString scene, int width)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    if (width > 0) {
        window->setWidth(width);
    }
    auto* appState = window->findChild<MyAppState*>();
    appState->tapTab(3);
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    appState->navigator()->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/HandEyeCalibrationScreen.qml")),
                                {{QStringLiteral("navigator"), QVariant::fromValue(appState->navigator())}});
    QPointer<HandEyeCalibrationScreenState> page;
    co_await until([&] { return (page = window->findChild<HandEyeCalibrationScreenState*>()) != nullptr; });
    const auto phaseIs = [&page](CalibrationUiPhase phase) { return page && page->phase() == int(phase); };
    co_await until([&] { return phaseIs(CalibrationUiPhase::runtimeReady); });
    if (!page || scene == QLatin1String("ready")) {
        co_return;
    }
    if (scene == QLatin1String("exit")) {
        page->exitCalibration();
        co_return;
    }
    page->startSession();
    co_await until([&] { return phaseIs(CalibrationUiPhase::sessionActive); });
    if (!page || scene == QLatin1String("session")) {
        co_return;
    }
    co_await until([&] { return page && page->acceptedCount() + page->rejectedCount() >= 6; });
    if (!page || scene == QLatin1String("samples")) {
        co_return;
    }
    page->solve();
    co_await until([&] { return phaseIs(CalibrationUiPhase::resultReady); });
    if (!page || scene == QLatin1String("solve")) {
        co_return;
    }
    page->applyResult();
    if (scene != QLatin1String("arm-view")) {
        co_return;
    }
    co_await until([&] { return page && page->feedbackMessage() == QStringLiteral("新的标定结果已生效"); });
    // Left by the ordinary back: the page's close shuts the calibration down.
    appState->navigator()->pop();
    scope.set(showCalibrationCameraFrameProvider, true);
    appState->tapTab(3);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption scene(QStringLiteral("scene"),
                             QStringLiteral("ready, session, samples, solve, apply, exit or arm-view."),
                             QStringLiteral("name"), QStringLiteral("ready"));
    QCommandLineOption width(QStringLiteral("width"), QStringLiteral("Window width."), QStringLiteral("px"),
                             QStringLiteral("0"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {scene, width});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.value(scene), parser.value(width).toInt()));
    return app.exec();
}
