/*
 * Ends a session in a fixed order: registered motions stop, an open working link carries the
 * return to the initial pose, a control link carries the shutdown request, the working link closes
 * and the connection cells are cleared. disconnectRobot, disconnectAndExit and closeLostSession
 * all go through runSteps, which takes what it needs by value and so can finish after the flow is
 * gone. They read link and robot from the cells first and clear the cells only afterwards. Closing
 * the window asks for confirmation, then runs the same steps before the window is destroyed.
 */
#include "robot_disconnect_flow.h"

#include "communication/arm_commands.h"
#include "communication/control_exchange.h"
#include "navigation/app_navigator.h"
#include "navigation/progress_model.h"
#include "platform/host_service_registry.h"
#include "platform/window_control.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "services/motion_stop_registry.h"
#include "utils/guarded_zone.h"
#include "utils/log_text.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QDebug>

namespace {
ConfirmRequest exitConfirmation()
{
    return {QStringLiteral("确认退出"), QStringLiteral("是否确定关闭应用？这将断开机器人连接。"), QStringLiteral("确定"),
            DialogLook::shell};
}

// Failures may quote the arm's address or serial: escaped, they stay on one log line.
void logFailure(const char* what, const std::exception& error)
{
    qDebug().noquote() << QString::fromUtf8(what) + logText(QString::fromUtf8(error.what()));
}

CommunicatorException workingLinkNotOpen()
{
    return CommunicatorException(QStringLiteral("工作链路未连接，无法发送返回初始姿态指令"));
}

// No reply is awaited: the link stays open for the wait so that the request can leave.
ControlExchange shutdownExchange(const QString& serial, std::chrono::milliseconds hold)
{
    return {arm_commands::shutdownControl(serial), {}, hold};
}

// A control link that cannot be made is logged and skipped, not an error of the disconnect.
ControlLinkFactory shutdownLinkOpener(LinkTimings timings)
{
    return [timings](QString ip, QString serial) {
        return RobotDisconnectFlow::createControlCommunicator(std::move(ip), std::move(serial), timings);
    };
}

void closeHandle(const QPointer<DialogHandle>& handle)
{
    // The dialog may have been destroyed during a wait, which leaves the guarded pointer null.
    if (handle) {
        handle->close();
    }
}

// Closes the working link whatever state it is in; a failure is logged and reported as false.
QCoro::Task<bool> disposeLink(RobotCommunicatorPtr link)
{
    // No link counts as closed, so callers may pass an empty cell value without testing it.
    if (!link) {
        co_return true;
    }
    try {
        co_await link->dispose();
    } catch (const std::exception& error) {
        logFailure("【应用外壳】关闭链路失败: ", error);
        co_return false;
    }
    co_return true;
}
}  // namespace

// Scope and navigator are held as QPointer, so they become null instead of dangling when they are
// destroyed during a wait.
RobotDisconnectFlow::RobotDisconnectFlow(ProviderScope& scope, AppNavigator& navigator,
                                         std::function<void()> selectFirstTab, QObject* parent,
                                         DisconnectTimings timings)
    : QObject(parent),
      _scope(&scope),
      _navigator(&navigator),
      _selectFirstTab(std::move(selectFirstTab)),
      _timings(timings)
{
}

QCoro::Task<RobotCommunicatorPtr> RobotDisconnectFlow::createControlCommunicator(QString ip, QString serial,
                                                                                 LinkTimings timings)
{
    // Turns the exception of a failed opening into an empty link; shutdownLinkOpener depends on
    // this to let a disconnect go on when no control link can be made.
    try {
        co_return co_await openControlLink(ip, serial, timings);
    } catch (const std::exception& error) {
        logFailure("【硬件通信层】控制链路创建失败: ", error);
        co_return RobotCommunicatorPtr();
    }
}

QCoro::Task<bool> RobotDisconnectFlow::runSteps(QPointer<ProviderScope> scope, RobotCommunicatorPtr link, QString ip,
                                                QString serial, DisconnectTimings timings)
{
    // Holding the registry by shared pointer keeps it alive through stopAll even if the scope goes
    // away.
    const std::shared_ptr<MotionStopRegistry> motion = scope ? scope->read(motionStopRegistryProvider) : nullptr;
    bool ok = true;
    // An exception skips the steps after it, up to the catch; the working link is closed below in
    // either case.
    try {
        // A stream still sending would override the return to the initial pose.
        if (motion) {
            co_await motion->stopAll();
        }
        if (link) {
            if (link->isOpen()) {
                link->sendCommand(arm_commands::backToInitial());
            } else {
                // The arm stays where it stands, so the outcome is a failure; its control
                // service may still answer, though, and the shutdown is worth trying.
                ok = false;
                logFailure("【应用外壳】断开连接步骤失败: ", workingLinkNotOpen());
            }
        }
        // Waits even when nothing was sent above, which is why the connect flow passes zero for a
        // lost session. With the defaults this takes 3000 ms, and holding the shutdown link
        // another 500 ms on top of the time to open it.
        co_await precise_wait::sleepFor(timings.backToInitialWait);
        const ControlLinkFactory openControl = shutdownLinkOpener(timings.controlLink);
        ControlExchange shutdown = shutdownExchange(serial, timings.afterShutdownWait);
        co_await controlLinkExchange(openControl, ip, serial, std::move(shutdown));
    } catch (const std::exception& error) {
        ok = false;
        logFailure("【应用外壳】断开连接步骤失败: ", error);
    }
    // The working link closes whatever failed above (the control link has closed already): a
    // link left open would keep the arm's socket.
    if (!co_await disposeLink(link)) {
        ok = false;
    }
    co_return ok;
}

