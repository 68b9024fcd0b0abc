/*
 * Spreads what an arm link delivers over the provider cells: state items become joint, gripper,
 * pose and rate values, and heartbeat results become latency ratings. robotStateListenerProvider
 * watches the communicator, feeds its JSON stream and, where there is one, its frame stream into a
 * StateFanOut, and cancels both subscriptions on dispose. An item accepted by either handle
 * overload is counted in beginItem and, unless parsing throws, ends in meterRate with the same
 * timestamp. An idle timer sets the rate to zero once items stop coming.
 */
#include "robot_provider.h"

#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "utils/number_text.h"

#include <bit>
#include <cmath>

const QMap<SpeedMode, SpeedParams>& speedTable()
{
    static const QMap<SpeedMode, SpeedParams> table{
        {SpeedMode::Safe, {5.0, 5.0, 3.0}},
        {SpeedMode::Normal, {30.0, 50.0, 10.0}},
        {SpeedMode::Sport, {80.0, 100.0, 20.0}},
    };
    return table;
}

namespace {
RobotCommunicatorPtr openOrNone(const RobotCommunicatorPtr& link)
{
    return link && !link->hasClosed() ? link : nullptr;
}
}  // namespace

RobotCommunicatorPtr workingLink(ProviderScope& scope)
{
    return openOrNone(scope.read(communicatorProvider));
}

// Watching communicatorProvider notices a replaced link but not one that closes in place, so the
// closed signal also asks for a rebuild, in which openOrNone then yields null. Disconnecting on
// dispose keeps rebuilds from piling up connections.
const ProviderDef<ComputedCell<RobotCommunicatorPtr>> workingLinkProvider =
    computedProvider<RobotCommunicatorPtr>(QStringLiteral("workingLinkProvider"), [](Ref& ref) {
        RobotCommunicatorPtr link = openOrNone(ref.watch(communicatorProvider).value());
        if (link) {
            ProviderScope* scope = &ref.scope();
            // Queued: the link reports its end from inside its socket's signals, and a watcher
            // may tear down what it owns.
            const QMetaObject::Connection ended = QObject::connect(
                link.get(), &RobotCommunicator::closed, scope,
                [scope] { scope->get(workingLinkProvider).rebuild(); }, Qt::QueuedConnection);
            ref.onDispose([ended] { QObject::disconnect(ended); });
        }
        return link;
    });

void startLinkHeartbeat(RobotCommunicator& link, const QString& ip, ProviderScope& scope)
{
    // Without these two calls a second start on the same link would connect the lambdas twice and
    // write each rating twice. They drop whatever connections this link's two signals have to the
    // scope.
    QObject::disconnect(&link, &RobotCommunicator::latencyMeasured, &scope, nullptr);
    QObject::disconnect(&link, &RobotCommunicator::latencyLost, &scope, nullptr);
    scope.set(robotLatencyProvider(ip), LatencyInfo::checking());
    QObject::connect(&link, &RobotCommunicator::latencyMeasured, &scope, [&scope, ip](qint64 latencyMs) {
        scope.set(robotLatencyProvider(ip), LatencyInfo::fromLatency(latencyMs));
    });
    QObject::connect(&link, &RobotCommunicator::latencyLost, &scope,
                     [&scope, ip] { scope.set(robotLatencyProvider(ip), LatencyInfo::lost()); });
    link.startHeartbeat();
}

namespace {
bool sameMotor(const MotorState& a, const MotorState& b)
{
    // Compares bit patterns, not numbers: an unchanged NaN counts as the same, where == would
    // report a change on every item. In return, 0.0 and -0.0 count as different.
    const auto same = [](double x, double y) { return std::bit_cast<quint64>(x) == std::bit_cast<quint64>(y); };
    return same(a.position, b.position) && same(a.velocity, b.velocity) && same(a.torque, b.torque) && a.mode == b.mode;
}

bool sameStates(const JointStates& a, const JointStates& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // QMap iterates in key order and the sizes are equal, so one parallel walk compares both maps
    // and j cannot run past its end.
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend(); ++i, ++j) {
        if (i.key() != j.key() || !sameMotor(i.value(), j.value())) {
            return false;
        }
    }
    return true;
}

}  // namespace

