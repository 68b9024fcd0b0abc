/*
 * Takes an arm from a chosen address to a published working link, in two stages.
 * connectToArmFromIps settles the address and hands over to connectToArm, which leaves a live
 * session alone, clears a dead one, and then lets runHandshake talk over a short control link
 * before the working link opens. Both links are held in variables of connectToArm, so a failure
 * before publishing can still close them. The flow or its ProviderScope may be destroyed during a
 * wait, so they are tested again before members are used.
 */
#include "robot_connect_flow.h"

#include "communication/arm_commands.h"
#include "communication/control_exchange.h"
#include "providers/core/provider_scope.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "services/handshake_attempt.h"
#include "utils/guarded_zone.h"
#include "utils/json_write.h"
#include "utils/log_text.h"
#include "utils/precise_wait.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>

namespace {
const QString kConnectLogTag = QStringLiteral("【连接流程】");
const QString kConnected = QStringLiteral("已连接");


SelectedRobot toSelectedRobot(const QList<QPair<QString, QString>>& entries)
{
    SelectedRobot record;
    for (const auto& entry : entries) {
        record.insert(entry.first, entry.second);
    }
    return record;
}
}  // namespace

RobotConnectFlow::RobotConnectFlow(ProviderScope& scope, ConnectUi& ui, ConnectTimings timings, QObject* parent)
    : QObject(parent), _scope(&scope), _ui(ui), _timings(timings)
{
}

LinkTimings RobotConnectFlow::linkTimings() const
{
    LinkTimings timings;
    timings.createDelay = _timings.linkSettle;
    timings.connectWait = _timings.linkOpenLimit;
    return timings;
}

// Reasons come from the HandshakeAttempt or, for "timeout", from runHandshake itself; an unlisted
// or empty reason falls through to the general retry text.
QString RobotConnectFlow::selectionFailureText(const QString& reason)
{
    if (reason == QLatin1String("invalid_sn")) {
        return QStringLiteral("没有找到这台机械臂，请刷新列表后重试。");
    }
    if (reason == QLatin1String("config_timeout")) {
        return QStringLiteral("设备准备超时了，请确认机械臂已开机后再重试。");
    }
    if (reason == QLatin1String("startup_failed_or_timeout")) {
        return QStringLiteral("机械臂没有顺利启动，请检查供电、急停和硬件连接后再试。");
    }
    if (reason == QLatin1String("timeout")) {
        return QStringLiteral("连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。");
    }
    return QStringLiteral("连接没有成功，请稍后再试。");
}

QList<QPair<QString, QString>> RobotConnectFlow::buildSelectedRobotRecord(const ConnectRequest& request,
                                                                         CameraConnectionMode mode)
{
    QList<QPair<QString, QString>> record{
        {QStringLiteral("ip"), request.address},
        {QStringLiteral("serial"), request.serial},
        {QStringLiteral("ws_port"), QString::number(link_ports::armLink)},
        {QStringLiteral("display_name"), request.displayName},
    };
    if (!request.firmwareVersion.isEmpty()) {
        record.append({QStringLiteral("sw_version"), request.firmwareVersion});
    }
    if (!request.hostDisplayName.isEmpty()) {
        record.append({QStringLiteral("host_display_name"), request.hostDisplayName});
    }
    // A name that is present but empty is still written, unlike the two fields above, which are
    // left out when empty.
    if (request.remoteDisplayName) {
        record.append({QStringLiteral("remote_display_name"), *request.remoteDisplayName});
    }
    record.append({QStringLiteral("camera_connection_mode"), cameraConnectionModeText(mode)});
    return record;
}

// Title, message and addresses are taken by value, so they live in the coroutine's frame while
// chooseAddress holds references to them. The ConnectUi is only referenced and has to outlive the
// dialog.
QCoro::Task<std::optional<QString>> RobotConnectFlow::selectIpForAction(ConnectUi& ui, QStringList addresses,
                                                                        QString message, QString title)
{
    if (addresses.isEmpty()) {
        co_return std::nullopt;
    }
    if (addresses.size() == 1) {
        co_return addresses.first();
    }
    co_return co_await ui.chooseAddress(title, message, addresses);
}

