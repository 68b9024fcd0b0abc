// store-page-shot: the task store pushed over the shell, searched, its details dialog open and
// after "下载并使用" (the block programming page holding the program); each stage is saved as a PNG. Run under xvfb; not a test.
//   store-page-shot <output folder>
#include "main/scene_graph_choice.h"
#include "main/my_app_state.h"
#include "shot_look.h"
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "screens/app_store_screen.h"
#include "utils/guarded_zone.h"

#include <QCoroTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace {
// The root must be a Window, as main casts it to QQuickWindow, and it is visible from the start so
// that there is a rendered scene to grab. MyApp fills it, so the pictures show the whole shell at
// 1400 by 900.
const QByteArray document = "import QtQuick\n"
                            "import QtQuick.Controls.Material\n"
                            "import Quillmoor\n"
                            "Window { width: 1400; height: 900; visible: true; color: Theme.background;"
                            " Material.theme: Material.Dark; Material.primary: Theme.primary;"
                            " Material.accent: Theme.primary; MyApp { anchors.fill: parent } }\n";

QCoro::Task<void> run(QQuickWindow* window, QString out)
{
    using namespace std::chrono_literals;
    // The ".png" suffix also selects the file format: "1-store" is written as 1-store.png in the
    // output folder.
    auto shot = [window, out](const char* name) {
        window->grabWindow().save(QDir(out).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    };
    auto* appState = window->findChild<MyAppState*>();
    AppNavigator* navigator = appState->navigator();
    navigator->push(QUrl(QStringLiteral("qrc:/Quillmoor/screens/AppStoreScreen.qml")),
                    {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    // The waits let loading and animations settle before each grab. They add up to 4.2 s, the
    // least time a full run takes.
    co_await QCoro::sleepFor(1500ms);
    shot("1-store");
    auto* store = window->findChild<AppStoreScreenState*>();
    store->setSearchQuery(QStringLiteral("CARTESIAN"));
    co_await QCoro::sleepFor(300ms);
    shot("2-cartesian");
    store->setSearchQuery(QStringLiteral("line"));
    co_await QCoro::sleepFor(300ms);
    shot("3-none");
    // Clears the search before the task is opened; otherwise "line" would still be the query
    // behind the dialog in the next picture.
    store->setSearchQuery(QString());
    store->openLocalTask(2);
    co_await QCoro::sleepFor(600ms);
    shot("4-details");
    // Looked up only after the 600 ms wait, when the dialog has had time to open. Without one,
    // nothing is accepted but the last picture is still taken.
    DialogHandle* details = navigator->findChild<DialogHandle*>();
    if (details) {
        details->close(true);
    }
    co_await QCoro::sleepFor(1500ms);
    shot("5-used");
    QGuiApplication::quit();
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    const QStringList args = app.arguments();
    // The first argument is the program's own name, so one folder makes two. Wrong usage exits
    // with 2, a window that could not be made with 1.
    if (args.size() < 2) {
        qWarning("usage: store-page-shot <output folder>");
        return 2;
    }
    useShotLook();

    // Declared before the engine and so destroyed after it, which keeps the providers alive while
    // the QML objects are torn down.
    ProviderScope scope;
    QQmlApplicationEngine engine;
    // Has to come before loadData(), which resolves the document's imports.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(document);
    // value(0) gives null on an empty list, so a document that failed to load ends in the same
    // check as a root of the wrong type.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        return 1;
    }
    guarded_zone::spawn(run(window, args.at(1)));
    return app.exec();
}