QCoro::Task<bool> RobotDisconnectFlow::closeLostSession(ProviderScope& scope, DisconnectTimings timings)
{
    // The reference is used only up to the first wait; after that the guard tells whether the
    // scope still exists.
    QPointer<ProviderScope> guard(&scope);
    const RobotCommunicatorPtr link = scope.read(communicatorProvider);
    const std::optional<SelectedRobot> robot = scope.read(selectedRobotProvider);
    bool ok = true;
    // Without a selected robot there is no address or serial for a shutdown request, so only the
    // link is closed.
    if (robot) {
        // Without the dead link: back_to_initial could not reach the arm anyway.
        ok = co_await runSteps(guard, nullptr, robot->value(QStringLiteral("ip")),
                               robot->value(QStringLiteral("serial")), timings);
    }
    if (!co_await disposeLink(link)) {
        ok = false;
    }
    resetConnectionCells(guard);
    co_return ok;
}

void RobotDisconnectFlow::resetConnectionCells(ProviderScope* scope)
{
    if (!scope) {
        return;
    }
    // The status goes last, so whoever reacts to "未连接" finds link and robot already empty.
    scope->set(communicatorProvider, RobotCommunicatorPtr());
    scope->set(selectedRobotProvider, std::optional<SelectedRobot>());
    scope->set(connectionStatusProvider, QStringLiteral("未连接"));
}

DialogHandle* RobotDisconnectFlow::openProgress(const QString& subtitle)
{
    return _navigator->openProgress(new ProgressModel(QStringLiteral("正在安全断开连接"), subtitle), DialogLook::shell);
}

QCoro::Task<void> RobotDisconnectFlow::disconnectRobot()
{
    QPointer<RobotDisconnectFlow> self(this);
    if (!_navigator || !_scope) {
        co_return;
    }
    QPointer<DialogHandle> progress = openProgress(QStringLiteral("请稍候，不要关闭窗口..."));
    QPointer<AppNavigator> navigator = _navigator;
    QPointer<ProviderScope> scope = _scope;

    const RobotCommunicatorPtr link = scope->read(communicatorProvider);
    const std::optional<SelectedRobot> robot = scope->read(selectedRobotProvider);
    // Only the robot is required: with an empty link the shutdown request is still tried.
    if (!robot) {
        closeHandle(progress);
        co_return;
    }
    ++_running;
    const bool ok = co_await runSteps(scope, link, robot->value(QStringLiteral("ip")), robot->value(QStringLiteral("serial")),
                                      _timings);
    // The links are closed: the cells follow even when the shell went away meanwhile.
    resetConnectionCells(scope);
    if (!self) {
        closeHandle(progress);
        co_return;
    }
    // Lowered only after the cells are cleared, so isRunning is still true for anyone who reacts
    // to the vanished link. A destroyed flow takes its counter with it.
    --_running;
    if (_selectFirstTab) {
        _selectFirstTab();
    }
    closeHandle(progress);
    if (navigator) {
        navigator->showSnackBar(ok ? QStringLiteral("已安全断开连接") : QStringLiteral("断开连接过程中出现问题"), 4000,
                                ok ? NoticeKind::success : NoticeKind::warning);
    }
}

void RobotDisconnectFlow::onWindowClose()
{
    // The pointer is a parameter and not a capture: the lambda object dies at the end of this
    // statement, while parameters are kept in the coroutine's frame. The guard covers a flow
    // destroyed before the coroutine gets to run.
    guarded_zone::spawn([](QPointer<RobotDisconnectFlow> self) -> QCoro::Task<void> {
        if (self) {
            co_await self->showExitConfirmation();
        }
    }(this));
}

QCoro::Task<bool> RobotDisconnectFlow::showExitConfirmation()
{
    QPointer<RobotDisconnectFlow> self(this);
    if (!_navigator) {
        co_return false;
    }
    const bool yes = co_await _navigator->confirm(exitConfirmation());
    if (yes && self) {
        co_await disconnectAndExit();
    }
    co_return yes;
}

QCoro::Task<void> RobotDisconnectFlow::disconnectAndExit()
{
    QPointer<RobotDisconnectFlow> self(this);
    if (_navigator && _scope) {
        const RobotCommunicatorPtr link = _scope->read(communicatorProvider);
        const std::optional<SelectedRobot> robot = _scope->read(selectedRobotProvider);
        // Both are required here, unlike in disconnectRobot; otherwise the exit goes straight to
        // the cleanup, which closes whatever link remains.
        if (robot && link) {
            QPointer<ProviderScope> scope = _scope;
            QPointer<DialogHandle> progress = openProgress(QStringLiteral("正在执行断开流程，请稍候..."));
            ++_running;
            // The result is not used: the exit goes on even when a step failed.
            co_await runSteps(scope, link, robot->value(QStringLiteral("ip")), robot->value(QStringLiteral("serial")),
                              _timings);
            resetConnectionCells(scope);
            if (self) {
                --_running;
            }
            closeHandle(progress);
            if (!self) {
                co_return;
            }
        }
    }
    if (self) {
        co_await performExitCleanupAndClose();
    }
}

QCoro::Task<void> RobotDisconnectFlow::performExitCleanupAndClose()
{
    QPointer<RobotDisconnectFlow> self(this);
    if (_scope) {
        // Once disconnectAndExit has run the steps the cell is empty and this does nothing; it
        // matters when the steps were skipped.
        co_await disposeLink(_scope->read(communicatorProvider));
    }
    if (!self || !_scope) {
        co_return;
    }
    WindowControl* window = _scope->platform() ? _scope->platform()->windowControl : nullptr;
    if (window) {
        window->hide();
        window->destroy();
    }
}
