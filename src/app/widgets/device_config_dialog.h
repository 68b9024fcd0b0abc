#pragma once

#include "models/device_config.h"
#include "providers/core/provider_scope.h"
#include "services/notice_kind.h"
#include "utils/json_read.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppNavigator;
class DialogHandle;

namespace device_config_ui {
// The one-line summary of an arm's configuration on the connection page's cards.
QString describeDeviceConfig(const DeviceConfig& config);
// Zero-point commands, keys in the order the arm's firmware documents them.
Json jointZeroCommand(int joint);
Json gripperZeroCommand();
// The zero tools act only on this very arm: status "已连接", a working link, and the selected
// arm's serial equal to `serial`.
bool isDeveloperActionAvailable(ProviderScope& scope, const QString& serial);
}  // namespace device_config_ui

// One zero tool of the dialog.
struct ZeroTool {
    QString label;
    QString message;
    QString successText;
    QString title;
    Json command;
};

// The device-config dialog's working copy and its zero-point tools. The dialog view binds
// to it; "保存" writes the stored configuration and closes the dialog's handle; a zero tool
// asks for confirmation, checks the arm again and sends its command.
class DeviceConfigDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the connection page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool gripperEnabled READ gripperEnabled WRITE setGripperEnabled NOTIFY changed)
    Q_PROPERTY(int gripperModel READ gripperModelIndex WRITE setGripperModelIndex NOTIFY changed)
    Q_PROPERTY(int feedforwardKp READ feedforwardKp WRITE setFeedforwardKp NOTIFY changed)
    Q_PROPERTY(int cameraMode READ cameraModeIndex WRITE setCameraModeIndex NOTIFY changed)
    Q_PROPERTY(bool developerMode READ developerMode WRITE setDeveloperMode NOTIFY changed)
    Q_PROPERTY(bool zeroAvailable READ zeroAvailable NOTIFY zeroChanged)
    Q_PROPERTY(QString zeroHint READ zeroHint NOTIFY zeroChanged)
    Q_PROPERTY(QStringList zeroLabels READ zeroLabels CONSTANT)
public:
    using Notice = std::function<void(const QString& text, NoticeKind kind, int durationMs)>;

    DeviceConfigDialogState(ProviderScope& scope, QString displayName, QString serial, QObject* parent = nullptr);

    void setHandle(DialogHandle* handle) { _handle = handle; }
    // Where the zero tools ask for confirmation.
    void setNavigator(AppNavigator* navigator);
    void setNotice(Notice notice) { _notice = std::move(notice); }

    QString title() const { return QStringLiteral("设备配置 - ") + _displayName; }
    QString serial() const { return _serial; }
    bool gripperEnabled() const { return _gripperEnabled; }
    void setGripperEnabled(bool enabled);
    int gripperModelIndex() const { return _gripperModel ? int(*_gripperModel) : -1; }
    void setGripperModelIndex(int index);
    int feedforwardKp() const { return _feedforwardKp; }
    void setFeedforwardKp(int kp);
    int cameraModeIndex() const { return int(_cameraMode); }
    void setCameraModeIndex(int index);
    bool developerMode() const { return _developerMode; }
    void setDeveloperMode(bool on);

    bool zeroAvailable() const;
    QString zeroHint() const;
    // "关节 1".."关节 6", then "夹爪" when the stored configuration at opening had a gripper model.
    QStringList zeroLabels() const;
    QList<ZeroTool> zeroTools() const;

    // The configuration "保存" would store.
    DeviceConfig workingConfig() const;
    // Refused (with a notice) while the gripper is on without a model; else stores and closes.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void runZeroTool(int index);
    // Confirmation, re-check of this very arm, send; awaitable for tests.
    QCoro::Task<void> confirmAndSendZeroCommand(ZeroTool tool);

signals:
    void changed();
    void zeroChanged();

private:
    QPointer<ProviderScope> _scope;
    QString _displayName;
    QString _serial;
    QPointer<DialogHandle> _handle;
    QPointer<AppNavigator> _navigator;
    Notice _notice;
    bool _gripperEnabled = false;
    std::optional<GripperModel> _gripperModel;
    CameraConnectionMode _cameraMode = CameraConnectionMode::autoDetect;
    int _feedforwardKp = 4;
    bool _developerMode = false;
    bool _gripperZero = false;
    CellSubscription _statusWatch;
    CellSubscription _linkWatch;
    CellSubscription _robotWatch;
};