void JointStatesNotifier::updateAll(const JointStates& states)
{
    if (sameStates(states, _value)) {
        return;
    }
    _value = states;
    emit changed();
}

void JointStatesNotifier::updateAll(const ArmStateFrame& frame)
{
    // Bit id - 1 stands for motor id, so 0x3f keeps joints 1 to 6 and drops motor 7, which handle
    // passes to the gripper cell. A frame without any arm joint leaves the last values standing.
    constexpr std::uint8_t armMask = 0x3f;
    const std::uint8_t present = frame.motorMask & armMask;
    if (present == 0) {
        return;
    }
    std::uint8_t held = 0;
    bool same = true;
    for (auto it = _value.cbegin(); it != _value.cend(); ++it) {
        const int id = it.key();
        if (id < 1 || id > 6) {
            // present is at most 0x3f, so 0xff can never equal it, and a map holding a key outside
            // 1 to 6 is rebuilt below instead of indexing motors out of range.
            held = 0xff;
            break;
        }
        held |= std::uint8_t(1u << (id - 1));
        same = same && frame.hasMotor(id) && sameMotor(it.value(), frame.motors[size_t(id - 1)]);
    }
    if (held == present) {
        if (same) {
            return;
        }
        // The same joints as before, as on every frame of a moving arm: written in place, so the
        // map allocates nothing unless a reader still shares it.
        for (auto it = _value.begin(); it != _value.end(); ++it) {
            it.value() = frame.motors[size_t(it.key() - 1)];
        }
        emit changed();
        return;
    }
    JointStates arm;
    for (int id = 1; id <= 6; ++id) {
        if (frame.hasMotor(id)) {
            arm.insert(id, frame.motors[size_t(id - 1)]);
        }
    }
    _value = std::move(arm);
    emit changed();
}

StateFanOut::StateFanOut(ProviderScope& scope)
    : _scope(scope),
      _jointStates(scope.get(jointStatesProvider)),
      _gripper(scope.get(gripperStateProvider)),
      _pose(scope.get(endEffectorPoseProvider)),
      _stateHz(scope.get(stateHzProvider))
{
    _idleTimer.setTimerType(Qt::PreciseTimer);
    _idleTimer.setSingleShot(true);
    _idleTimer.callOnTimeout([this] { checkIdle(); });
}

void StateFanOut::checkIdle()
{
    if (!_lastItemMs) {
        return;
    }
    const qint64 silentMs = _scope.clock().nowMs() - *_lastItemMs;
    if (silentMs >= idleLimitMs) {
        _lastItemMs.reset();
        _stateHz.set(0.0);
        return;
    }
    // Items that came after the timer was armed only moved _lastItemMs, so the timer now waits for
    // the remainder: with the last item 300 ms ago, that is idleLimitMs - 300. A clock that
    // stepped back counts as no silence, which keeps the wait within the limit.
    _idleTimer.start(int(idleLimitMs - std::max<qint64>(silentMs, 0)));
}

qint64 StateFanOut::beginItem()
{
    ++_count;
    // One clock read per item, for the idle check and the rate meter.
    const qint64 now = _scope.clock().nowMs();
    // Armed once and pushed on by checkIdle: no timer restart per item at the arm's rate.
    _lastItemMs = now;
    if (!_idleTimer.isActive()) {
        _idleTimer.start(int(idleLimitMs));
    }
    return now;
}

void StateFanOut::handle(const ArmStateFrame& frame)
{
    const qint64 now = beginItem();
    if (frame.hasJoints) {
        // Motor 7 goes to the gripper cell first; a separate gripper reading in the same frame
        // then overwrites it below.
        if (frame.hasMotor(7)) {
            _gripper.set(std::optional<MotorState>(frame.motors[6]));
        }
        _jointStates.updateAll(frame);
    }
    if (frame.hasGripper) {
        _gripper.set(std::optional<MotorState>(frame.gripper));
    }
    if (frame.hasPose) {
        _pose.set(std::optional<Pose>(frame.pose));
    }
    meterRate(now);
}

