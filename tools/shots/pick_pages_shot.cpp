// pick-pages-shot: one pick page ("--page assembly" or "print-bed") in the shell connected to an
// arm that follows its set_tf commands, with its camera runtimes and the fake workstation, all
// in this process on one loopback address (--host); the page is driven to a named stage
// (--stage), the window sized so the page body is --width logical pixels wide (--height high),
// and grabbed to --out. Each page's stages live in their own file (pick_pages_stages.h). For xvfb-run; not a test.
#include "main/scene_graph_choice.h"
#include "pick_pages_stages.h"

#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "navigation/app_navigator.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "support/connected_shell.h"
#include "support/fake_pick_station.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include <map>

void qml_register_types_Quillmoor();

namespace {

struct RegisteredPage {
    QUrl qml;
    QList<PickPageStage> stages;
};

// Built on first use and shared by addPickPage(), main() and shoot(). Map entries keep their
// address when others are added, so shoot() can hold a reference to one across its waits.
std::map<QString, RegisteredPage>& pages()
{
    static std::map<QString, RegisteredPage> registry;
    return registry;
}

// Filled by position in main(), so the order of the fields matters: swapping width and height
// would still compile.
struct ShotRequest {
    QString page;
    QString stage;
    int width = 1180;
    int height = 900;
    QString out;
};

// The pushed page: the last shown item with a page state under the window's content.
QQuickItem* findPage(QQuickItem* root)
{
    // Overwritten by each later match, so the last one in child order wins, and a match nested
    // inside another wins over the outer one. Stays null when nothing matches.
    QQuickItem* found = nullptr;
    // A lambda cannot name itself, so it receives itself as `self` in order to recurse.
    const auto visit = [&found](auto&& self, QQuickItem* item) -> void {
        for (QQuickItem* child : item->childItems()) {
            if (child->property("pageState").isValid() && child->isVisible()) {
                found = child;
            }
            // Descends into matches and hidden items too. The children of a hidden item report
            // themselves as not visible, so they cannot match.
            self(self, child);
        }
    };
    visit(visit, root);
    return found;
}

// Polls every 50 ms until `ready` holds or the limit passes. It does not say which of the two
// happened, so a caller that depends on the condition must check it afterwards.
QCoro::Task<void> waitFor(std::function<bool()> ready, std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    while (!ready() && waited.elapsed() < limit.count()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
}

QCoro::Task<void> shoot(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target, FakeArm& arm,
                        FakeWorkstationService& workstation, ShotRequest request)
{
    // at() throws for an unknown name; main() has looked the page up before spawning this.
    const RegisteredPage& registered = pages().at(request.page);
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    // The gripper the plans are made for, and the live cells from the link.
    DeviceConfig device;
    device.gripperEnabled = true;
    device.gripperModel = GripperModel::standardParallel;
    // Set before the page is pushed, so the page finds the gripper configured when it opens.
    scope.set(deviceConfigProvider, device);
    // The result is dropped; the call is made for its effect, ahead of the wait for a pose.
    scope.get(robotStateListenerProvider);
    const std::chrono::milliseconds limit(5000);
    const std::function<bool()> posed = [&scope] { return scope.read(endEffectorPoseProvider).has_value(); };
    // A pose that never comes does not stop the run: after 5 s the page is pushed anyway.
    co_await waitFor(posed, limit);

    QPointer<MyAppState> appState = window->findChild<MyAppState*>();
    AppNavigator* navigator = appState->navigator();
    navigator->push(registered.qml, {{QStringLiteral("navigator"), QVariant::fromValue(navigator)}});
    QQuickItem* page = nullptr;
    // Both the test and the search: every poll stores its result in `page`, which lives in this
    // coroutine's frame for the whole wait. A timeout therefore leaves it null for the check
    // below.
    const std::function<bool()> shown = [&page, window] {
        page = findPage(window->contentItem());
        return page != nullptr;
    };
    co_await waitFor(shown, limit);
    if (!page) {
        qCritical("the page did not open");
        QCoreApplication::exit(1);
        co_return;
    }
    // The page body gets the asked width (the shell may still resize the window meanwhile).
    for (int attempt = 0; attempt < 10 && int(page->width()) != request.width; ++attempt) {
        // Corrects the window by what the page lacks, since the shell takes part of the width.
        // With a window of 1300, a page of 1100 and 1180 asked for, the window becomes 1380. The
        // page is measured again after each pause, for at most ten rounds.
        window->setWidth(window->width() + request.width - int(page->width()));
        window->setHeight(request.height);
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    }
    // Logs the width really reached, which can differ from the one asked for once the rounds are
    // used up.
    qInfo().noquote() << "page body width" << page->width();

    // Filled in the order of the struct's fields. The references in it point at objects owned by
    // main().
    PickPageShot shot{scope, window, page, arm, workstation};
    for (const PickPageStage& stage : registered.stages) {
        if (stage.name == request.stage) {
            // Awaited, so `shot` stays alive while the driver uses it and the grab comes after the
            // driver has ended.
            co_await stage.drive(shot);
        }
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(600));
    const bool saved = window->grabWindow().save(request.out);
    qInfo().noquote() << (saved ? "saved" : "could not save") << request.out;
    // Ends exec() in main() with this code: 0 for a written picture, 1 for a failed save.
    QCoreApplication::exit(saved ? 0 : 1);
}

}  // namespace

void addPickPage(const QString& page, const QUrl& qml, QList<PickPageStage> stages)
{
    // Adding the same page name again replaces the earlier entry. The stages keep their order,
    // which is also the order main() prints them in.
    pages()[page] = RegisteredPage{qml, std::move(stages)};
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    // Both must run before the page and stage are checked below, because that check reads the
    // registry.
    registerAssemblyStages();
    registerPrintBedStages();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One pick page driven to a stage and grabbed."));
    parser.addHelpOption();
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("assembly or print-bed."), QStringLiteral("page"),
                                  QStringLiteral("assembly"));
    const QCommandLineOption stage(QStringLiteral("stage"), QStringLiteral("The stage to drive the page to."),
                                   QStringLiteral("name"), QStringLiteral("open"));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("The page body's width in logical pixels."),
                                   QStringLiteral("px"), QStringLiteral("1180"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("The window's height in logical pixels."),
                                    QStringLiteral("px"), QStringLiteral("900"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The PNG to write."), QStringLiteral("file"),
                                 QStringLiteral("pick-page.png"));
    const FakeArmTarget target = parseFakeArmTarget(parser, {page, stage, width, height, out});

    // toInt() gives 0 for text that is not a number, so a width of "abc" fails the minimum of 200
    // below.
    ShotRequest request{parser.value(page), parser.value(stage), parser.value(width).toInt(), parser.value(height).toInt(),
                        parser.value(out)};
    const auto registered = pages().find(request.page);
    bool knownStage = false;
    QStringList names;
    if (registered != pages().end()) {
        for (const PickPageStage& s : registered->second.stages) {
            names << s.name;
            knownStage = knownStage || s.name == request.stage;
        }
    }
    // An unknown page leaves `knownStage` false and the list of names empty, so one test covers
    // the page and the stage.
    if (!knownStage || request.width < 200 || request.height < 200) {
        qCritical().noquote() << "unknown page or stage; stages of" << request.page << ":" << names.join(QStringLiteral(", "));
        return 2;
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    // Uses the same host and serial that the shell will connect to, and has to be started before
    // shoot() is spawned. Declared ahead of the scope and the engine, so it is destroyed after
    // both.
    FakePickStation station(QHostAddress(target.host), target.serial);
    if (!station.start()) {
        qCritical().noquote() << station.errorText();
        return 1;
    }

    qml_register_types_Quillmoor();
    ProviderScope scope;
    QQmlApplicationEngine engine;
    // The coroutine keeps references to these locals, which last until exec() returns; the request
    // is copied into it.
    guarded_zone::spawn(shoot(scope, engine, target, station.arm(), station.workstation(), request));
    return app.exec();
}
