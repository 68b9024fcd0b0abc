// grasp-page-shot: the station connected to a running `fake-arm --camera`, with the
// point-cloud grasp page open against a running `fake-workstation`, walked up to one stage for
// screenshots under xvfb: "open", "check", "scan", "reconstruct", "segment", "cluster" (the
// second cluster chosen) or "fit" (the model path through the scripted file dialog).
// `--scroll` moves the page down that many pixels. Not part of the test run.
#include "main/scene_graph_choice.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "platform/host_service_registry.h"
#include "providers/core/provider_scope.h"
#include "screens/point_cloud_grasp_screen.h"
#include "support/connected_shell.h"
#include "support/fake_file_dialogs.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

// Brings the grasp page to a chosen stage by running each stage before it in order, as a user
// would. The walk is a coroutine spawned from main: it connects the shell, pushes the page, points
// it at the workstation, then awaits the page's own tasks one after another. The file dialog is
// replaced through the service registry, so picking a model needs no user. The program does not
// quit by itself and leaves the page up for the screenshot.
void qml_register_types_Quillmoor();

namespace {

// Passed by value into the coroutine, so its strings stay valid across every suspension, after
// main's temporaries are gone.
struct Walk {
    QString workstation;
    QString stage;
    QString model;
    int scroll = 0;
};

QCoro::Task<void> walk(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target, Walk w)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    auto* appState = window->findChild<MyAppState*>();
    AppNavigator* navigator = appState->navigator();
    navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/PointCloudGraspScreen.qml")),
                    {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    co_await QCoro::sleepFor(std::chrono::milliseconds(800));
    auto* page = window->findChild<PointCloudGraspScreenState*>();
    if (!page) {
        qWarning("grasp page not found");
        co_return;
    }
    page->setServiceUrl(w.workstation);
    const QStringList stages{"open", "check", "scan", "reconstruct", "segment", "cluster", "fit"};
    // The position in the list decides how far to go: "segment" is 4, so the check, scan,
    // reconstruction and segmentation run and the cluster choice does not. An unknown name gives
    // -1 and acts like "open".
    const int last = stages.indexOf(w.stage);
    if (last >= 1) {
        // Each task is awaited to its end before the next begins, since the later stages build on
        // the earlier results.
        co_await page->refreshHealthTask();
    }
    if (last >= 2) {
        co_await page->startScanTask();
    }
    if (last >= 3) {
        co_await page->reconstructionTask();
    }
    if (last >= 4) {
        co_await page->segmentationTask();
    }
    if (last >= 5) {
        // The index counts from zero, so 1 is the second cluster.
        page->selectCluster(1);
    }
    if (last >= 6) {
        // The scripted dialog answers with the --model path. The pick is awaited first, so the
        // path is there when the fit starts.
        co_await page->pickModelPathTask();
        co_await page->poseFitTask();
    }
    // Scrolled last, once the stages have filled the page. The position is written straight to
    // contentY, with no animation to wait for.
    if (auto* list = window->findChild<QQuickItem*>(QStringLiteral("graspList"))) {
        list->setProperty("contentY", w.scroll);
    }
    // Failed stages do not stop the walk, so this line is where to look when a picture is not as
    // expected.
    qInfo().noquote() << "stage" << w.stage << "info:" << page->infoMessage() << "error:" << page->errorMessage();
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption workstation(QStringLiteral("workstation"), QStringLiteral("The fake workstation's base URL."),
                                   QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8893"));
    QCommandLineOption stage(QStringLiteral("stage"), QStringLiteral("open, check, scan, reconstruct, segment, cluster or fit."),
                             QStringLiteral("name"), QStringLiteral("open"));
    QCommandLineOption model(QStringLiteral("model"), QStringLiteral("The path the file dialog answers."), QStringLiteral("path"),
                             QStringLiteral("/tmp/part_model.ply"));
    QCommandLineOption scroll(QStringLiteral("scroll"), QStringLiteral("Pixels to scroll the page down."), QStringLiteral("px"),
                              QStringLiteral("0"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {workstation, stage, model, scroll});

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    qml_register_types_Quillmoor();
    FakeFileDialogs dialogs;
    dialogs.answers = {parser.value(model)};
    HostServiceRegistry platform;
    platform.fileDialogs = &dialogs;
    // The registry and dialogs are declared before the scope that uses them, so they outlive it.
    ProviderScope scope(&platform);
    QQmlApplicationEngine engine;
    guarded_zone::spawn(walk(scope, engine, target,
                             Walk{parser.value(workstation), parser.value(stage), parser.value(model), parser.value(scroll).toInt()}));
    return app.exec();
}
