#pragma once

#include "communication/robot_communicator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

// The cells as a finished connect leaves them: `link` working, `robot` selected, status "已连接".
void setConnectedCells(ProviderScope& scope, RobotCommunicatorPtr link, const SelectedRobot& robot);

// Those cells, and Main.qml loaded into `engine` in a window of `size`. Null when Main.qml
// does not load.
QQuickWindow* loadConnectedShell(QQmlApplicationEngine& engine, ProviderScope& scope, RobotCommunicatorPtr link,
                                 const SelectedRobot& robot, QSize size = QSize(1400, 900));

// The fake arm a screenshot tool connects to: --host (loopback only, else the tool stops) and
// --serial, besides the tool's own `extra` options.
struct FakeArmTarget {
    QString host;
    QString serial;
};
FakeArmTarget parseFakeArmTarget(QCommandLineParser& parser, const QList<QCommandLineOption>& extra);

// Links to the fake arm as a connect would and shows the shell connected to it.
QCoro::Task<QQuickWindow*> showShellConnectedTo(QQmlApplicationEngine& engine, ProviderScope& scope, FakeArmTarget target,
                                                QSize size = QSize(1400, 900));
