/*
 * Keeps the joint page's slider targets and button states and turns user actions into arm
 * commands. An action typically passes its enable check, updates the local state, emits changed()
 * and sends over the current link. Provider subscriptions bring in link, joint feedback, speed
 * mode and device configuration changes. changed() refreshes the cards at once, while joint
 * feedback reaches them through a 16 ms timer. Most controls need both _armEnabled and
 * _sendingEnabled, so the arm has to be enabled first, which also reloads the sliders from the
 * feedback.
 */
#include "screens/joint_control_screen.h"

#include "communication/arm_commands.h"
#include "providers/device_config_provider.h"
#include "providers/highlight_provider.h"
#include "utils/number_text.h"

#include <QColor>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

constexpr double degreesPerRadian = 57.29577951308232;
constexpr double radiansPerDegree = 0.017453292519943295;

// Joint numbers run from 1 to 6 but index arrays at joint - 1, so a number from the view is
// checked here before it is used.
bool validJoint(int joint)
{
    return joint >= 1 && joint <= 6;
}

// The joint must already be valid, as it indexes the limits unchecked. A NaN would pass through
// std::clamp, so callers reject non-finite angles first.
double clampToJoint(int joint, double degrees)
{
    const JointLimit& limit = jointLimits()[joint - 1];
    return std::clamp(degrees, limit.min, limit.max);
}

QString oneDecimal(double value)
{
    return number_text::fixed(value, 1);
}

struct CommandModeInfo {
    const char* label;
    const char* description;
    const char* accent;
};

// In the order of ArmControlMode.
constexpr std::array<CommandModeInfo, 3> commandModeInfo{{
    {"动态模式", "更跟手，适合快速移动和连续调整。", "#FF9800"},
    {"平衡模式", "更稳更均衡，适合日常操作和常规对位。", "#00BCD4"},
    {"精准模式", "更强调到位控制，适合细调和精细操作。", "#4CAF50"},
}};

}  // namespace

int armControlModeCode(ArmControlMode mode)
{
    switch (mode) {
    case ArmControlMode::dynamic:
        return 1;
    case ArmControlMode::balance:
        return 0;
    case ArmControlMode::precise:
        return 4;
    }
    // Reached only by a value outside the enumerators, which then gets the same code as balance.
    return 0;
}

JointControlScreenState::JointControlScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    _cardsTimer.setSingleShot(true);
    _cardsTimer.setInterval(16);
    _cardsTimer.callOnTimeout(this, [this] { flushJointCards(); });
    // Everything the page changes itself (targets, limits) shows at once.
    connect(this, &JointControlScreenState::changed, this, [this] { flushJointCards(); });
    // Fills the model before the view can read it, also when there is no scope and the cards show
    // default values.
    flushJointCards();
    if (!_scope) {
        return;
    }
    _linkWatch = _scope->listen(workingLinkProvider, this, [this] { onLinkChanged(); });
    _jointsWatch = _scope->listen(jointStatesProvider, this, [this] { onJointStatesChanged(); });
    _speedWatch = _scope->listen(speedModeProvider, this, [this] { emit changed(); });
    // The selected arm's device configuration decides the gripper card and its conversions.
    _gripperSource = [this] {
        // These settings stay hidden and without conversions if the scope has gone by the time the
        // source is called.
        GripperSettings settings;
        if (!_scope) {
            return settings;
        }
        const DeviceConfig config = _scope->read(deviceConfigProvider);
        settings.shown = config.gripperEnabled && config.gripperModel.has_value();
        // The configuration is captured by value, so the conversions work on this snapshot until
        // gripperSettingsChanged() fetches a new one.
        settings.percentToPosition = [config](double p) { return config.gripperPercentToPosition(p); };
        settings.positionToPercent = [config](double p) { return config.gripperPositionToPercent(p); };
        return settings;
    };
    _configWatch = _scope->listen(deviceConfigProvider, this, [this] { gripperSettingsChanged(); });
    // Must be in place before the deferred slider setup below runs, because that needs
    // positionToPercent to place the gripper slider.
    _gripper = _gripperSource();
    // With `this` as context, the call is dropped if the object is destroyed before the event loop
    // turns.
    QTimer::singleShot(0, this, [this] { initializeSlidersFromCurrentState(); });
}

void JointControlScreenState::setGripperSettingsSource(std::function<GripperSettings()> source)
{
    _gripperSource = std::move(source);
    gripperSettingsChanged();
}

void JointControlScreenState::gripperSettingsChanged()
{
    _gripper = _gripperSource ? _gripperSource() : GripperSettings{};
    emit changed();
}

bool JointControlScreenState::connected() const
{
    return link() != nullptr;
}