QCoro::Task<std::optional<QString>> RobotConnectFlow::selectIpForConnection(const QString& hostDisplayName,
                                                                            const QStringList& addresses,
                                                                            const QString& serial)
{
    const QString label = hostDisplayName.isEmpty() ? QStringLiteral("机械臂 ") + serial
                                                    : QStringLiteral("设备 ") + hostDisplayName;
    return selectIpForAction(_ui, addresses,
                             QStringLiteral("检测到") + label + QStringLiteral("对外广播了多个地址，请选择要连接的 IP。"),
                             QStringLiteral("选择连接 IP"));
}

QCoro::Task<bool> RobotConnectFlow::connectToArmFromIps(QStringList addresses, ConnectRequest request)
{
    QPointer<RobotConnectFlow> self(this);
    const auto address = co_await selectIpForConnection(request.hostDisplayName, addresses, request.serial);
    // A cancelled choice and a flow destroyed while the dialog was open both end as false without
    // a notice; connectToArm must not be called on a dead object.
    if (!self || !address) {
        co_return false;
    }
    request.address = *address;
    co_return co_await connectToArm(std::move(request));
}

QCoro::Task<bool> RobotConnectFlow::connectToArm(ConnectRequest request)
{
    if (!_scope) {
        co_return false;
    }
    // A session whose working link has closed is no connection: the press goes ahead and first
    // closes what is left of it. A live one is left alone.
    const bool lostSession = _scope->read(connectionStatusProvider) == kConnected;
    // Up to here the flag only says that the status reads connected; past this check it also means
    // that no working link is up.
    if (lostSession && workingLink(*_scope)) {
        co_return false;
    }
    const DeviceConfig config = _scope->get(robotDeviceConfigsProvider).configForSerial(request.serial);
    if (config.gripperEnabled && !config.gripperModel) {
        _ui.showNotice(QStringLiteral("请先在设备配置中选择夹爪型号"), NoticeKind::warning, 4000);
        co_return false;
    }

    // Example: serial A12 with display name A12 gives "正在连接机械臂 A12"; with display name Left it
    // gives "正在连接 Left".
    const QString headline = request.displayName == request.serial ? QStringLiteral("正在连接机械臂 ") + request.serial
                                                                    : QStringLiteral("正在连接 ") + request.displayName;
    std::unique_ptr<ConnectingDialog> dialog;
    if (_ui.isMounted()) {
        dialog = _ui.showConnectingDialog(headline, QStringLiteral("正在启动机械臂驱动进程\n通常需要 5-15 秒，请耐心等待"));
    }

    QPointer<RobotConnectFlow> self(this);
    if (lostSession) {
        qDebug().noquote() << kConnectLogTag + QStringLiteral("上一次连接的工作链路已断开，先结束那次连接");
        // The result is ignored, so leftovers that could not be closed do not block the new
        // attempt. The dialog belongs to this coroutine and not to the flow, so it can be closed
        // even when the flow is gone.
        co_await RobotDisconnectFlow::closeLostSession(*_scope, _timings.lostSession);
        if (!self || !_scope) {
            if (dialog) {
                dialog->close();
            }
            co_return false;
        }
    }
    // runHandshake fills these by reference and empties them when a link is closed or handed over,
    // so one that is set after an exception is a link still to be closed here.
    RobotCommunicatorPtr control;
    RobotCommunicatorPtr working;
    std::optional<QString> failure;
    // C++ allows no co_await inside a catch handler, so the handlers only keep the text and the
    // links are closed after them.
    try {
        co_await runHandshake(request, config, control, working);
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }

    if (failure) {
        // Nothing of a failed attempt stays open, and the published state is left alone.
        if (control) {
            RobotCommunicatorPtr link = std::exchange(control, nullptr);
            // An error while closing is swallowed so that the operator still sees the failure that
            // ended the attempt.
            try {
                co_await link->dispose();
            } catch (...) {
            }
        }
        if (working) {
            RobotCommunicatorPtr link = std::exchange(working, nullptr);
            try {
                co_await link->dispose();
            } catch (...) {
            }
        }
        qDebug().noquote() << kConnectLogTag + QStringLiteral("连接失败: ") + logText(*failure);
        // self is tested first because _scope is a member; when either is gone the attempt ends
        // with no status change and no notice.
        if (self && _scope) {
            _scope->set(connectionStatusProvider, QStringLiteral("连接失败"));
            if (_ui.isMounted()) {
                _ui.showNotice(*failure, NoticeKind::error, 6000);
            }
        }
        if (dialog) {
            dialog->close();
        }
        co_return false;
    }

    if (self && _ui.isMounted()) {
        const QString text = request.displayName == request.serial
                                 ? QStringLiteral("已连接机械臂，开始控制吧")
                                 : QStringLiteral("已连接 ") + request.displayName + QStringLiteral("，开始控制吧");
        _ui.showNotice(text, NoticeKind::success, 4000);
    }
    if (self && onConnected) {
        guarded_zone::run([&] { onConnected(); });
    }
    if (dialog) {
        dialog->close();
    }
    co_return true;
}

