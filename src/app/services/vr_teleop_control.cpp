/*
 * Turns headset hand samples into arm and gripper commands. Each sample of the active side first
 * updates the shared state cells, then moves two edge-driven states, following and the recorded
 * zero pair, and only then may produce a pose target and a gripper command. Targets are relative:
 * the hand's movement since the grip was pressed is laid over the end-effector pose recorded at
 * that moment. Dynamic mode is requested when control is switched on and retried with each target
 * until its commands have gone out.
 */
#include "services/vr_teleop_control.h"

#include "communication/arm_commands.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "utils/quaternion_utils.h"
#include "utils/vr_dynamic_mode_activation.h"
#include "utils/vr_gripper_teleop_policy.h"

#include <algorithm>
#include <cmath>

namespace {

// The keys must stay in the order of kPoseKeys, or the direct lookup in valueOr misses and falls
// back to its search.
VrPoseMap poseMap(double x, double y, double z, double qw, double qx, double qy, double qz)
{
    return {{QStringLiteral("x"), x},   {QStringLiteral("y"), y},   {QStringLiteral("z"), z},
            {QStringLiteral("qw"), qw}, {QStringLiteral("qx"), qx}, {QStringLiteral("qy"), qy},
            {QStringLiteral("qz"), qz}};
}

constexpr std::array<QLatin1StringView, 7> kPoseKeys{QLatin1StringView("x"),  QLatin1StringView("y"),
                                                     QLatin1StringView("z"),  QLatin1StringView("qw"),
                                                     QLatin1StringView("qx"), QLatin1StringView("qy"),
                                                     QLatin1StringView("qz")};
using PoseValues = std::array<double, 7>;

// The value of pose key `index` of kPoseKeys; `fallback` when the pose has no such key.
double valueOr(const VrPoseMap& pose, size_t index, double fallback)
{
    // Poses written here hold the keys in kPoseKeys' order.
    if (index < pose.size() && pose[index].first == kPoseKeys[index]) {
        return pose[index].second;
    }
    // A pose built elsewhere may order its keys differently or lack some, so it is searched by
    // name.
    for (const auto& [key, value] : pose) {
        if (key == kPoseKeys[index]) {
            return value;
        }
    }
    return fallback;
}

// Replaces the whole pose instead of patching keys, so a cell written here holds all seven values
// of one moment.
void writePose(Cell<std::optional<VrPoseMap>>& cell, const PoseValues& v)
{
    cell.set(std::optional<VrPoseMap>(poseMap(v[0], v[1], v[2], v[3], v[4], v[5], v[6])));
}

// A target the arm may take: finite, with a quaternion of unit length.
bool validTarget(const PoseValues& target, const Quat& q)
{
    // Checked before the norm so that a NaN or infinite position, which the norm does not cover,
    // is refused too.
    for (const double value : target) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    // The tolerance absorbs rounding: a norm of 1.0005 passes, 1.002 does not.
    return std::abs(norm(q) - 1.0) <= 1e-3;
}

// `index` must be 0 or 1; it is not checked. The same numbering selects the entry of _sides.
const QString& sideName(size_t index)
{
    static const QString names[2] = {QStringLiteral("left"), QStringLiteral("right")};
    return names[index];
}

// 0 for "left", 1 for "right" in any case; none for anything else.
std::optional<size_t> sideIndex(const QString& side)
{
    // The exact spelling is tried first, which spares the common sample a lower-cased copy of the
    // string.
    for (size_t i = 0; i < 2; ++i) {
        if (side == sideName(i)) {
            return i;
        }
    }
    const QString lower = side.toLower();
    for (size_t i = 0; i < 2; ++i) {
        if (lower == sideName(i)) {
            return i;
        }
    }
    return std::nullopt;
}

// The fallbacks form the identity rotation, so a pose without orientation keys turns nothing.
Quat quatFromPose(const VrPoseMap& pose)
{
    return {valueOr(pose, 3, 1.0), valueOr(pose, 4, 0.0), valueOr(pose, 5, 0.0), valueOr(pose, 6, 0.0)};
}

}  // namespace

Quat quatFromMap(const VrPoseMap& pose)
{
    return quatFromPose(pose);
}

VrTeleopControl::SideCells::SideCells(const QString& side)
    : following(vrIsFollowingProvider(side)),
      hold(vrTriggerHoldProvider(side)),
      current(vrCurrentHandPoseProvider(side)),
      zeroHand(vrZeroHandPoseProvider(side)),
      zeroEef(vrZeroEefPoseProvider(side)),
      lastSent(vrLastSentPoseProvider(side))
{
}