QVariantList JointControlScreenState::commandModes() const
{
    QVariantList modes;
    for (const CommandModeInfo& info : commandModeInfo) {
        modes.append(QVariantMap{{QStringLiteral("label"), QString::fromUtf8(info.label)},
                                 {QStringLiteral("description"), QString::fromUtf8(info.description)},
                                 {QStringLiteral("accent"), QColor(QString::fromLatin1(info.accent))}});
    }
    return modes;
}

SpeedMode JointControlScreenState::speedMode() const
{
    return _scope ? _scope->read(speedModeProvider) : SpeedMode::Normal;
}

// The angle is the slider's target, not the measured position; only velocity and torque come from
// the feedback. A joint without feedback shows 0.0 for both.
JointCardsModel::Cards JointControlScreenState::cards() const
{
    const JointStates states = _scope ? _scope->read(jointStatesProvider) : JointStates{};
    JointCardsModel::Cards cards;
    for (int joint = 1; joint <= 6; ++joint) {
        const JointLimit& limit = jointLimits()[joint - 1];
        const auto state = states.constFind(joint);
        const bool known = state != states.constEnd();
        const double degrees = _jointDegrees[joint - 1];
        cards[size_t(joint - 1)] = {joint,
                                    degrees,
                                    oneDecimal(degrees) + QStringLiteral("°"),
                                    limit.min,
                                    limit.max,
                                    oneDecimal(known ? state->velocity : 0.0),
                                    oneDecimal(known ? state->torque : 0.0)};
    }
    return cards;
}

QVariantList JointControlScreenState::joints() const
{
    QVariantList list;
    for (const JointCardsModel::Card& card : cards()) {
        list.append(QVariantMap{{QStringLiteral("joint"), card.joint},
                                {QStringLiteral("degrees"), card.degrees},
                                {QStringLiteral("angleText"), card.angleText},
                                {QStringLiteral("min"), card.min},
                                {QStringLiteral("max"), card.max},
                                {QStringLiteral("velocityText"), card.velocityText},
                                {QStringLiteral("torqueText"), card.torqueText}});
    }
    return list;
}

void JointControlScreenState::flushJointCards()
{
    // This flush covers whatever the pending timer was waiting to show, so the timer need not fire
    // as well.
    _cardsTimer.stop();
    _cardsModel.update(cards());
}

double JointControlScreenState::jointDegrees(int joint) const
{
    return validJoint(joint) ? _jointDegrees[joint - 1] : 0.0;
}

QString JointControlScreenState::gripperPercentText() const
{
    // The percentage is held as a fraction from 0 to 1; lround rounds halves away from zero, so
    // 0.125 gives "13%".
    return QString::number(std::lround(_gripperPercent * 100.0)) + QStringLiteral("%");
}

bool JointControlScreenState::inNormalMode() const
{
    return _controlMode == QLatin1String("normal");
}

bool JointControlScreenState::slidersEnabled() const
{
    return armReady() && inNormalMode();
}

bool JointControlScreenState::commandModeButtonsEnabled() const
{
    // Does not ask for _armEnabled, so the command mode can be chosen before the arm is enabled.
    return _sendingEnabled && inNormalMode();
}

bool JointControlScreenState::normalButtonEnabled() const
{
    return armReady();
}

bool JointControlScreenState::zeroGravityButtonEnabled() const
{
    return armReady();
}

bool JointControlScreenState::stopSendButtonEnabled() const
{
    return _armEnabled;
}

QString JointControlScreenState::stopSendLabel() const
{
    return _sendingEnabled ? QStringLiteral("停止") : QStringLiteral("发送");
}

bool JointControlScreenState::enableButtonEnabled() const
{
    // Disabling stays possible even while sending is stopped. Enabling needs sending on and
    // feedback from all six joints.
    if (_armEnabled) {
        return true;
    }
    return _sendingEnabled && _scope && _scope->read(jointStatesProvider).size() == 6;
}

QString JointControlScreenState::enableLabel() const
{
    return _armEnabled ? QStringLiteral("失能") : QStringLiteral("使能");
}

bool JointControlScreenState::homeButtonsEnabled() const
{
    return armReady();
}

bool JointControlScreenState::speedButtonsEnabled() const
{
    return armReady();
}

void JointControlScreenState::moveJoint(int joint, double degrees)
{
    // The finite check comes before clamping, since clamping does not remove a NaN.
    if (!validJoint(joint) || !std::isfinite(degrees) || !slidersEnabled()) {
        return;
    }
    const double clamped = clampToJoint(joint, degrees);
    // Slider and command get the same clamped value. The slider keeps it even if
    // sendJointCommand() drops the command for lack of limits or a link.
    _jointDegrees[joint - 1] = clamped;
    emit changed();
    sendJointCommand(joint, clamped);
}