// Returns normally only after the working link is published; a failed step leaves as an exception
// that connectToArm turns into a notice. The four parameters refer to objects in the frame of
// connectToArm, which stays alive while it awaits this task.
QCoro::Task<void> RobotConnectFlow::runHandshake(const ConnectRequest& request, const DeviceConfig& config,
                                                 RobotCommunicatorPtr& control, RobotCommunicatorPtr& working)
{
    QPointer<RobotConnectFlow> self(this);
    // Called after each wait: it throws once the flow or its scope is gone, which ends the
    // handshake through the same cleanup as a failure.
    auto gone = [&] {
        if (!self || !_scope) {
            throw ConnectException(QStringLiteral("连接已取消"));
        }
    };

    control = co_await openControlLink(request.address, request.serial, linkTimings());
    gone();

    // Shared with the listener, so the state stays valid for a message that arrives late.
    // Listening starts before set_config is sent; otherwise a quick answer could be missed.
    auto attempt = std::make_shared<HandshakeAttempt>();
    StreamSubscription subscription =
        control->rawMessageStream().listen([attempt](const QString& text) { attempt->handle(text); });

    const Json setConfig = arm_commands::setConfig(config.buildPayload());
    co_await control->sendRawText(json_write::requireText(setConfig));
    gone();

    QElapsedTimer elapsed;
    elapsed.start();
    // The flags are tested before the clock, so an answer that lands during the last sleep still
    // counts. With the defaults of 5000 and 100 ms this looks about 50 times.
    while (!attempt->configAccepted && !attempt->failureReason) {
        if (elapsed.elapsed() >= _timings.configWait.count()) {
            break;
        }
        co_await precise_wait::sleepFor(_timings.configPoll);
        gone();
    }
    if (!attempt->configAccepted) {
        const QString reason = attempt->failureReason.value_or(QStringLiteral("config_timeout"));
        throw ConnectException(QStringLiteral("设备配置下发失败：") + reason);
    }

    const Json selectSn = arm_commands::selectSn(request.serial);
    co_await control->sendRawText(json_write::requireText(selectSn));
    gone();

    // The answer may have come while the send was awaited; waiting for a signal that was already
    // given would use up the whole selectWait.
    if (!attempt->selectionGiven) {
        const auto given = co_await qCoro(attempt.get(), &HandshakeAttempt::selectionSignal, _timings.selectWait);
        gone();
        if (!given && !attempt->selectionGiven) {
            attempt->failureReason = QStringLiteral("timeout");
            attempt->giveSelectionSignal();
        }
    }
    subscription.cancel();
    if (!attempt->selectionAccepted) {
        throw ConnectException(selectionFailureText(attempt->failureReason.value_or(QString())));
    }

    {
        // Emptying control before the wait keeps connectToArm from closing the same link again if
        // dispose throws.
        RobotCommunicatorPtr link = std::exchange(control, nullptr);
        co_await link->dispose();
        gone();
    }

    // A named address: GCC 12 destroys aggregate temporaries of a co_await expression twice.
    const LinkAddress workingAddress{request.address, link_ports::armLink, request.serial};
    working = co_await createCommunicator(workingAddress, true, linkTimings());
    gone();

    working->sendCommand(arm_commands::getStatus());

    // Robot and link are set before the status, so whoever reacts to "已连接" finds both in place.
    _scope->set(selectedRobotProvider,
                std::optional<SelectedRobot>(toSelectedRobot(buildSelectedRobotRecord(request, config.cameraConnectionMode))));
    _scope->set(communicatorProvider, working);
    _scope->set(connectionStatusProvider, kConnected);
    RobotCommunicatorPtr published = std::exchange(working, nullptr);  // owned by the cells from here on

    if (markLastConnectedSerial) {
        // The arm is connected whatever happens to the quick-access file.
        try {
            markLastConnectedSerial(request.serial);
        } catch (const std::exception& e) {
            qDebug().noquote() << kConnectLogTag + QStringLiteral("保存最近连接失败: ") + logText(QString::fromUtf8(e.what()));
        }
    }
    startLinkHeartbeat(*published, request.address, *_scope);
}