void StateFanOut::handle(const Json& item)
{
    // Returns before beginItem, so an empty or non-object item neither counts towards the rate nor
    // puts off the idle check.
    if (!item.is_object() || item.empty()) {
        return;
    }
    const qint64 now = beginItem();

    auto type = item.find("type");
    if (type != item.end() && *type == "full_arm_state") {
        if (auto joints = item.find("joints"); joints != item.end()) {
            // A wrong container type throws out of handle and skips the gripper, pose and rate
            // steps, while a bad element inside the list loses only itself.
            if (!joints->is_array()) {
                throw JsonFormatError(QStringLiteral("joints 不是列表"));
            }
            JointStates byId;
            for (const Json& element : *joints) {
                if (!element.is_object()) {
                    continue;
                }
                auto canId = element.find("can_id");
                if (canId == element.end()) {
                    continue;
                }
                const auto id = parseCanId(*canId);
                if (!id) {
                    continue;
                }
                MotorState state;
                try {
                    state = MotorState::fromJson(element);
                } catch (const JsonFormatError&) {
                    continue;
                }
                byId.insert(*id, state);
                if (*id == 7) {
                    _gripper.set(std::optional<MotorState>(state));
                }
            }
            JointStates arm;
            for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
                if (it.key() >= 1 && it.key() <= 6) {
                    arm.insert(it.key(), it.value());
                }
            }
            // A list without a usable arm joint leaves the last joint values standing, but any
            // other list replaces the whole map: ids 1, 2 and 7 leave just joints 1 and 2. For a
            // repeated id the last element wins.
            if (!arm.isEmpty()) {
                _jointStates.updateAll(arm);
            }
        }
        if (auto gripper = item.find("gripper"); gripper != item.end()) {
            if (!gripper->is_object()) {
                throw JsonFormatError(QStringLiteral("gripper 不是对象"));
            }
            try {
                _gripper.set(std::optional<MotorState>(MotorState::fromJson(*gripper)));
            } catch (const JsonFormatError&) {
            }
        }
    }

    if (auto pose = item.find("eef_pose"); pose != item.end()) {
        if (!pose->is_object()) {
            throw JsonFormatError(QStringLiteral("eef_pose 不是对象"));
        }
        try {
            _pose.set(std::optional<Pose>(Pose::fromJson(*pose)));
        } catch (const JsonFormatError&) {
        }
    }
    meterRate(now);
}

void StateFanOut::meterRate(qint64 now)
{
    // The first item has no earlier time to measure from, so it publishes 0.0 and opens the
    // window; after that a rate comes out at most once per 1000 ms. With 125 items counted 1250 ms
    // after the last reading, 125 / 1.25 gives 100.0.
    if (_lastRateMs && now - *_lastRateMs < 1000) {
        return;
    }
    const double elapsed = _lastRateMs ? double(now - *_lastRateMs) / 1000.0 : 0.0;
    const double rate = elapsed > 0 ? _count / elapsed : 0.0;
    _stateHz.set(number_text::fixed(rate, 1).toDouble());
    _count = 0;
    _lastRateMs = now;
}

const ProviderDef<ComputedCell<std::monostate>> robotStateListenerProvider =
    computedProvider<std::monostate>(QStringLiteral("robotStateListenerProvider"), [](Ref& ref) {
        const RobotCommunicatorPtr link = ref.watch(communicatorProvider).value();
        if (!link) {
            return std::monostate{};
        }
        // One instance serves both streams, so they share the item count and the idle timer. The
        // callbacks hold it by shared_ptr, so it outlives this function.
        auto fanOut = std::make_shared<StateFanOut>(ref.scope());
        auto subscription = std::make_shared<StreamSubscription>(link->broadcastStateStream().listen(
            [fanOut](const Json& item) { guarded_zone::run([&] { fanOut->handle(item); }); }));
        // Frames the link reads without a JSON tree.
        auto frames = std::make_shared<StreamSubscription>();
        if (BroadcastStream<ArmStateFrame>* stream = link->armStateStream()) {
            *frames = stream->listen(
                [fanOut](const ArmStateFrame& frame) { guarded_zone::run([&] { fanOut->handle(frame); }); });
        }
        ref.onDispose([subscription, frames] {
            subscription->cancel();
            frames->cancel();
        });
        return std::monostate{};
    });
