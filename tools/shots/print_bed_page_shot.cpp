// print-bed-page-shot: the station connected to a running `fake-arm --follow --camera`, with the
// print-bed pickup page open against a running `fake-workstation`, walked up to one stage and
// saved as a PNG at the given window width. Run under xvfb; not a test.
//   print-bed-page-shot --stage not-ready --width 1180 --out /tmp/x.png [--scroll 400] [--host 127.0.0.2]
#include "print_bed_shot_stages.h"
#include "shot_look.h"
#include "support/connected_shell.h"

#include "providers/core/provider_scope.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>

namespace {

// Filled by position in main(), in the order workstation, stage, width, scroll, out. Width and
// scroll are both int, so swapping them would go unnoticed.
struct Shot {
    QString workstation;
    QString stage;
    int width = 1180;
    int scroll = 0;
    QString out;
};

QCoro::Task<void> take(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target, Shot shot)
{
    using namespace std::chrono_literals;
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    // A configured gripper: the run's precondition.
    DeviceConfig device;
    device.gripperEnabled = true;
    device.gripperModel = GripperModel::standardParallel;
    // Has to be in place before the page is walked, as a stage may start a run.
    scope.set(deviceConfigProvider, device);
    scope.get(robotStateListenerProvider);
    // Only the width can be chosen; the height is fixed at 900. Set before the walk, so the page
    // is laid out at its final size from the start.
    window->resize(shot.width, 900);
    // False is taken to mean an unknown stage name. The name is not checked in main(), so the
    // mistake shows only after the shell has connected, and the program then ends with code 2.
    if (!co_await walkPrintBedPage(window, shot.workstation, shot.stage)) {
        qWarning().noquote() << "unknown stage; one of" << printBedShotStages().join(QStringLiteral(", "));
        QGuiApplication::exit(2);
        co_return;
    }
    // Found by its object name. If there is no such list, the picture is taken unscrolled.
    if (auto* list = window->findChild<QQuickItem*>(QStringLiteral("printBedList"))) {
        // Moves the list there directly, without a flick: a scroll of 400 puts the point 400
        // pixels down the content at the top of the view.
        list->setProperty("contentY", shot.scroll);
    }
    // Gives the scrolled page time to be drawn before it is grabbed.
    co_await QCoro::sleepFor(400ms);
    if (!window->grabWindow().save(shot.out)) {
        qWarning().noquote() << "cannot write" << shot.out;
    }
    QGuiApplication::quit();
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    // Kept in a variable because the same option is needed twice: to register it with the parser
    // and to read its value.
    const QCommandLineOption workstation = workstationUrlOption();
    QCommandLineOption stage(QStringLiteral("stage"), printBedShotStages().join(QStringLiteral(", ")),
                             QStringLiteral("name"), QStringLiteral("open"));
    QCommandLineOption width(QStringLiteral("width"), QStringLiteral("Window width in logical pixels."),
                             QStringLiteral("px"), QStringLiteral("1180"));
    QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The PNG to write."), QStringLiteral("file"),
                           QStringLiteral("/tmp/print-bed.png"));
    QCommandLineOption scroll(QStringLiteral("scroll"), QStringLiteral("Pixels to scroll the page down."),
                              QStringLiteral("px"), QStringLiteral("0"));
    // Parses the command line with these options added, so it must come before the value() calls
    // below.
    const FakeArmTarget target = parseFakeArmTarget(parser, {workstation, stage, width, out, scroll});
    useShotLook();

    ProviderScope scope;
    QQmlApplicationEngine engine;
    // The coroutine refers to the scope and the engine, which live here until exec() returns,
    // while the target and the Shot are passed by value.
    guarded_zone::spawn(take(scope, engine, target,
                             Shot{parser.value(workstation), parser.value(stage), parser.value(width).toInt(),
                                  parser.value(scroll).toInt(), parser.value(out)}));
    return app.exec();
}
