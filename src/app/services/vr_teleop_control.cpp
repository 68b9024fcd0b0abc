#include "services/vr_teleop_control.h"

#include "communication/arm_commands.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "utils/quaternion_utils.h"
#include "utils/vr_dynamic_mode_activation.h"
#include "utils/vr_gripper_teleop_policy.h"

#include <cmath>

namespace {

VrPoseMap poseMap(double x, double y, double z, double qw, double qx, double qy, double qz)
{
    return {{QStringLiteral("x"), x},   {QStringLiteral("y"), y},   {QStringLiteral("z"), z},
            {QStringLiteral("qw"), qw}, {QStringLiteral("qx"), qx}, {QStringLiteral("qy"), qy},
            {QStringLiteral("qz"), qz}};
}

double valueOr(const VrPoseMap& pose, const char* key, double fallback)
{
    return vrPoseValue(pose, QString::fromLatin1(key)).value_or(fallback);
}

// A target the arm may take: finite, with a quaternion of unit length.
bool validTarget(const VrPoseMap& target, const Quat& q)
{
    for (const auto& entry : target) {
        if (!std::isfinite(entry.second)) {
            return false;
        }
    }
    return std::abs(norm(q) - 1.0) <= 1e-3;
}

}  // namespace

Quat quatFromMap(const VrPoseMap& pose)
{
    return {valueOr(pose, "qw", 1.0), valueOr(pose, "qx", 0.0), valueOr(pose, "qy", 0.0), valueOr(pose, "qz", 0.0)};
}

VrTeleopControl::VrTeleopControl(ProviderScope& scope, Notice notice, const Clock& clock, QObject* parent)
    : QObject(parent), _scope(&scope), _notice(std::move(notice)), _clock(clock)
{
}

void VrTeleopControl::handleIncomingData(const VrHandSample& sample)
{
    if (!_scope) {
        return;
    }
    const QString side = sample.side.toLower();
    if ((side != QLatin1String("left") && side != QLatin1String("right"))
        || side != _scope->read(vrActiveControllerProvider)) {
        return;
    }
    _scope->set(vrLastReceivedTimeProvider, std::optional<QDateTime>(_clock.now()));
    const VrPoseMap hand = poseMap(sample.x, sample.y, sample.z, sample.qw, sample.qx, sample.qy, sample.qz);
    _scope->set(vrCurrentHandPoseProvider(side), std::optional<VrPoseMap>(hand));
    const bool a = sample.aPressed;
    const double trigger = VrGripperTeleopPolicy::normalizeTrigger(sample.triggerAxis);

    if (a && !_prevAPressed) {
        const bool following = !_scope->read(vrIsFollowingProvider(side));
        _scope->set(vrIsFollowingProvider(side), following);
        if (_notice) {
            _notice(following ? QStringLiteral("开始跟踪") : QStringLiteral("停止跟踪"));
        }
    }
    _prevAPressed = a;

    const bool wasHeld = _scope->read(vrTriggerHoldProvider(side));
    const bool held = sample.gripperHold;
    _scope->set(vrTriggerHoldProvider(side), held);
    if (held && !wasHeld) {
        _scope->set(vrZeroHandPoseProvider(side), std::optional<VrPoseMap>(hand));
        const std::optional<Pose>& eef = _scope->read(endEffectorPoseProvider);
        const VrPoseMap zeroEef = eef ? poseMap(eef->x, eef->y, eef->z, eef->qw, eef->qx, eef->qy, eef->qz) : hand;
        _scope->set(vrZeroEefPoseProvider(side), std::optional<VrPoseMap>(zeroEef));
        if (_notice) {
            _notice(QStringLiteral("跟随零点已记录"));
        }
    }
    if (!held) {
        _scope->set(vrZeroHandPoseProvider(side), std::optional<VrPoseMap>());
        _scope->set(vrZeroEefPoseProvider(side), std::optional<VrPoseMap>());
    }
    if (_scope->read(vrIsFollowingProvider(side)) && _scope->read(vrZeroHandPoseProvider(side))
        && _scope->read(vrZeroEefPoseProvider(side)) && _scope->read(vrGlobalEnabledProvider)) {
        computeAndSendTargetPose(side, hand);
    }
    sendGripperCommand(trigger);
}

void VrTeleopControl::computeAndSendTargetPose(const QString& side, const VrPoseMap& hand)
{
    ensureDynamicMode(false);
    const VrPoseMap zh = *_scope->read(vrZeroHandPoseProvider(side));
    const VrPoseMap ze = *_scope->read(vrZeroEefPoseProvider(side));
    const double x = valueOr(hand, "x", 0) - valueOr(zh, "x", 0) + valueOr(ze, "x", 0);
    const double y = valueOr(hand, "y", 0) - valueOr(zh, "y", 0) + valueOr(ze, "y", 0);
    const double z = valueOr(hand, "z", 0) - valueOr(zh, "z", 0) + valueOr(ze, "z", 0);
    // Left to right and not normalised; a target that is no valid orientation is dropped below.
    const Quat q = quatFromMap(hand) * inverse(quatFromMap(zh)) * quatFromMap(ze);
    const VrPoseMap target = poseMap(x, y, z, q.w, q.x, q.y, q.z);
    const RobotCommunicatorPtr link = _scope->read(communicatorProvider);
    if (!link || !validTarget(target, q)) {
        return;
    }
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const SpeedParams limits = table.value(_scope->read(speedModeProvider));
    link->sendCommand(arm_commands::setTfTarget(x, y, z, q.w, q.x, q.y, q.z, limits.motionLimits()));
    _scope->set(vrLastSentPoseProvider(side), std::optional<VrPoseMap>(target));
}

void VrTeleopControl::sendGripperCommand(double trigger)
{
    const DeviceConfig config = _scope->read(deviceConfigProvider);
    if (!_scope->read(vrGlobalEnabledProvider) || !config.gripperEnabled || !config.gripperModel) {
        resetGripperCommandTracking();
        return;
    }
    const RobotCommunicatorPtr link = _scope->read(communicatorProvider);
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
    link->sendCommand(arm_commands::setGripper(position));
    _lastGripperPercent = percent;
    _lastGripperSentMs = now;
}

bool VrTeleopControl::ensureDynamicMode(bool notifyOnIncompleteState)
{
    if (_dynamicModeActive) {
        return true;
    }
    const RobotCommunicatorPtr link = _scope ? _scope->read(communicatorProvider) : nullptr;
    if (!link) {
        return false;
    }
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const SpeedParams limits = table.value(_scope->read(speedModeProvider));
    const std::vector<Json> commands = buildVrDynamicModeCommands(_scope->read(jointStatesProvider), limits.motionLimits());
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
        _dynamicModeActive = false;
    }
}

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

void VrTeleopControl::headsetLost()
{
    resetGripperCommandTracking();
    _dynamicModeActive = false;
}

void VrTeleopControl::resetGripperCommandTracking()
{
    _lastGripperPercent.reset();
    _lastGripperSentMs.reset();
}