// `clock` is kept by reference and must outlive this object, while the scope is held weakly and
// tested before use. The order of _sides has to match sideIndex.
VrTeleopControl::VrTeleopControl(ProviderScope& scope, Notice notice, const Clock& clock, QObject* parent)
    : QObject(parent),
      _scope(&scope),
      _notice(std::move(notice)),
      _clock(clock),
      _sides{SideCells(sideName(0)), SideCells(sideName(1))},
      _activeController(vrActiveControllerProvider),
      _globalEnabled(vrGlobalEnabledProvider),
      _lastReceived(vrLastReceivedTimeProvider)
{
}

void VrTeleopControl::handleIncomingData(const VrHandSample& sample)
{
    if (!_scope) {
        return;
    }
    ProviderScope& scope = *_scope;
    const std::optional<size_t> index = sideIndex(sample.side);
    // A sample of the other side leaves no trace: neither the last-received time nor the button
    // states change.
    if (!index || sideName(*index) != _activeController.in(scope).value()) {
        return;
    }
    SideCells& cells = _sides[*index];
    _lastReceived.in(scope).set(std::optional<QDateTime>(_clock.now()));
    const PoseValues hand{sample.x, sample.y, sample.z, sample.qw, sample.qx, sample.qy, sample.qz};
    writePose(cells.current.in(scope), hand);
    const bool a = sample.aPressed;
    const double trigger = VrGripperTeleopPolicy::normalizeTrigger(sample.triggerAxis);

    // Acts on the press, not on the level: A read as 0, 1, 1, 0, 1 toggles following twice,
    // however many samples a press spans.
    if (a && !_prevAPressed) {
        Cell<bool>& followingCell = cells.following.in(scope);
        const bool following = !followingCell.value();
        followingCell.set(following);
        if (_notice) {
            _notice(following ? QStringLiteral("开始跟踪") : QStringLiteral("停止跟踪"));
        }
    }
    _prevAPressed = a;

    // The hold cell doubles as the memory of the previous sample, so it has to be read before it
    // is overwritten.
    Cell<bool>& holdCell = cells.hold.in(scope);
    const bool wasHeld = holdCell.value();
    const bool held = sample.gripperHold;
    holdCell.set(held);
    if (held && !wasHeld) {
        // Both zeros are taken in the same sample, since the target is only meaningful as a
        // difference between a matching pair. With no end-effector pose known, the hand pose fills
        // both, and the target then equals the hand pose itself.
        writePose(cells.zeroHand.in(scope), hand);
        const std::optional<Pose>& eef = scope.read(endEffectorPoseProvider);
        writePose(cells.zeroEef.in(scope), eef ? PoseValues{eef->x, eef->y, eef->z, eef->qw, eef->qx, eef->qy, eef->qz} : hand);
        if (_notice) {
            _notice(QStringLiteral("跟随零点已记录"));
        }
    }
    // Letting go drops the zeros, so the operator can move the hand back and grip again without
    // the arm following; the next press records a new pair.
    if (!held) {
        cells.zeroHand.in(scope).set(std::nullopt);
        cells.zeroEef.in(scope).set(std::nullopt);
    }
    if (cells.following.in(scope).value() && cells.zeroHand.in(scope).value() && cells.zeroEef.in(scope).value()
        && _globalEnabled.in(scope).value()) {
        computeAndSendTargetPose(cells, Quat{sample.qw, sample.qx, sample.qy, sample.qz}, sample.x, sample.y, sample.z);
    }
    // Runs for each accepted sample, whether or not the side is following or gripped.
    sendGripperCommand(trigger);
}

void VrTeleopControl::computeAndSendTargetPose(SideCells& cells, const Quat& hand, double handX, double handY,
                                               double handZ)
{
    // Tried again with each target because joint states may have been missing when control was
    // switched on; once active it costs one flag test. No notice here, or it would repeat at the
    // sample rate.
    ensureDynamicMode(false);
    if (!_scope) {
        return;
    }
    ProviderScope& scope = *_scope;
    const std::optional<VrPoseMap>& zh = cells.zeroHand.in(scope).value();
    const std::optional<VrPoseMap>& ze = cells.zeroEef.in(scope).value();
    if (!zh || !ze) {
        return;
    }
    // With the hand at 0.30, its zero at 0.10 and the arm's zero at 0.40, x becomes 0.60. At the
    // moment of gripping the difference is 0, so the arm starts from where it is.
    const double x = handX - valueOr(*zh, 0, 0) + valueOr(*ze, 0, 0);
    const double y = handY - valueOr(*zh, 1, 0) + valueOr(*ze, 1, 0);
    const double z = handZ - valueOr(*zh, 2, 0) + valueOr(*ze, 2, 0);
    // Left to right and not normalised; a target that is no valid orientation is dropped below.
    const Quat q = hand * inverse(quatFromPose(*zh)) * quatFromPose(*ze);
    const PoseValues target{x, y, z, q.w, q.x, q.y, q.z};
    const RobotCommunicatorPtr link = workingLink(scope);
    if (!link || !validTarget(target, q)) {
        return;
    }
    const QMap<SpeedMode, SpeedParams>& table = scope.read(speedParamsProvider);
    // A speed mode missing from the table yields default-constructed parameters, not an error.
    const arm_commands::MotionLimits limits = table.value(scope.read(speedModeProvider)).motionLimits();
    link->sendCommand(arm_commands::setTfTarget(x, y, z, q.w, q.x, q.y, q.z, limits));
    // Tested again because the scope is held weakly and may have gone during the send. The cell is
    // written after the send, so dropped targets never show up in it.
    if (_scope) {
        writePose(cells.lastSent.in(*_scope), target);
    }
}

