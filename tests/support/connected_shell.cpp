/*
 * Brings up the main window in the state a finished connect leaves behind. A caller with its own
 * link can just fill the provider cells and load the shell, while the screenshot path first
 * connects to a fake arm, starts the heartbeat and then goes through the same two steps before
 * showing the window.
 */
#include "connected_shell.h"

#include "support/qml_test_host.h"

#include <QCoreApplication>
#include <QHostAddress>

void setConnectedCells(ProviderScope& scope, RobotCommunicatorPtr link, const SelectedRobot& robot)
{
    scope.set(communicatorProvider, std::move(link));
    scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    scope.set(connectionStatusProvider, QStringLiteral("已连接"));
}

QQuickWindow* loadConnectedShell(QQmlApplicationEngine& engine, ProviderScope& scope, RobotCommunicatorPtr link,
                                 const SelectedRobot& robot, QSize size)
{
    // The cells are filled before the QML loads, so the shell is built as connected from the
    // start.
    setConnectedCells(scope, std::move(link), robot);
    return loadMainWindow(engine, size);
}

FakeArmTarget parseFakeArmTarget(QCommandLineParser& parser, const QList<QCommandLineOption>& extra)
{
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Fake arm address."), QStringLiteral("ip"),
                            QStringLiteral("127.0.0.2"));
    QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Arm serial."), QStringLiteral("serial"),
                              QStringLiteral("DEMO01"));
    parser.addOptions({host, serial});
    parser.addOptions(extra);
    // Both option sets have to be added by now, since process() ends the program on an unknown
    // option.
    parser.process(QCoreApplication::arguments());
    // The whole 127.x.x.x range passes, including the default 127.0.0.2. A host name such as
    // localhost does not, because QHostAddress parses numeric addresses only.
    if (!QHostAddress(parser.value(host)).isLoopback()) {
        qFatal("loopback addresses only");
    }
    return {parser.value(host), parser.value(serial)};
}

// The engine and scope are held by reference across the co_await, so both must outlive the task.
QCoro::Task<QQuickWindow*> showShellConnectedTo(QQmlApplicationEngine& engine, ProviderScope& scope, FakeArmTarget target,
                                                QSize size)
{
    QMap<QString, QString> config;
    config.insert(QStringLiteral("ip"), target.host);
    config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
    config.insert(QStringLiteral("serial"), target.serial);
    SelectedRobot robot = config;
    robot.insert(QStringLiteral("display_name"), target.serial);
    RobotCommunicatorPtr link = co_await createCommunicator(config, true);
    startLinkHeartbeat(*link, target.host, scope);
    QQuickWindow* window = loadConnectedShell(engine, scope, link, robot, size);
    if (!window) {
        qFatal("Main.qml did not load");
    }
    window->show();
    co_return window;
}
