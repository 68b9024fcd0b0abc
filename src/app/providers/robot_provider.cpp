#include "robot_provider.h"

#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "utils/number_text.h"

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

StateFanOut::StateFanOut(ProviderScope& scope) : _scope(scope)
{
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
        _scope.set(stateHzProvider, 0.0);
        return;
    }
    _idleTimer.start(int(idleLimitMs - std::max<qint64>(silentMs, 0)));
}

void StateFanOut::handle(const Json& item)
{
    if (!item.is_object() || item.empty()) {
        return;
    }
    ++_count;
    // One clock read per item, for the idle check and the rate meter.
    const qint64 now = _scope.clock().nowMs();
    // Armed once and pushed on by checkIdle: no timer restart per item at the arm's rate.
    _lastItemMs = now;
    if (!_idleTimer.isActive()) {
        _idleTimer.start(int(idleLimitMs));
    }

    auto type = item.find("type");
    if (type != item.end() && *type == "full_arm_state") {
        if (auto joints = item.find("joints"); joints != item.end()) {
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
                    _scope.set(gripperStateProvider, std::optional<MotorState>(state));
                }
            }
            JointStates arm;
            for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
                if (it.key() >= 1 && it.key() <= 6) {
                    arm.insert(it.key(), it.value());
                }
            }
            if (!arm.isEmpty()) {
                _scope.get(jointStatesProvider).updateAll(arm);
            }
        }
        if (auto gripper = item.find("gripper"); gripper != item.end()) {
            if (!gripper->is_object()) {
                throw JsonFormatError(QStringLiteral("gripper 不是对象"));
            }
            try {
                _scope.set(gripperStateProvider, std::optional<MotorState>(MotorState::fromJson(*gripper)));
            } catch (const JsonFormatError&) {
            }
        }
    }

    if (auto pose = item.find("eef_pose"); pose != item.end()) {
        if (!pose->is_object()) {
            throw JsonFormatError(QStringLiteral("eef_pose 不是对象"));
        }
        try {
            _scope.set(endEffectorPoseProvider, std::optional<Pose>(Pose::fromJson(*pose)));
        } catch (const JsonFormatError&) {
        }
    }

    if (_lastRateMs && now - *_lastRateMs < 1000) {
        return;
    }
    const double elapsed = _lastRateMs ? double(now - *_lastRateMs) / 1000.0 : 0.0;
    const double rate = elapsed > 0 ? _count / elapsed : 0.0;
    _scope.set(stateHzProvider, number_text::fixed(rate, 1).toDouble());
    _count = 0;
    _lastRateMs = now;
}

const ProviderDef<ComputedCell<std::monostate>> robotStateListenerProvider =
    computedProvider<std::monostate>(QStringLiteral("robotStateListenerProvider"), [](Ref& ref) {
        const RobotCommunicatorPtr link = ref.watch(communicatorProvider).value();
        if (!link) {
            return std::monostate{};
        }
        auto fanOut = std::make_shared<StateFanOut>(ref.scope());
        auto subscription = std::make_shared<StreamSubscription>(link->broadcastStateStream().listen(
            [fanOut](const Json& item) { guarded_zone::run([&] { fanOut->handle(item); }); }));
        ref.onDispose([subscription] { subscription->cancel(); });
        return std::monostate{};
    });