void VrTeleopControl::sendGripperCommand(double trigger)
{
    const DeviceConfig& config = _scope->read(deviceConfigProvider);
    // Forgetting the last command here means that, once control or the gripper is back, the first
    // value is not compared with one from before the break.
    if (!_scope->read(vrGlobalEnabledProvider) || !config.gripperEnabled || !config.gripperModel) {
        resetGripperCommandTracking();
        return;
    }
    const RobotCommunicatorPtr link = workingLink(*_scope);
    if (!link) {
        resetGripperCommandTracking();
        return;
    }
    const double percent = VrGripperTeleopPolicy::triggerToGripperPercent(trigger);
    const qint64 now = _clock.nowMs();
    if (!VrGripperTeleopPolicy::shouldSend(_lastGripperSentMs, _lastGripperPercent, now, percent)) {
        return;
    }
    const double position = config.gripperPercentToPosition(percent);
    if (!std::isfinite(position)) {
        return;
    }
    // The tracking is updated only past this point, so a position that is not finite leaves the
    // previous record in place.
    link->sendCommand(arm_commands::setGripper(position));
    _lastGripperPercent = percent;
    _lastGripperSentMs = now;
}

// True means the mode commands were handed to the link, now or earlier; no confirmation from the
// arm is awaited. False leaves the flag clear, so a later call tries again.
bool VrTeleopControl::ensureDynamicMode(bool notifyOnIncompleteState)
{
    if (_dynamicModeActive) {
        return true;
    }
    const RobotCommunicatorPtr link = _scope ? workingLink(*_scope) : nullptr;
    if (!link) {
        return false;
    }
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const SpeedParams limits = table.value(_scope->read(speedModeProvider));
    const std::vector<Json> commands = buildVrDynamicModeCommands(_scope->read(jointStatesProvider), limits.motionLimits());
    // No commands means the joint states do not yet suffice to build them; the notice is for calls
    // made by a user action.
    if (commands.empty()) {
        if (notifyOnIncompleteState && _notice) {
            _notice(QStringLiteral("等待机械臂状态同步后再开始遥控"));
        }
        return false;
    }
    for (const Json& command : commands) {
        link->sendCommand(command);
    }
    _dynamicModeActive = true;
    return true;
}

void VrTeleopControl::setGlobalEnabled(bool on)
{
    if (!_scope) {
        return;
    }
    _scope->set(vrGlobalEnabledProvider, on);
    if (on) {
        ensureDynamicMode(true);
    } else {
        // Clearing the flag makes the next switch-on send the mode commands afresh.
        _dynamicModeActive = false;
    }
}

// Both sides are reset, not just the one left. The new side therefore needs A pressed and a fresh
// grip before it sends a pose target.
void VrTeleopControl::selectSide(const QString& side)
{
    if (!_scope || (side != QLatin1String("left") && side != QLatin1String("right"))) {
        return;
    }
    _scope->set(vrActiveControllerProvider, side);
    for (const QString& s : {QStringLiteral("left"), QStringLiteral("right")}) {
        _scope->set(vrIsFollowingProvider(s), false);
        _scope->set(vrZeroHandPoseProvider(s), std::optional<VrPoseMap>());
        _scope->set(vrZeroEefPoseProvider(s), std::optional<VrPoseMap>());
    }
    resetGripperCommandTracking();
    if (_notice) {
        _notice(QStringLiteral("已切换至 ") + side + QStringLiteral(" 控制器"));
    }
}

// After a reconnect the mode commands are sent again and the gripper starts without a remembered
// value.
void VrTeleopControl::headsetLost()
{
    resetGripperCommandTracking();
    _dynamicModeActive = false;
}

// Time and percent describe one sent command, so they are cleared together.
void VrTeleopControl::resetGripperCommandTracking()
{
    _lastGripperPercent.reset();
    _lastGripperSentMs.reset();
}
