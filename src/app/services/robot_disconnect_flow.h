#pragma once

#include "communication/robot_communicator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class AppNavigator;
class DialogHandle;
class ProviderScope;
class WindowControl;

struct DisconnectTimings {
    // The arm needs this long to reach its initial pose before its driver stops.
    std::chrono::milliseconds backToInitialWait{3000};
    // Lets the shutdown request leave before its link closes.
    std::chrono::milliseconds afterShutdownWait{500};
    // The control link used for the shutdown request.
    LinkTimings controlLink{};
};

// The shell's safe disconnect and its exit on window close. Both always close both links and
// reset the connection cells, whatever step fails; every wait is bounded.
class RobotDisconnectFlow : public QObject {
    Q_OBJECT
public:
    RobotDisconnectFlow(ProviderScope& scope, AppNavigator& navigator, std::function<void()> selectFirstTab,
                        QObject* parent = nullptr, DisconnectTimings timings = {});

    // Started by the status bar after confirmation and by the shell command.
    QCoro::Task<void> disconnectRobot();

    // Handler of the window's close request: asks, then exits when confirmed.
    void onWindowClose();
    QCoro::Task<bool> showExitConfirmation();
    QCoro::Task<void> disconnectAndExit();
    QCoro::Task<void> performExitCleanupAndClose();

    // A control link to port 8888 without the serial frame; none when it cannot be made.
    static QCoro::Task<RobotCommunicatorPtr> createControlCommunicator(QString ip, QString serial,
                                                                       LinkTimings timings = {});

    // Closes what is left of a session whose working link has closed, with the disconnect's
    // steps and no message: shutdown_control on a fresh control link, the dead link closed, the
    // connection cells reset (in every case). False after any error, which is logged.
    static QCoro::Task<bool> closeLostSession(ProviderScope& scope, DisconnectTimings timings);

    // True while a disconnect or an exit runs: the links it closes are no loss.
    bool isRunning() const { return _running > 0; }

private:
    // Stop every registered motion, back_to_initial, wait, shutdown_control, wait, close both links. False after any error;
    // a held working link that is not open is one, since back_to_initial cannot reach the arm.
    static QCoro::Task<bool> runSteps(QPointer<ProviderScope> scope, RobotCommunicatorPtr link, QString ip,
                                      QString serial, DisconnectTimings timings);
    static void resetConnectionCells(ProviderScope* scope);
    DialogHandle* openProgress(const QString& subtitle);

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    std::function<void()> _selectFirstTab;
    DisconnectTimings _timings;
    int _running = 0;
};
