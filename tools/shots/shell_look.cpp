// Connects straight to a fake arm (as a connect would leave the cells), shows Main.qml and
// steers it to one scene: "statusbar", "device", "disconnect", "naming", "connecting", "functions",
// "blocker" or "deadarm".
#include "main/scene_graph_choice.h"
#include "main/app_main.h"
#include "navigation/app_navigator.h"
#include "main/station_fonts.h"
#include "main/my_app_state.h"
#include "platform/host_service_registry.h"
#include "providers/robot_provider.h"
#include "screens/function_panel_screen.h"
#include "utils/guarded_zone.h"
#include "widgets/global_status_bar_state.h"
#include "widgets/robot_alias_dialog.h"
#include "widgets/standard_dialogs.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

namespace {
// Built outside the coroutine (GCC 12 cannot keep these initializer lists in a coroutine frame).
QMap<QString, QString> linkConfig(const QString& host, const QString& serial)
{
    // Every value is a string, the port included, as the map's type requires.
    return {{QStringLiteral("ip"), host}, {QStringLiteral("ws_port"), QStringLiteral("8889")},
            {QStringLiteral("serial"), serial}};
}

SelectedRobot record(const QString& host, const QString& serial, const QString& cameraMode)
{
    return {{QStringLiteral("ip"), host},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("ws_port"), QStringLiteral("8889")},
            {QStringLiteral("display_name"), serial},
            {QStringLiteral("sw_version"), QStringLiteral("1.0.3")},
            {QStringLiteral("camera_connection_mode"), cameraMode}};
}

void grab(QQmlApplicationEngine& engine, const QString& dir, const QString& name)
{
    // The cast gives null when the root object is not a QQuickWindow, and that is reported as
    // "could not save" like a failed write. constFirst() needs a non-empty list, which main checks
    // before it starts the scene.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    const QString path = QDir(dir).filePath(name);
    const bool saved = window && window->grabWindow().save(path);
    qInfo().noquote() << (saved ? "saved" : "could not save") << path;
}

// "deadarm": once the bar shows a rate, grabs live.png and says LIVE (the driver then kills the
// fake arm); 3 s after the link reports closed grabs dead.png, then taps 断开, confirms it and
// grabs the outcome (disconnected.png) before quitting.
void followDeadArm(QQmlApplicationEngine& engine, MyAppState* shell, RobotCommunicatorPtr link, QString dir)
{
    // The bar comes with the connected shell's next build: looked up when needed.
    auto bar = [&engine]() -> GlobalStatusBarState* {
        // Takes the first bar that has a navigator and passes over those without one. The result
        // is null until such a bar exists.
        for (auto* each : engine.rootObjects().constFirst()->findChildren<GlobalStatusBarState*>()) {
            if (each->navigator()) {
                return each;
            }
        }
        return nullptr;
    };
    // Parented to the shell, so the polling ends with it. It looks every 200 ms and stops at the
    // first hit, which keeps live.png and LIVE to one each.
    auto* poll = new QTimer(shell);
    poll->start(200);
    QObject::connect(poll, &QTimer::timeout, shell, [&engine, bar, poll, dir] {
        // A text such as "50 Hz" passes; while there is no bar, or its text ends otherwise, the
        // next tick tries again.
        if (bar() && bar()->connectionText().endsWith(QLatin1String("Hz"))) {
            poll->stop();
            // Saved before LIVE is printed, because that line tells the driver to kill the arm; in
            // the other order the picture could already show a dying link.
            grab(engine, dir, QStringLiteral("live.png"));
            qInfo().noquote() << "LIVE" << bar()->connectionText() << bar()->networkText();
        }
    });
    // The shell is the context object, so the handler is dropped if the shell goes first. The
    // bar's texts are logged at once as CLOSED and again 3 s later as DEAD, which shows what
    // changed in between.
    QObject::connect(link.get(), &RobotCommunicator::closed, shell, [&engine, shell, bar, dir] {
        qInfo().noquote() << "CLOSED" << bar()->connectionText() << bar()->networkText();
        QTimer::singleShot(3000, shell, [&engine, shell, bar, dir] {
            grab(engine, dir, QStringLiteral("dead.png"));
            qInfo().noquote() << "DEAD" << bar()->connectionText() << bar()->networkText();
            // This handler and the snack bar one are connected before requestDisconnect() below,
            // since a signal emitted during that call would otherwise be missed.
            QObject::connect(shell->navigator(), &AppNavigator::dialogOpened, shell, [&engine, shell, dir](DialogHandle* h) {
                // Other dialogs are left open and unanswered; the title is the key, so it must
                // match the disconnect dialog's text exactly.
                if (h->properties().value(QStringLiteral("title")).toString() != QStringLiteral("断开连接")) {
                    return;
                }
                // The dialog may be destroyed during the 500 ms wait. The pointer then turns null,
                // "confirm false" is logged and nothing is closed.
                QPointer<DialogHandle> handle(h);
                QTimer::singleShot(500, shell, [handle] {
                    qInfo() << "confirm" << bool(handle);
                    if (handle) {
                        handle->close(true);
                    }
                });
            });
            // Whatever its text, a snack bar counts as the outcome: 700 ms later the picture is
            // taken and the program quits. If none appears, the program keeps running.
            QObject::connect(shell->navigator(), &AppNavigator::snackBarRequested, shell,
                             [&engine, shell, dir](const QString& message) {
                                 qInfo().noquote() << "SNACK" << message;
                                 QTimer::singleShot(700, shell, [&engine, dir] {
                                     grab(engine, dir, QStringLiteral("disconnected.png"));
                                     QCoreApplication::quit();
                                 });
                             });
            bar()->requestDisconnect();
        });
    });
}

