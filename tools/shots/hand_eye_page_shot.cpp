// hand-eye-page-shot: the station connected to a running `fake-arm --camera --calibration`, with
// the hand-eye page open and steered to one scene for screenshots under xvfb: "ready" (lists
// loaded), "session" (sampling), "samples" (six samples taken), "solve", "apply", or "exit" (the
// exit question open). Not part of the test run.
#include "main/my_app_state.h"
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
                                 QString scene)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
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
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption scene(QStringLiteral("scene"), QStringLiteral("ready, session, samples, solve, apply or exit."),
                             QStringLiteral("name"), QStringLiteral("ready"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {scene});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    QFontDatabase::addApplicationFont(
        QDir(QStringLiteral(QUILLMOOR_FONT_DIR)).filePath(QStringLiteral("materialdesignicons-webfont.ttf")));

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.value(scene)));
    return app.exec();
}
