#pragma once

#include "communication/arm_commands.h"
#include "communication/robot_communicator.h"
#include "models/motor_state.h"
#include "providers/core/computed_cell.h"
#include "providers/core/provider_scope.h"
#include "providers/latency_provider.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <variant>

// The selected arm: "ip", "serial", "ws_port", "display_name" and the optional entries.
using SelectedRobot = QMap<QString, QString>;

struct SpeedParams {
    double acc = 0;
    double jerk = 0;
    double vel = 0;
    bool operator==(const SpeedParams&) const = default;
    // The limits as motion commands carry them.
    arm_commands::MotionLimits motionLimits() const { return {vel, acc, jerk}; }
};

namespace speed_mode {
Q_NAMESPACE
// QML reaches enum values only by names that begin with a capital.
enum class SpeedMode { Safe, Normal, Sport };
Q_ENUM_NS(SpeedMode)
}  // namespace speed_mode
using speed_mode::SpeedMode;

// Limits per speed mode.
const QMap<SpeedMode, SpeedParams>& speedTable();

class JointStatesNotifier : public Cell<JointStates> {
public:
    explicit JointStatesNotifier(QString id) : Cell<JointStates>(std::move(id), {}) {}
    // Replaces the whole map: joints missing from `states` disappear. Watchers hear of it only
    // when the map really changed, to the last bit (-0.0 shows differently from 0.0).
    void updateAll(const JointStates& states);
    // The same from the joints 1..6 of a frame; a still arm costs no allocation.
    void updateAll(const ArmStateFrame& frame);
};

inline const auto communicatorProvider =
    stateProvider<RobotCommunicatorPtr>(QStringLiteral("communicatorProvider"), nullptr);
inline const auto selectedRobotProvider =
    stateProvider<std::optional<SelectedRobot>>(QStringLiteral("selectedRobotProvider"), std::nullopt);
inline const auto connectionStatusProvider =
    stateProvider<QString>(QStringLiteral("connectionStatusProvider"), QStringLiteral("未连接"));
inline const auto jointStatesProvider = notifierProvider<JointStatesNotifier>(QStringLiteral("jointStatesProvider"));
inline const auto gripperStateProvider =
    stateProvider<std::optional<MotorState>>(QStringLiteral("gripperStateProvider"), std::nullopt);
inline const auto endEffectorPoseProvider =
    stateProvider<std::optional<Pose>>(QStringLiteral("endEffectorPoseProvider"), std::nullopt);
inline const auto stateHzProvider = stateProvider<double>(QStringLiteral("stateHzProvider"), 0.0);
inline const auto speedModeProvider = stateProvider<SpeedMode>(QStringLiteral("speedModeProvider"), SpeedMode::Normal);
inline const auto speedParamsProvider =
    stateProvider<QMap<SpeedMode, SpeedParams>>(QStringLiteral("speedParamsProvider"), speedTable());

// The working link: the one in communicatorProvider unless it has closed. Every "is there a
// working link" asks this; a closed link stays in communicatorProvider until the disconnect (or
// the next connect) closes what is left of its session.
RobotCommunicatorPtr workingLink(ProviderScope& scope);
// The same as a cell for watchers: it changes when a link is published or reset, and when it closes.
extern const ProviderDef<ComputedCell<RobotCommunicatorPtr>> workingLinkProvider;

// Starts the link's heartbeat and writes its findings into the latency cell of `ip`
// (checking at once); a restart drops the writer of the previous start.
void startLinkHeartbeat(RobotCommunicator& link, const QString& ip, ProviderScope& scope);

// Fans the working link's state frames out into the live cells; follows communicatorProvider.
extern const ProviderDef<ComputedCell<std::monostate>> robotStateListenerProvider;

// Handles one decoded state item (exposed for tests and the benchmark). Throws when
// "joints", "gripper" or "eef_pose" hold the wrong kind of value.
class StateFanOut {
public:
    // A whole second without an item sets the rate to 0.0; the meter itself is left as it is.
    static constexpr qint64 idleLimitMs = 1000;

    explicit StateFanOut(ProviderScope& scope);
    StateFanOut(const StateFanOut&) = delete;
    StateFanOut& operator=(const StateFanOut&) = delete;

    void handle(const Json& item);
    // The same for a frame the link read without a JSON tree: the same cell updates in the
    // same order.
    void handle(const ArmStateFrame& frame);
    // Run by the idle timer: 0.0 once the last item is a whole second old, else waits on.
    void checkIdle();

private:
    // Counts the item for the rate meter and the idle check; the time read once for both.
    qint64 beginItem();
    void meterRate(qint64 now);

    ProviderScope& _scope;
    // Resolved once: the fan-out writes them at the arm's rate.
    JointStatesNotifier& _jointStates;
    Cell<std::optional<MotorState>>& _gripper;
    Cell<std::optional<Pose>>& _pose;
    Cell<double>& _stateHz;
    int _count = 0;
    std::optional<qint64> _lastRateMs;
    std::optional<qint64> _lastItemMs;
    QTimer _idleTimer;
};
