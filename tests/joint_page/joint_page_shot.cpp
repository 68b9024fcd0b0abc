// joint-page-shot: opens the station already connected to a running fake-arm, as a connect would
// leave it, and shows the joint tab; for screenshots under xvfb. Not part of the test run.
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/joint_control_screen.h"
#include "utils/guarded_zone.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHostAddress>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

// Qt generates this function for the QML module without a header, so it is declared by hand and
// called in main before the engine loads anything.
void qml_register_types_Quillmoor();

namespace {

// The scope and the engine are taken by reference and must outlive the coroutine; main keeps both
// until its event loop ends. The strings are taken by value, so they survive the co_await.
QCoro::Task<void> connectAndShow(ProviderScope& scope, QQmlApplicationEngine& engine, QString host, QString serial,
                                 bool enable)
{
    QMap<QString, QString> config;
    config.insert(QStringLiteral("ip"), host);
    config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
    config.insert(QStringLiteral("serial"), serial);
    SelectedRobot robot = config;
    robot.insert(QStringLiteral("display_name"), serial);
    RobotCommunicatorPtr link = co_await createCommunicator(config, true);
    link->startHeartbeat(host, scope);
    // The cells are filled before Main.qml loads, so its first bindings already see a connected
    // station.
    scope.set(communicatorProvider, link);
    scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    scope.set(connectionStatusProvider, QStringLiteral("已连接"));

    engine.load(QUrl(QStringLiteral("qrc:/Quillmoor/main/Main.qml")));
    // A failed load leaves no root object; the program then aborts instead of running on without a
    // window.
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) {
        qFatal("Main.qml did not load");
    }
    window->resize(1400, 900);
    window->show();
    auto* appState = window->findChild<MyAppState*>();
    // The delay lets the shell settle before the tab changes. With the window as context, the
    // timer is dropped if the window goes first.
    QTimer::singleShot(300, window, [appState] { appState->tapTab(1); });
    if (enable) {
        // Both timers start now, so this runs about 1200 ms after the tab change. Enabling comes
        // first because a page that is not enabled ignores moves, and the press is never released,
        // so J2 stays highlighted.
        QTimer::singleShot(1500, window, [window] {
            if (auto* page = window->findChild<JointControlScreenState*>()) {
                page->pressEnable();
                page->moveJoint(2, 30.0);
                page->setJointPressed(2, true);
            }
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Fake arm address."), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.2"));
    QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Arm serial."), QStringLiteral("serial"),
                              QStringLiteral("DEMO01"));
    QCommandLineOption enable(QStringLiteral("enable"), QStringLiteral("Enable the arm and move J2 to 30°."));
    parser.addOptions({host, serial, enable});
    parser.process(app);
    if (!QHostAddress(parser.value(host)).isLoopback()) {
        qFatal("loopback addresses only");
    }

    // The style has to be chosen before any QML that uses Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    QFontDatabase::addApplicationFont(QDir(QStringLiteral(QUILLMOOR_FONT_DIR)).filePath(QStringLiteral("materialdesignicons-webfont.ttf")));

    qml_register_types_Quillmoor();
    // Declared before the engine, so the QML objects are destroyed while the scope still exists.
    ProviderScope scope;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    guarded_zone::spawn(connectAndShow(scope, engine, parser.value(host), parser.value(serial), parser.isSet(enable)));
    return app.exec();
}
