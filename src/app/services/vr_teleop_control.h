#pragma once

#include "communication/vr_codec.h"
#include "providers/core/provider_scope.h"
#include "providers/core/resolved_cell.h"
#include "providers/vr_provider.h"
#include "trajectory/points.h"
#include "utils/clock.h"

#include <QObject>
#include <QPointer>

#include <array>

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
    using PoseCell = Cell<std::optional<VrPoseMap>>;
    // One side's cells, looked up once: a headset streams samples at its frame rate.
    struct SideCells {
        explicit SideCells(const QString& side);
        ResolvedCell<Cell<bool>> following;
        ResolvedCell<Cell<bool>> hold;
        ResolvedCell<PoseCell> current;
        ResolvedCell<PoseCell> zeroHand;
        ResolvedCell<PoseCell> zeroEef;
        ResolvedCell<PoseCell> lastSent;
    };

    void computeAndSendTargetPose(SideCells& cells, const Quat& hand, double x, double y, double z);
    void sendGripperCommand(double trigger);

    QPointer<ProviderScope> _scope;
    Notice _notice;
    const Clock& _clock;
    std::array<SideCells, 2> _sides;
    ResolvedCell<Cell<QString>> _activeController;
    ResolvedCell<Cell<bool>> _globalEnabled;
    ResolvedCell<Cell<std::optional<QDateTime>>> _lastReceived;
    bool _prevAPressed = false;
    std::optional<double> _lastGripperPercent;
    std::optional<qint64> _lastGripperSentMs;
    bool _dynamicModeActive = false;
};