void JointControlScreenState::setJointPressed(int joint, bool pressed)
{
    if (!_scope || !validJoint(joint)) {
        return;
    }
    // A release clears the highlight without asking slidersEnabled(): the sliders may have been
    // disabled during the press, and the joint would otherwise stay highlighted.
    if (!pressed) {
        _scope->set(currentHighlightedJointProvider, std::optional<int>());
    } else if (slidersEnabled()) {
        _scope->set(currentHighlightedJointProvider, std::optional<int>(joint));
    }
}

void JointControlScreenState::moveGripper(double percent)
{
    if (!_gripper.shown || !std::isfinite(percent) || !slidersEnabled()) {
        return;
    }
    _gripperPercent = std::clamp(percent, 0.0, 1.0);
    emit changed();
    sendGripperCommand(_gripperPercent);
}

void JointControlScreenState::selectCommandMode(int index)
{
    // precise is the last enumerator, so 0 to 2 pass. A mode added after it needs this bound,
    // commandModeInfo and armControlModeCode() extended together.
    if (index < 0 || index > int(ArmControlMode::precise) || !commandModeButtonsEnabled()) {
        return;
    }
    _commandMode = ArmControlMode(index);
    emit changed();
}

void JointControlScreenState::pressNormal()
{
    if (normalButtonEnabled()) {
        // Takes the same path as enabling, so returning from zero gravity reloads the sliders from
        // where the joints are now instead of keeping old targets.
        enableArmHoldCurrent();
    }
}

void JointControlScreenState::pressZeroGravity()
{
    if (!zeroGravityButtonEnabled()) {
        return;
    }
    // Leaving "normal" disables the sliders and the command mode buttons, but armReady() still
    // holds, so the normal button remains available as the way back.
    _controlMode = QStringLiteral("zero_gravity");
    emit changed();
    send(arm_commands::zeroGravityMode());
}

void JointControlScreenState::pressStopSend()
{
    if (!stopSendButtonEnabled()) {
        return;
    }
    // Only a local flag flips. While it is false armReady() is false too, which disables the
    // sliders and the normal, zero gravity, home and speed buttons.
    _sendingEnabled = !_sendingEnabled;
    emit changed();
}

void JointControlScreenState::pressEnable()
{
    if (!enableButtonEnabled()) {
        return;
    }
    if (_armEnabled) {
        disableArmControls();
    } else {
        enableArmHoldCurrent();
    }
}

void JointControlScreenState::pressBackToZero()
{
    if (!homeButtonsEnabled()) {
        return;
    }
    send(arm_commands::backToZero());
    // The sliders jump to the target pose without waiting for feedback, and no single-joint
    // commands are sent for them.
    setLocalToTargets(zeroJointTarget);
}

void JointControlScreenState::pressBackToInitial()
{
    if (!homeButtonsEnabled()) {
        return;
    }
    send(arm_commands::backToInitial());
    // Before clamping, the initial pose puts joint 2 at about 34.4 degrees (0.6 rad) and joint 3
    // at about 120.3 degrees (2.1 rad).
    setLocalToTargets(initialJointTarget);
}

void JointControlScreenState::selectSpeedMode(SpeedMode mode)
{
    // A mode missing from the parameter table is refused, because currentLimits() would then be
    // empty and joint moves and enabling would be blocked.
    if (!_scope || !speedButtonsEnabled() || !_scope->read(speedParamsProvider).contains(mode)) {
        return;
    }
    // No changed() here: the subscription to speedModeProvider emits it.
    _scope->set(speedModeProvider, mode);
}

RobotCommunicatorPtr JointControlScreenState::link() const
{
    return _scope ? workingLink(*_scope) : nullptr;
}