// The strings are taken by value because the coroutine outlives the temporaries main passes in;
// references to them would dangle after the first suspension. The engine can be a reference, as it
// stays alive in main until exec() returns.
QCoro::Task<void> connectAndShow(QQmlApplicationEngine& engine, QString host, QString serial, QString cameraMode,
                                 QString scene, QString grabDir)
{
    ProviderScope* scope = ProviderScope::current();
    RobotCommunicatorPtr link = co_await createCommunicator(linkConfig(host, serial));
    startLinkHeartbeat(*link, host, *scope);
    // The robot record, the link and the status are all set before onConnected(), so what the
    // shell builds there can read a complete connected state.
    scope->set(selectedRobotProvider, std::optional<SelectedRobot>(record(host, serial, cameraMode)));
    scope->set(communicatorProvider, link);
    scope->set(connectionStatusProvider, QStringLiteral("已连接"));

    auto* shell = engine.rootObjects().constFirst()->findChild<MyAppState*>();
    if (!shell) {
        qWarning() << "no shell";
        co_return;
    }
    shell->onConnected();
    if (scene == QLatin1String("deadarm")) {
        // This scene has its own sequence and leaves here, so none of the timers below are started
        // for it.
        followDeadArm(engine, shell, link, grabDir);
        co_return;
    }
    if (scene == QLatin1String("device") || scene == QLatin1String("disconnect")) {
        // The delay gives the connected shell time to build its status bar. The timer keeps its
        // own copy of the scene name, since the coroutine has usually finished by the time it
        // fires.
        QTimer::singleShot(1500, shell, [&engine, scene] {
            auto* bar = engine.rootObjects().constFirst()->findChild<GlobalStatusBarState*>();
            if (!bar) {
                qWarning() << "no status bar";
            } else if (scene == QLatin1String("device")) {
                bar->showConnectedRobotInfoDialog();
            } else {
                bar->requestDisconnect();
            }
        });
    }
    if (scene == QLatin1String("naming")) {
        QTimer::singleShot(1500, shell, [shell, serial] {
            // The navigator and serial go in as parameters, not captures. Parameters are copied
            // into the coroutine's frame, while captures would live in this temporary lambda and
            // be gone once the dialog's await suspends.
            guarded_zone::spawn([](AppNavigator* navigator, QString serial) -> QCoro::Task<void> {
                co_await showRobotAliasDialog(*navigator, QStringLiteral("左臂"), QStringLiteral("左臂"), serial);
            }(shell->navigator(), serial));
        });
    }
    if (scene == QLatin1String("connecting")) {
        QTimer::singleShot(1500, shell, [shell, serial] {
            // The handle is not kept, so nothing here closes the dialog and it stays up for the
            // picture.
            shell->navigator()->openDialog(
                dialogUrl(u"ProgressDialog"),
                {{QStringLiteral("headline"), QStringLiteral("正在连接机械臂 ") + serial},
                 {QStringLiteral("detail"), QStringLiteral("正在启动机械臂驱动进程\n通常需要 5-15 秒，请耐心等待")}});
        });
    }
    // "statusbar" ends here with the plain connected shell, as does an unknown scene name. The
    // scenes above also return here, with their timers still pending.
    if (scene != QLatin1String("functions") && scene != QLatin1String("blocker")) {
        co_return;
    }
    QTimer::singleShot(300, shell, [shell, &engine, scene] {
        // The last tab is found by count, so with 4 items it taps index 3; "functions" stops after
        // this tap.
        shell->tapTab(int(shell->navItems().size()) - 1);
        if (scene != QLatin1String("blocker")) {
            return;
        }
        // Waits again, so that the screen behind the tab can be built before it is searched for.
        // "blocker" thus taps its card about 800 ms after the shell is connected, or does nothing
        // if the panel is not found.
        QTimer::singleShot(500, shell, [&engine] {
            if (auto* panel = engine.rootObjects().constFirst()->findChild<FunctionPanelScreenState*>()) {
                panel->tapCard(7);
            }
        });
    });
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    chooseSceneGraph();
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Fake arm address."), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.2"));
    QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Arm serial."), QStringLiteral("serial"),
                              QStringLiteral("DEMO01"));
    QCommandLineOption camera(QStringLiteral("camera-mode"), QStringLiteral("auto_detect, connected, disconnected."),
                              QStringLiteral("mode"), QStringLiteral("auto_detect"));
    QCommandLineOption scene(QStringLiteral("scene"),
                             QStringLiteral("statusbar, device, disconnect, naming, connecting, functions, blocker "
                                            "or deadarm."),
                             QStringLiteral("scene"), QStringLiteral("statusbar"));
    QCommandLineOption grabDir(QStringLiteral("grab-dir"), QStringLiteral("Where the deadarm scene saves its pictures."),
                               QStringLiteral("dir"), QDir::tempPath());
    parser.addOptions({host, serial, camera, scene, grabDir});
    // Ends the program by itself on --help or an unknown option, so no window is made in those
    // cases.
    parser.process(app);

    // The style must be chosen before QML that imports Qt Quick Controls is loaded, which runApp()
    // does below.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    loadIconFont();

    // Declared before the engine, so it is destroyed after it and outlasts the QML objects.
    HostServiceRegistry platform;
    QQmlApplicationEngine engine;
    runApp(engine, platform);
    // The later constFirst() calls rely on this check, as they are not valid on an empty list.
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst())) {
        window->setPosition(0, 0);
        // The size is in logical pixels: at a device pixel ratio of 2, a grab is 2560 by 1600.
        window->resize(1280, 800);
    }
    // The awaits in this coroutine resume from the event loop, so the scene proceeds once exec()
    // runs.
    guarded_zone::spawn(connectAndShow(engine, parser.value(host), parser.value(serial), parser.value(camera),
                                       parser.value(scene), parser.value(grabDir)));
    return app.exec();
}
