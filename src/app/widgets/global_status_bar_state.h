#pragma once

#include "models/camera_connection_mode.h"
#include "models/camera_preview_state.h"
#include "providers/core/provider_scope.h"
#include "providers/latency_provider.h"
#include "providers/robot_alias_provider.h"
#include "providers/robot_provider.h"
#include "widgets/material_colors.h"

#include <QCoroTask>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppNavigator;

// The value one chip shows.
struct ShellSummary {
    QString text;
    QColor color;
    bool operator==(const ShellSummary&) const = default;
};

namespace status_colors {
inline const QColor cyanAccent{0x18, 0xFF, 0xFF};
inline const QColor orangeAccent{0xFF, 0xAB, 0x40};
inline const QColor greenAccent{0x69, 0xF0, 0xAE};
inline const QColor lightBlueAccent{0x40, 0xC4, 0xFF};
inline const QColor white70{255, 255, 255, 179};
}  // namespace status_colors

// Everything the global status bar shows, worked out from the cells and the shell's layout
// flags; rebuilt whenever a watched cell changes.
class GlobalStatusBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY inputsChanged)
    Q_PROPERTY(QString cameraMode READ cameraModeText WRITE setCameraModeText NOTIFY inputsChanged)
    // Not "onCameraPage": QML reads a binding to an "on…" name as a signal handler.
    Q_PROPERTY(bool cameraPageShown READ cameraPageShown WRITE setCameraPageShown NOTIFY inputsChanged)
    Q_PROPERTY(bool cameraAvailable READ cameraAvailable WRITE setCameraAvailable NOTIFY inputsChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY inputsChanged)
    Q_PROPERTY(QString deviceValue READ deviceValue NOTIFY changed)
    Q_PROPERTY(bool deviceTappable READ deviceTappable NOTIFY changed)
    Q_PROPERTY(double deviceMaxWidth READ deviceMaxWidth NOTIFY changed)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY changed)
    Q_PROPERTY(QColor connectionColor READ connectionColor NOTIFY changed)
    Q_PROPERTY(QString networkText READ networkText NOTIFY changed)
    Q_PROPERTY(QColor networkColor READ networkColor NOTIFY changed)
    Q_PROPERTY(bool networkTappable READ networkTappable NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QColor speedColor READ speedColor NOTIFY changed)
    Q_PROPERTY(QString cameraText READ cameraText NOTIFY changed)
    Q_PROPERTY(QColor cameraColor READ cameraColor NOTIFY changed)
    Q_PROPERTY(bool cameraCrossedOut READ cameraCrossedOut NOTIFY changed)
public:
    // Uses ProviderScope::current().
    explicit GlobalStatusBarState(QObject* parent = nullptr);

    // A closed working link reads "未连接" whatever the status cell still holds: the cell keeps
    // "已连接" until the operator disconnects, but the arm behind it is gone.
    static ShellSummary connectionSummary(const QString& status, double rate, bool linkClosed = false);
    // `latency` is none when the record has no IP.
    static ShellSummary latencySummary(const std::optional<LatencyInfo>& latency);
    // The chip's colour for a latency level; white70 while unrated.
    static QColor latencyColor(LatencyLevel level);
    static ShellSummary speedModeSummary(SpeedMode mode);
    static ShellSummary cameraSummary(bool onCameraPage, const CameraPreviewOverlayState& overlay,
                                       const CameraPreviewViewState& preview, qint64 nowMs);
    // Width limit of the arm's name for a window this wide.
    static double deviceNameMaxWidth(double windowWidth);
    // The record's robot-side name, else the local alias, else the serial.
    static QString displayNameFor(const RobotAliases& aliases, const QMap<QString, QString>& robot);
    // Below this inner width the disconnect button takes its own line.
    Q_INVOKABLE static bool stackedLayout(double innerWidth) { return innerWidth < 640; }

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);
    QString cameraModeText() const { return cameraConnectionModeText(_cameraMode); }
    void setCameraModeText(const QString& mode);
    bool cameraPageShown() const { return _cameraPageShown; }
    void setCameraPageShown(bool value);
    bool cameraAvailable() const { return _cameraAvailable; }
    void setCameraAvailable(bool value);
    double windowWidth() const { return _windowWidth; }
    void setWindowWidth(double width);

    QString deviceValue() const { return _deviceValue; }
    bool deviceTappable() const { return _deviceTappable; }
    double deviceMaxWidth() const { return deviceNameMaxWidth(_windowWidth); }
    QString connectionText() const { return _connection.text; }
    QColor connectionColor() const { return _connection.color; }
    QString networkText() const { return _network.text; }
    QColor networkColor() const { return _network.color; }
    bool networkTappable() const { return _networkTappable; }
    QString speedText() const { return _speed.text; }
    QColor speedColor() const { return _speed.color; }
    QString cameraText() const { return _camera.text; }
    QColor cameraColor() const { return _camera.color; }
    bool cameraCrossedOut() const { return _cameraMode == CameraConnectionMode::disconnected; }

    Q_INVOKABLE void showConnectedRobotInfoDialog();
    Q_INVOKABLE void showLatencyInfoDialog();
    // The red button: asks first; only "确认" emits disconnectConfirmed.
    Q_INVOKABLE void requestDisconnect();

    // What the dialogs show (built outside the coroutines).
    static QVariantMap robotInfoDialogProperties(const RobotAliases& aliases, const QMap<QString, QString>& robot);
    static QVariantMap latencyDialogProperties();
    static QVariantMap disconnectDialogProperties();

    QCoro::Task<void> _showConnectedRobotInfoDialog();
    QCoro::Task<void> _showLatencyInfoDialog();
    QCoro::Task<bool> _confirmDisconnect();

signals:
    void inputsChanged();
    void changed();
    void disconnectConfirmed();

private:
    void rebuild();
    void watchLatency(const QString& ip);
    void watchCamera(bool watch);

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    CameraConnectionMode _cameraMode = CameraConnectionMode::autoDetect;
    bool _cameraPageShown = false;
    bool _cameraAvailable = false;
    double _windowWidth = 0;

    QString _deviceValue;
    bool _deviceTappable = false;
    ShellSummary _connection;
    ShellSummary _network;
    bool _networkTappable = false;
    ShellSummary _speed;
    ShellSummary _camera;

    CellSubscription _robotWatch;
    CellSubscription _aliasWatch;
    CellSubscription _statusWatch;
    CellSubscription _speedWatch;
    CellSubscription _rateWatch;
    CellSubscription _linkWatch;
    CellSubscription _workingLinkWatch;
    CellSubscription _latencyWatch;
    QString _latencyIp;
    CellSubscription _previewWatch;
    CellSubscription _overlayWatch;
};
