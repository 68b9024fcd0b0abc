#pragma once

#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "services/motion_stop_registry.h"
#include "services/vr_link_server.h"
#include "services/vr_teleop_control.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>



// Every decision of the VR teleoperation page: it owns the headset link for as long as it is
// shown and the control step that turns hand samples into arm commands.
class VRTeleoperationScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString connectionHint READ connectionHint NOTIFY changed)
    Q_PROPERTY(int activeSide READ activeSideIndex NOTIFY changed)
    Q_PROPERTY(QString activeSideLabel READ activeSideLabel NOTIFY changed)
    Q_PROPERTY(bool globalEnabled READ globalEnabled NOTIFY changed)
    Q_PROPERTY(bool following READ following NOTIFY changed)
    Q_PROPERTY(QString lastDataText READ lastDataText NOTIFY changed)
    Q_PROPERTY(speed_mode::SpeedMode speedMode READ speedMode NOTIFY changed)
public:
    static constexpr int noticeMs = 800;

    // Uses ProviderScope::current() and its vrLinkSettingsProvider; the link starts at once.
    explicit VRTeleoperationScreenState(QObject* parent = nullptr);
    ~VRTeleoperationScreenState() override;

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);

    bool connected() const;
    QString connectionHint() const;
    QString activeSide() const;
    int activeSideIndex() const { return activeSide() == QLatin1String("left") ? 0 : 1; }
    QString activeSideLabel() const { return activeSideIndex() == 0 ? QStringLiteral("左侧") : QStringLiteral("右侧"); }
    bool globalEnabled() const;
    bool following() const;
    // "最后数据: HH:MM:SS", empty before the first sample.
    QString lastDataText() const;
    SpeedMode speedMode() const;

    // 0 "left", 1 "right".
    Q_INVOKABLE void selectSide(int index);
    // The switch "启用 VR 遥控".
    Q_INVOKABLE void setGlobalEnabled(bool on);

    VrTeleopControl* control() const { return _control; }
    VrLinkServer* server() const { return _server; }

signals:
    void changed();
    void navigatorChanged();
    // Every short notice of the page (also handed to the navigator).
    void noticeShown(const QString& message);

private:
    void showShortNotice(const QString& text);

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    VrTeleopControl* _control = nullptr;
    QPointer<VrLinkServer> _server;
    MotionStopRegistration _motionStop;
    std::vector<CellSubscription> _watches;
};
