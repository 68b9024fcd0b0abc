// pick-plan-demo: a plan from the fake workstation carried out by the plan executor through the
// station's own arm link to the fake arm (following motion, camera runtimes), with the shell on
// the joint tab. Prints every request and command as it goes out, with the time since the run
// began; --log writes them untimed in the golden-log format, --shot grabs the window mid-run and
// at the end. Every fake runs in this process on one loopback address; for xvfb-run.
#include "main/my_app_state.h"
#include "main/station_fonts.h"
#include "providers/core/provider_scope.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "services/assembly_service.h"
#include "services/plan_sequence_executor.h"
#include "services/print_bed_pickup_service.h"
#include "support/connected_shell.h"
#include "support/fake_arm.h"
#include "support/fake_pick_station.h"
#include "support/fake_workstation_service.h"
#include "support/plan_run_log.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>

// Runs one plan from request to finished motion inside a single process and event loop. main
// checks the options, starts the fake station and spawns a coroutine, which waits for the shell to
// connect, fetches the plan, hands it to the executor and ends the program. Signals from the fake
// arm and the fake workstation feed the printed lines, the log and the mid-run picture. The
// coroutine holds references to main's objects, so they must stay alive until exec() returns.
void qml_register_types_Quillmoor();

namespace {

// The grab that shows the arm on its way: after this many commands.
constexpr int kMidRunCommand = 8;

// An empty logPath or shotDir switches that output off.
struct DemoOptions {
    PlanPage page = PlanPage::assembly;
    QString logPath;
    QString shotDir;
};

// Does nothing without a folder or a window. The folder must already exist, as saving does not
// create it; a failed save is only reported and does not change the exit status.
void grab(QQuickWindow* window, const QString& dir, const QString& name)
{
    if (dir.isEmpty() || !window) {
        return;
    }
    const QString path = QDir(dir).filePath(name);
    qInfo().noquote() << (window->grabWindow().save(path) ? "saved" : "could not save") << path;
}

// Returns true when no path was given, so a run without --log counts as written. A file that
// cannot be opened or takes fewer bytes than expected gives false, which becomes exit status 1.
bool writeLog(const QString& path, const QStringList& lines)
{
    if (path.isEmpty()) {
        return true;
    }
    QFile file(path);
    // Each line ends in a newline, the last one too: two lines a and b give "a\nb\n". An empty run
    // gives an empty file and not a lone newline.
    const QByteArray text = lines.isEmpty() ? QByteArray() : (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The gripper the plan's widths are meant for.
DeviceConfig demoDevice()
{
    DeviceConfig device;
    device.gripperEnabled = true;
    device.gripperModel = GripperModel::standardParallel;
    return device;
}

// The target and the options are taken by value, so the coroutine keeps its own copies across
// suspensions; the reference parameters rely on main's locals staying alive.
QCoro::Task<void> runDemo(ProviderScope& scope, QQmlApplicationEngine& engine, FakeArmTarget target,
                          FakeWorkstationService& workstation, FakeArm& arm, DemoOptions options)
{
    QQuickWindow* window = co_await showShellConnectedTo(engine, scope, target);
    // Becomes null if the shell drops the object while the coroutine is suspended, which is why
    // the loop below tests it on every round.
    QPointer<MyAppState> appState = window->findChild<MyAppState*>();
    scope.set(deviceConfigProvider, demoDevice());
    scope.get(robotStateListenerProvider);
    // The joint tab once the shell has its tabs, and an arm pose to start from.
    QElapsedTimer waited;
    waited.start();
    // Ends early once the joint page is shown and a pose has arrived. After 5 s the run goes on
    // regardless, so this wait cannot hang the program.
    while (waited.elapsed() < 5000 && appState
           && (appState->currentPage() != QLatin1String("joint") || !scope.read(endEffectorPoseProvider).has_value())) {
        // The tab is tapped only when at least five entries exist, and again on each round until
        // both conditions hold.
        if (appState->navItems().size() >= 5) {
            appState->tapTab(1);
        }
        // Suspends instead of blocking: the shell and all the fakes share this thread's event
        // loop, and a blocking sleep would stop the very messages being waited for.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }

    const QString baseUrl = workstation.baseUrl();
    const QString sessionId = QStringLiteral("session-1");
    const QString processId = QStringLiteral("insert_peg");
    const QString partId = QStringLiteral("bracket_a");
    const QString printerId = QStringLiteral("printer_1");
    const QString recipeId = QStringLiteral("recipe_1");
    // Only the one matching the chosen page is filled; the same test picks the executor call
    // further down.
    std::optional<AssemblyProcessPlanResult> assemblyPlan;
    std::optional<PrintBedPickupPlanResult> pickupPlan;
    AssemblyService assembly;
    PrintBedPickupService printBed;
    QString fetchError;
    try {
        if (options.page == PlanPage::assembly) {
            assemblyPlan = co_await assembly.planProcess(baseUrl, sessionId, processId, partId);
        } else {
            pickupPlan = co_await printBed.plan(baseUrl, sessionId, printerId, recipeId);
        }
    } catch (const std::exception& e) {
        fetchError = QString::fromUtf8(e.what());
    }
    if (!fetchError.isEmpty()) {
        qCritical().noquote() << "plan request failed:" << fetchError;
        QCoreApplication::exit(1);
        co_return;
    }

    // Only what the run sends is logged and printed, from here on.
    PlanRunLog log(arm, workstation.server());
    QElapsedTimer clock;
    clock.start();
    QTextStream out(stdout);
    int commands = 0;
    // The time is padded to six characters so the lines align, as in "+   250 ms". The lambda
    // refers to out and clock in this coroutine, so it must not be called after the coroutine
    // ends.
    auto print = [&out, &clock](const QString& line) {
        out << QStringLiteral("+%1 ms ").arg(clock.elapsed(), 6) << line << '\n';
        out.flush();
    };
    QObject::connect(&workstation.server(), &FakeHttpServer::requestReceived, window,
                     [print](const FakeHttpServer::Request& r) {
                         print(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path + QLatin1Char(' ')
                               + QString::fromUtf8(r.body));
                     });
    QObject::connect(&arm, &FakeArm::commandReceived, window, [print, &commands, window, options](const Json& command) {
        print(QStringLiteral("command ") + QString::fromStdString(command.dump()));
        // Equality makes this true once, on the eighth command; a shorter run leaves no
        // mid-run.png.
        if (++commands == kMidRunCommand) {
            grab(window, options.shotDir, QStringLiteral("mid-run.png"));
        }
    });

    PlanLogHost host;
    host.baseUrl = baseUrl;
    PlanSequenceExecutor executor(scope, host, options.page);
    if (options.page == PlanPage::assembly) {
        co_await executor.executeAssemblyPlan(assemblyPlan);
    } else {
        co_await executor.executePickupPlan(pickupPlan);
    }
    out << "info: " << host.info << '\n' << "error: " << host.error << '\n';
    out.flush();
    grab(window, options.shotDir, QStringLiteral("end.png"));
    const bool written = writeLog(options.logPath, log.lines());
    // The handlers use out, clock and commands, which vanish with this coroutine, while their
    // context object, the window, lives on. Both connections must therefore be cut before the end.
    QObject::disconnect(&arm, nullptr, window, nullptr);
    QObject::disconnect(&workstation.server(), nullptr, window, nullptr);
    // Waits for the link to be closed before asking the event loop to stop, since the closing
    // needs that loop.
    co_await scope.read(communicatorProvider)->dispose();
    // The status tells only whether the log was written; how the plan itself went is in the info
    // and error lines above.
    QCoreApplication::exit(written ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fake workstation plan carried out on the fake arm."));
    parser.addHelpOption();
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("assembly or print-bed."), QStringLiteral("page"),
                                  QStringLiteral("assembly"));
    const QCommandLineOption fault(QStringLiteral("plan-fault"), QStringLiteral("none, text, nan, ik-false, far or skew."),
                                   QStringLiteral("fault"), QStringLiteral("none"));
    const QCommandLineOption logFile(QStringLiteral("log"), QStringLiteral("Write what the run sent, untimed, to this file."),
                                     QStringLiteral("file"));
    const QCommandLineOption shots(QStringLiteral("shot"), QStringLiteral("Save mid-run.png and end.png in this folder."),
                                   QStringLiteral("dir"));
    // Parses the command line as well, so the values of the options passed in can be read only
    // after this call.
    const FakeArmTarget target = parseFakeArmTarget(parser, {page, fault, logFile, shots});

    DemoOptions options;
    options.logPath = parser.value(logFile);
    options.shotDir = parser.value(shots);
    const auto planFault = FakeWorkstationService::planFaultFromName(parser.value(fault));
    const QString pageName = parser.value(page);
    // Checked before any fake starts or window opens; afterwards the page name can only be one of
    // the two.
    if (!planFault || (pageName != QLatin1String("assembly") && pageName != QLatin1String("print-bed"))) {
        qCritical() << "bad --page (assembly, print-bed) or --plan-fault";
        return 2;
    }
    options.page = pageName == QLatin1String("assembly") ? PlanPage::assembly : PlanPage::printBed;

    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded, which
    // happens later inside runDemo.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    // Declared before the scope and the engine, so it is destroyed after them and the fakes
    // outlast the shell connected to them.
    FakePickStation station(QHostAddress(target.host), target.serial);
    FakeWorkstationService& workstation = station.workstation();
    workstation.setPlanFault(*planFault);
    if (!station.start()) {
        qCritical().noquote() << station.errorText();
        return 1;
    }

    qml_register_types_Quillmoor();
    ProviderScope scope;
    // Comes after the scope, so the engine and its QML objects are destroyed while the scope still
    // exists.
    QQmlApplicationEngine engine;
    // The coroutine finishes its work under exec() below and stops that loop itself through
    // QCoreApplication::exit().
    guarded_zone::spawn(runDemo(scope, engine, target, workstation, station.arm(), options));
    return app.exec();
}