// Looks up the parameters of the selected speed mode. An empty result means no scope or no entry
// for that mode, and callers then send nothing.
std::optional<SpeedParams> JointControlScreenState::currentLimits() const
{
    if (!_scope) {
        return std::nullopt;
    }
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const auto it = table.constFind(_scope->read(speedModeProvider));
    if (it == table.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void JointControlScreenState::send(const Json& command)
{
    // The pointer is fetched once and held for the call, so the link that was checked is the one
    // that is used.
    if (RobotCommunicatorPtr communicator = link()) {
        communicator->sendCommand(command);
    }
}

void JointControlScreenState::sendJointCommand(int joint, double degrees)
{
    if (!_sendingEnabled) {
        return;
    }
    const std::optional<SpeedParams> limits = currentLimits();
    if (!limits || !link()) {
        return;
    }
    // Precise mode passes the speed mode's velocity, the other modes pass 0.0. A target of 90
    // degrees goes out as about 1.5708 rad.
    const Json command = arm_commands::setJoint(joint, degrees * radiansPerDegree,
                                                _commandMode == ArmControlMode::precise ? limits->vel : 0.0,
                                                armControlModeCode(_commandMode), limits->motionLimits());
    // One non-finite number anywhere in the command is enough to drop it whole.
    if (json_read::allFinite(command)) {
        send(command);
    }
}

void JointControlScreenState::sendGripperCommand(double percent)
{
    // Calling an empty std::function would throw, so a missing conversion ends here. Unlike a
    // joint command, this one needs no speed limits.
    if (!_sendingEnabled || !link() || !_gripper.percentToPosition) {
        return;
    }
    const Json command = arm_commands::setGripper(double(_gripper.percentToPosition(percent)));
    if (json_read::allFinite(command)) {
        send(command);
    }
}

// Loads the measured pose into the sliders, then sends the enable command. Every early return
// comes before the state flags change, so a refused attempt leaves the page's mode and enabled
// state as they were.
void JointControlScreenState::enableArmHoldCurrent()
{
    if (!_scope || !_sendingEnabled || !link()) {
        return;
    }
    const JointStates states = _scope->read(jointStatesProvider);
    // Checked before the loop so that missing limits do not leave the sliders moved.
    const std::optional<SpeedParams> limits = currentLimits();
    if (!limits) {
        return;
    }
    bool anyJoint = false;
    for (int joint = 1; joint <= 6; ++joint) {
        if (const auto it = states.constFind(joint); it != states.constEnd()) {
            // The call stands left of || so that it runs for each reported joint; the other way
            // round, the first success would skip the rest.
            anyJoint = setJointFromRadians(joint, it->position) || anyJoint;
        }
    }
    // With no finite position there is no pose to show as held, so the arm is not enabled.
    if (!anyJoint) {
        return;
    }
    send(arm_commands::enableHoldCurrent(limits->motionLimits()));
    // Set right after sending, without waiting for a reply from the arm.
    _armEnabled = true;
    _controlMode = QStringLiteral("normal");
    emit changed();
}

void JointControlScreenState::disableArmControls()
{
    _armEnabled = false;
    // Sending is switched back on because the stop/send button works only while the arm is enabled
    // and enabling itself needs sending on. A leftover false would lock the page.
    _sendingEnabled = true;
    _controlMode = QStringLiteral("normal");
    emit changed();
}

void JointControlScreenState::setLocalToTargets(const std::array<double, 6>& radians)
{
    for (int joint = 1; joint <= 6; ++joint) {
        // A non-finite target leaves that joint's slider where it was.
        setJointFromRadians(joint, radians[joint - 1]);
    }
    emit changed();
}

bool JointControlScreenState::setJointFromRadians(int joint, double radians)
{
    const double degrees = radians * degreesPerRadian;
    // Tested after the conversion, which also catches a finite input that overflows in the
    // multiplication.
    if (!std::isfinite(degrees)) {
        return false;
    }
    _jointDegrees[joint - 1] = clampToJoint(joint, degrees);
    return true;
}

void JointControlScreenState::initializeSlidersFromCurrentState()
{
    if (_slidersInitialized || !_scope) {
        return;
    }
    const JointStates states = _scope->read(jointStatesProvider);
    for (int joint = 1; joint <= 6; ++joint) {
        if (const auto it = states.constFind(joint); it != states.constEnd()) {
            setJointFromRadians(joint, it->position);
        }
    }
    const std::optional<MotorState>& gripper = _scope->read(gripperStateProvider);
    // Without gripper feedback, or when the conversion gives a non-finite value, the slider keeps
    // its starting 0.5.
    if (gripper && _gripper.positionToPercent) {
        const double percent = _gripper.positionToPercent(gripper->position);
        if (std::isfinite(percent)) {
            _gripperPercent = std::clamp(percent, 0.0, 1.0);
        }
    }
    // Empty feedback leaves the flag unset, so onJointStatesChanged() tries again once six joints
    // have reported. Any feedback at all completes the setup, and later feedback no longer moves
    // the sliders.
    if (!states.isEmpty()) {
        _slidersInitialized = true;
        emit changed();
    }
}

void JointControlScreenState::onLinkChanged()
{
    // Losing the link leaves the page as "失能" does, ready for the next link.
    if (!link()) {
        disableArmControls();
        return;
    }
    emit changed();
}

void JointControlScreenState::onJointStatesChanged()
{
    // Waits for all six joints so that this later fill sets every slider in one go.
    if (!_slidersInitialized && _scope && _scope->read(jointStatesProvider).size() == 6) {
        initializeSlidersFromCurrentState();
    }
    // Only the cards read the feedback: they catch up at the next frame interval.
    if (!_cardsTimer.isActive()) {
        // A running timer is not restarted: feedback arriving faster than every 16 ms would keep
        // pushing the flush back. With samples at 0, 5, 10 and 15 ms, one flush at about 16 ms
        // shows the latest.
        _cardsTimer.start();
    }
}
