// block-page-shot: the station connected to a running `fake-arm --follow`; the task store's
// "抓取演示" taken with "下载并使用" onto the block programming page, a pose block selected, the
// program running and finished. Each stage is saved as a PNG in the folder given with --out.
// For screenshots under xvfb; not part of the test run.
#include "main/scene_graph_choice.h"
#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "screens/app_store_screen.h"
#include "screens/block_programming_screen.h"
#include "shot_look.h"
#include "support/connected_shell.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace {

// Walks the station through a fixed scenario in one coroutine, which main spawns before it enters
// the event loop. Once the shell is connected, the coroutine pushes the store page, accepts the
// task's dialog and looks up the block page that this should have opened. The sleeps between steps
// give QML time to build each page before findChild looks for it. The scope and engine are
// references to locals of main that last until exec returns, while the target and folder are
// copies held across the suspensions.
QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target, QString out)
{
    using namespace std::chrono_literals;
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    if (!window) {
        QGuiApplication::exit(1);
        co_return;
    }
    const auto shot = [window, out](const char* name) {
        if (!out.isEmpty()) {
            window->grabWindow().save(QDir(out).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
        }
    };
    AppNavigator* navigator = window->findChild<MyAppState*>()->navigator();
    co_await QCoro::sleepFor(500ms);
    navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/AppStoreScreen.qml")),
                    {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    co_await QCoro::sleepFor(800ms);
    window->findChild<AppStoreScreenState*>()->openLocalTask(0);
    co_await QCoro::sleepFor(500ms);
    // Closing with true accepts the dialog. Without a dialog the walk goes on, and a missing block
    // page then ends the run with exit code 1.
    if (auto* details = navigator->findChild<DialogHandle*>()) {
        details->close(true);
    }
    co_await QCoro::sleepFor(1200ms);
    auto* page = window->findChild<BlockProgrammingScreenState*>();
    if (!page) {
        QGuiApplication::exit(1);
        co_return;
    }
    page->selectBlock(1);
    co_await QCoro::sleepFor(300ms);
    shot("1-program");
    page->runProgram();
    co_await QCoro::sleepFor(2500ms);
    shot("2-running");
    // Polls every 200 ms with no upper limit, so the finished picture is taken within about half a
    // second of the program's end, however long it runs.
    while (page->running()) {
        co_await QCoro::sleepFor(200ms);
    }
    co_await QCoro::sleepFor(300ms);
    shot("3-finished");
    page->selectBlock(3);
    page->addBlock(int(BlockType::playTrajectory));
    co_await QCoro::sleepFor(300ms);
    shot("4-play-block");
    // Without a folder nothing was saved, and the window stays open to be looked at.
    if (!out.isEmpty()) {
        QGuiApplication::quit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Save the stages as PNGs here, then quit."),
                                 QStringLiteral("folder"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {outOption});
    useShotLook();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    guarded_zone::spawn(connectAndShow(scope, engine, target, parser.value(outOption)));
    return app.exec();
}
