#pragma once

#include "communication/robot_communicator.h"
#include "models/device_config.h"
#include "services/notice_kind.h"
#include "services/robot_disconnect_flow.h"
#include "utils/user_facing_error.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ProviderScope;

struct ConnectTimings {
    // set_config: how long to wait for config_ack, and how often to look.
    std::chrono::milliseconds configWait{5000};
    std::chrono::milliseconds configPoll{100};
    // select_sn: how long to wait for the driver to run.
    std::chrono::milliseconds selectWait{15000};
    // Opening a link (control or working) never waits longer than this.
    std::chrono::milliseconds linkOpenLimit{5000};
    // Pause after making a link, as createCommunicator does.
    std::chrono::milliseconds linkSettle{500};
    // Closing what is left of a session whose working link has closed: no back_to_initial can
    // reach the arm, so nothing is waited for before the shutdown request.
    DisconnectTimings lostSession{.backToInitialWait = std::chrono::milliseconds{0}};
};

// A handshake step failed; the message is shown to the operator as it stands.
class ConnectException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The modal "connecting" dialog, closed through its own handle.
class ConnectingDialog {
public:
    virtual ~ConnectingDialog() = default;
    virtual void close() = 0;
};

// What the connect flow needs from the page: dialogs, notices, and whether it is still shown.
class ConnectUi {
public:
    virtual ~ConnectUi() = default;
    virtual bool isMounted() const { return true; }
    // Modal, not closed by a tap outside nor by the back action.
    virtual std::unique_ptr<ConnectingDialog> showConnectingDialog(const QString& headline, const QString& detail) = 0;
    virtual void showNotice(const QString& text, NoticeKind kind, int durationMs) = 0;
    // One button per address plus "取消"; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseAddress(const QString& title, const QString& message,
                                                              const QStringList& addresses) = 0;
};

struct ConnectRequest {
    QString address;
    QString serial;
    QString displayName;
    QString hostDisplayName;
    std::optional<QString> remoteDisplayName;
    QString firmwareVersion;
};

// The two-stage connect: set_config then select_sn on a short control link (port 8888), then
// the working link (port 8889) published in the app-wide cells.
class RobotConnectFlow : public QObject {
    Q_OBJECT
public:
    RobotConnectFlow(ProviderScope& scope, ConnectUi& ui, ConnectTimings timings = {}, QObject* parent = nullptr);

    // Stores the serial of a successful connect (the quick-access file); may throw.
    std::function<void(const QString&)> markLastConnectedSerial;
    // Runs after a successful connect.
    std::function<void()> onConnected;

    // Picks an address (asking when there are several), then connects.
    QCoro::Task<bool> connectToArmFromIps(QStringList addresses, ConnectRequest request);
    QCoro::Task<std::optional<QString>> selectIpForConnection(const QString& hostDisplayName,
                                                              const QStringList& addresses, const QString& serial);
    // None for no address, the address itself for one, else the operator's choice.
    static QCoro::Task<std::optional<QString>> selectIpForAction(ConnectUi& ui, QStringList addresses,
                                                                 QString message, QString title);
    // The handshake; true when the arm is connected at the end. Nothing while a working link is
    // up; while the status still reads "已连接" over a link that has closed, what is left of that
    // session is closed first.
    QCoro::Task<bool> connectToArm(ConnectRequest request);

    // The operator's text for a selection failure reason.
    static QString selectionFailureText(const QString& reason);
    // The selected-robot record, keys in their order.
    static QList<QPair<QString, QString>> buildSelectedRobotRecord(const ConnectRequest& request,
                                                                   CameraConnectionMode mode);

private:
    QCoro::Task<void> runHandshake(const ConnectRequest& request, const DeviceConfig& config,
                                   RobotCommunicatorPtr& control, RobotCommunicatorPtr& working);
    LinkTimings linkTimings() const;

    QPointer<ProviderScope> _scope;
    ConnectUi& _ui;
    ConnectTimings _timings;
};
