#pragma once

#include "communication/vr_codec.h"
#include "providers/core/provider_scope.h"
#include "providers/vr_provider.h"
#include "trajectory/points.h"
#include "utils/clock.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

// Missing "qx", "qy", "qz" are 0, a missing "qw" is 1.
Quat quatFromMap(const VrPoseMap& pose);

// The control half of VR teleoperation, without sockets: every accepted hand sample of the
// active side may toggle following (A), record a zero (grip pressed), stream a set_tf target
// (grip held while following and enabled) and set the gripper from the trigger.
class VrTeleopControl : public QObject {
    Q_OBJECT
public:
    using Notice = std::function<void(const QString&)>;

    // `clock` times the gripper repeats and the last-sample cell.
    VrTeleopControl(ProviderScope& scope, Notice notice, const Clock& clock, QObject* parent = nullptr);

    void handleIncomingData(const VrHandSample& sample);
    // The switch "启用 VR 遥控".
    void setGlobalEnabled(bool on);
    // The side selector: "left" or "right".
    void selectSide(const QString& side);
    // The headset was lost.
    void headsetLost();

    void resetGripperCommandTracking();
    bool dynamicModeActive() const { return _dynamicModeActive; }
    void clearDynamicMode() { _dynamicModeActive = false; }
    bool ensureDynamicMode(bool notifyOnIncompleteState = false);

private:
    void computeAndSendTargetPose(const QString& side, const VrPoseMap& hand);
    void sendGripperCommand(double trigger);

    QPointer<ProviderScope> _scope;
    Notice _notice;
    const Clock& _clock;
    bool _prevAPressed = false;
    std::optional<double> _lastGripperPercent;
    std::optional<qint64> _lastGripperSentMs;
    bool _dynamicModeActive = false;
};
