/*
 * Runs a list of program blocks on the arm one after another, turning each block's JSON parameters
 * into commands for the communicator and then waiting a set time before the next. run() checks the
 * whole list first, then starts runLoop(), which hands each block to executeBlock() and, for
 * recorded motion, to playTrajectory(). Steps are paced by timers alone; no reply from the arm is
 * read here. The coroutines share _running and _generation, and must test both after each wait,
 * because stop(), a callback or the object's deletion can end the run while they sleep.
 */
#include "screens/program_executor.h"

#include "communication/arm_commands.h"
#include "models/trajectory_choice.h"
#include "utils/guarded_zone.h"
#include "utils/motion_targets.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double programRadiansPerDegree = 0.017453292519943295;

// A block failed while it ran; the text goes to onError as it stands.
class BlockError : public std::runtime_error {
public:
    // The text is stored as UTF-8, which runLoop() relies on when it turns what() back into a
    // QString.
    explicit BlockError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// An explicit JSON null counts as a missing key, so the readers below give it the fallback instead
// of failing the block.
bool absent(const Json* value)
{
    return !value || value->is_null();
}

// The block readers: defaults for missing keys, integers taken where reals are listed, any other
// kind a failure of the block.
double number(const Json& params, const char* key, double fallback)
{
    const Json* value = json_read::find(params, key);
    if (absent(value)) {
        return fallback;
    }
    if (!value->is_number()) {
        throw BlockError(QStringLiteral("参数 %1 不是数字").arg(QLatin1String(key)));
    }
    return value->get<double>();
}

// A real is refused even when it is whole: 2 is accepted, 2.0 throws.
qint64 integer(const Json& params, const char* key, qint64 fallback)
{
    const Json* value = json_read::find(params, key);
    if (absent(value)) {
        return fallback;
    }
    if (!value->is_number_integer()) {
        throw BlockError(QStringLiteral("参数 %1 不是整数").arg(QLatin1String(key)));
    }
    return value->get<qint64>();
}

QString text(const Json& params, const char* key, const QString& fallback)
{
    const Json* value = json_read::find(params, key);
    if (absent(value)) {
        return fallback;
    }
    if (!value->is_string()) {
        throw BlockError(QStringLiteral("参数 %1 不是文本").arg(QLatin1String(key)));
    }
    return QString::fromStdString(value->get<std::string>());
}

// A number, or any value whose text reads as one.
std::optional<double> lenientReal(const Json& value)
{
    if (value.is_number()) {
        return value.get<double>();
    }
    const std::optional<QString> asText = json_read::toAnyText(value);
    return asText ? json_read::parseDouble(asText->toStdString()) : std::nullopt;
}

// "allJoints": joint number (decimal text) to degrees; unreadable entries skipped; sorted by joint.
std::vector<std::pair<qint64, double>> parseJointTargets(const Json& params)
{
    std::vector<std::pair<qint64, double>> targets;
    // A missing or non-object "allJoints" yields an empty list, which both callers take as the
    // sign to read the single "jointId" and "position" pair instead.
    const Json* all = json_read::find(params, "allJoints");
    if (!all || !all->is_object()) {
        return targets;
    }
    for (const auto& [key, value] : all->items()) {
        const std::optional<qint64> joint = json_read::parseInt(key);
        const std::optional<double> degrees = lenientReal(value);
        if (joint && degrees) {
            targets.emplace_back(*joint, *degrees);
        }
    }
    // Sorting is by number, not by key text, so joints are sent in ascending order. For example
    // {"2": 30, "1": "45"} becomes (1, 45), (2, 30). Entries with equal joint numbers keep their
    // order.
    std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return targets;
}

// The frames of a saved trajectory that hold exactly six values.
QList<JointFrame> usableFrames(const QList<JointFrame>& points)
{
    QList<JointFrame> frames;
    for (const JointFrame& frame : points) {
        if (frame.size() == 6) {
            frames.append(frame);
        }
    }
    return frames;
}

// Returns a copy of the chosen trajectory's points, or nullopt when the parameters match none. An
// existing but empty trajectory gives an empty list, which playTrajectory() reports with a
// different text.
std::optional<QList<JointFrame>> resolveTrajectory(const Json& params, const QList<SavedTrajectory>& saved)
{
    if (const std::optional<qsizetype> index = chooseSavedTrajectory(params, saved)) {
        return saved[*index].points;
    }
    return std::nullopt;
}

// Returns the reason for the first bad frame, or nullopt when all pass, which includes an empty
// list. Points are counted from 1 within the list passed in, that is, after usableFrames() has
// dropped frames of other sizes.
std::optional<QString> checkFrames(const QList<JointFrame>& frames)
{
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (const auto reason = motion_targets::checkJointFrame(frames[i])) {
            return QStringLiteral("第 %1 个轨迹点%2").arg(i + 1).arg(*reason);
        }
    }
    return std::nullopt;
}

double modeFactor(SpeedMode mode, double safe, double normal, double sport)
{
    switch (mode) {
    case SpeedMode::Safe:
        return safe;
    case SpeedMode::Normal:
        return normal;
    case SpeedMode::Sport:
        return sport;
    }
    // Reached only by a value outside the three modes; it is treated as Normal.
    return normal;
}

}  // namespace

// Blocks, speed limits and trajectories are held by value, so a run works on what was handed over
// here and not on later edits by the caller.
ProgramExecutor::ProgramExecutor(std::vector<Block> blocks, RobotCommunicatorPtr communicator, SpeedMode speedMode,
                                 QMap<SpeedMode, SpeedParams> speedParams, DeviceConfig deviceConfig,
                                 QList<SavedTrajectory> savedTrajectories, Callbacks callbacks, Timings timings,
                                 QObject* parent)
    : QObject(parent),
      _blocks(std::move(blocks)),
      _communicator(std::move(communicator)),
      _speedMode(speedMode),
      _speedParams(std::move(speedParams)),
      _deviceConfig(std::move(deviceConfig)),
      _savedTrajectories(std::move(savedTrajectories)),
      _callbacks(std::move(callbacks)),
      _timings(timings),
      _sleep([](std::chrono::milliseconds ms) -> QCoro::Task<void> { co_await precise_wait::sleepFor(ms); })
{
}

ProgramExecutor::~ProgramExecutor() = default;

QString ProgramExecutor::unsupported(const QString& message)
{
    return QStringLiteral("Unsupported operation: ") + message;
}

// Estimates how long a motion needs before the next block may start. The base time is doubled in
// Safe mode and halved in Sport, then clamped: a base of 1000 ms gives 2000, 1000 or 500 ms before
// the clamp. Block types without a base start from 0 and so get the minimum. The minimum must not
// exceed the maximum, as std::clamp requires.
int ProgramExecutor::smartWaitMs(BlockType type, SpeedMode mode) const
{
    int base = 0;
    switch (type) {
    case BlockType::moveJoint:
        base = _timings.moveJointBaseMs;
        break;
    case BlockType::moveToPose:
        base = _timings.moveToPoseBaseMs;
        break;
    case BlockType::gripper:
        base = _timings.gripperBaseMs;
        break;
    case BlockType::backToZero:
    case BlockType::backToInitial:
        base = _timings.homeBaseMs;
        break;
    default:
        break;
    }
    const int delay = int(base * modeFactor(mode, 2.0, 1.0, 0.5));
    return std::clamp(delay, _timings.minSmartWaitMs, _timings.maxSmartWaitMs);
}

// Gives the reason a block cannot run, or nullopt. It has to use the same keys and fallbacks as
// executeBlock(), otherwise the values checked would differ from the values sent.
std::optional<QString> ProgramExecutor::checkBlock(const Block& block, const QList<SavedTrajectory>& savedTrajectories)
{
    const Json& p = block.params();
    // A value of the wrong kind is left to fail at its turn, as the run reads it.
    try {
        switch (block.type()) {
        case BlockType::moveJoint: {
            const auto targets = parseJointTargets(p);
            for (const auto& [joint, degrees] : targets) {
                if (auto reason = motion_targets::checkJointAngleDegrees(joint, degrees)) {
                    return reason;
                }
            }
            if (targets.empty()) {
                const qint64 joint = integer(p, "jointId", 1);
                return motion_targets::checkJointAngleDegrees(joint, number(p, "position", 0.0));
            }
            return std::nullopt;
        }
        case BlockType::moveToPose:
            // The result is not needed; the call throws on a planMode that is not text, which
            // leaves the whole block to fail at its turn.
            text(p, "planMode", QStringLiteral("joint"));
            return motion_targets::checkCartesianTarget(number(p, "x", 0.0), number(p, "y", 0.0), number(p, "z", 200.0),
                                                        number(p, "qw", 1.0), number(p, "qx", 0.0),
                                                        number(p, "qy", 0.0), number(p, "qz", 0.0));
        case BlockType::gripper:
            if (!std::isfinite(number(p, "position", 0.5))) {
                return QStringLiteral("夹爪开合度不是有效数字");
            }
            return std::nullopt;
        case BlockType::wait: {
            const double seconds = number(p, "seconds", 1.0);
            // executeBlock() casts the milliseconds to int, so the product must not exceed
            // 2147483647, about 2147483 seconds.
            if (!std::isfinite(seconds) || seconds * 1000.0 > double(std::numeric_limits<qint32>::max())) {
                return QStringLiteral("等待时间无效或过长");
            }
            return std::nullopt;
        }
        case BlockType::playTrajectory:
            if (const auto frames = resolveTrajectory(p, savedTrajectories)) {
                return checkFrames(usableFrames(*frames));
            }
            // A trajectory that cannot be found passes here; playTrajectory() raises the error
            // when the block's turn comes.
            return std::nullopt;
        default:
            return std::nullopt;
        }
    } catch (const BlockError&) {
        return std::nullopt;
    }
}

void ProgramExecutor::run()
{
    // A second call during a run is ignored, so two loops never step the same _index.
    if (_running) {
        return;
    }
    // All blocks are checked before the first one moves the arm, so a bad value in block 5 is
    // reported before block 1 has run.
    for (size_t i = 0; i < _blocks.size(); ++i) {
        if (const auto reason = checkBlock(_blocks[i], _savedTrajectories)) {
            QPointer<ProgramExecutor> self(this);
            if (_callbacks.onError) {
                _callbacks.onError(QStringLiteral("第 %1 个积木参数无效: %2").arg(i + 1).arg(*reason));
            }
            // onError may delete this executor, so the guard is tested before any member is
            // touched again.
            if (self) {
                stop();
            }
            return;
        }
    }
    // Set before onStart is called, so a stop() made inside that callback clears it and runLoop()
    // then ends without sending a block.
    _running = true;
    _index = 0;
    if (_registry) {
        // The registration lets the registry call stop() on this run; it is released when the run
        // stops or completes.
        _motionStop = _registry->registerImmediate(QStringLiteral("block program"), [this] { stop(); });
    }
    QPointer<ProgramExecutor> self(this);
    if (_callbacks.onStart) {
        _callbacks.onStart();
    }
    if (self) {
        guarded_zone::spawn(runLoop());
    }
}

// Ends the run at once, though a sleeping coroutine only notices when it wakes. The new generation
// is what keeps it from resuming if run() has been called again meanwhile: the old loop holds
// generation 0, the new one 1, and _running alone would look true to both.
void ProgramExecutor::stop()
{
    _running = false;
    ++_generation;
    _motionStop.release();
    if (_communicator) {
        // Sent directly, because send() drops everything once _running is false. It goes out even
        // when no run was active.
        _communicator->sendCommand(arm_commands::normalMode());
    }
}

// Commands are dropped silently when the run has ended, so a step that has not suspended since its
// last check may call this without testing again.
void ProgramExecutor::send(const Json& command)
{
    // The run's checks keep non-finite values out; this is the last guard before the wire.
    if (_running && _communicator && json_read::allFinite(command)) {
        _communicator->sendCommand(command);
    }
}

QCoro::Task<void> ProgramExecutor::wait(int ms)
{
    // The callable is copied into the coroutine's frame, so it outlives the executor if that is
    // deleted during the sleep. Nothing after the await touches a member, and callers must do
    // their own check before they do.
    const Sleep sleep = _sleep;
    // Negative times become zero, so a wait block of -1 seconds does not sleep.
    const std::chrono::milliseconds duration(std::max(ms, 0));
    co_await sleep(duration);
}

QCoro::Task<void> ProgramExecutor::runLoop()
{
    QPointer<ProgramExecutor> self(this);
    const quint64 generation = _generation;
    // self comes first so that the other members are not read once the object is gone.
    auto live = [&] { return self && _running && _generation == generation; };
    while (live()) {
        if (_index >= _blocks.size()) {
            // Cleared before onComplete, so that callback can start a new run or delete the
            // executor; the loop returns without touching a member afterwards.
            _running = false;
            _motionStop.release();
            if (_callbacks.onComplete) {
                _callbacks.onComplete();
            }
            co_return;
        }
        const int index = int(_index);
        if (_callbacks.onBlockStart) {
            _callbacks.onBlockStart(index);
        }
        // onBlockStart may have stopped the run or deleted the executor.
        if (!live()) {
            co_return;
        }
        QString failure;
        try {
            const auto limits = _speedParams.constFind(_speedMode);
            if (limits == _speedParams.constEnd()) {
                throw BlockError(QStringLiteral("速度模式没有对应的限位参数"));
            }
            // executeBlock() takes the block by reference and holds it across waits, so the copy
            // lives in this frame, where deleting the executor cannot free it.
            const Block block = _blocks[_index];
            const SpeedParams params = *limits;
            co_await executeBlock(block, params);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Tested before the failure is looked at, so an error from a run that was stopped
        // meanwhile is not reported.
        if (!live()) {
            co_return;
        }
        if (!failure.isEmpty()) {
            if (_callbacks.onError) {
                _callbacks.onError(failure);
            }
            if (self) {
                stop();
            }
            co_return;
        }
        ++_index;
        const int gap = _timings.blockGapMs;
        // The gap also follows the last block, so onComplete comes after it.
        co_await wait(gap);
    }
}

// Sends one block's commands and returns after its wait. Parameters of the wrong kind throw
// BlockError, which surfaces at the co_await in runLoop().
QCoro::Task<void> ProgramExecutor::executeBlock(const Block& block, SpeedParams limits)
{
    QPointer<ProgramExecutor> self(this);
    const quint64 generation = _generation;
    auto live = [&] { return self && _running && _generation == generation; };
    const Json& p = block.params();
    const arm_commands::MotionLimits motion = limits.motionLimits();
    switch (block.type()) {
    case BlockType::moveJoint: {
        const auto targets = parseJointTargets(p);
        if (targets.empty()) {
            const qint64 joint = integer(p, "jointId", 1);
            const double degrees = number(p, "position", 0.0);
            send(arm_commands::jointTarget(int(joint), degrees * programRadiansPerDegree, motion));
        }
        // Joints are sent one by one with a pause after each, so the run can end between two of
        // them. The list is empty when the single-joint form above was used.
        for (const auto& [joint, degrees] : targets) {
            if (!live()) {
                co_return;
            }
            send(arm_commands::jointTarget(int(joint), degrees * programRadiansPerDegree, motion));
            const int gap = _timings.jointGapMs;
            co_await wait(gap);
        }
        // The check is needed because smartWaitMs() reads members, and the executor may have gone
        // during the last gap.
        if (live()) {
            const int settle = smartWaitMs(BlockType::moveJoint, _speedMode);
            co_await wait(settle);
        }
        co_return;
    }
    case BlockType::moveToPose: {
        const double x = number(p, "x", 0.0);
        const double y = number(p, "y", 0.0);
        const double z = number(p, "z", 200.0);
        const double qw = number(p, "qw", 1.0);
        const double qx = number(p, "qx", 0.0);
        const double qy = number(p, "qy", 0.0);
        const double qz = number(p, "qz", 0.0);
        // Any text other than "cartesian" selects mode 0.
        const int planMode = text(p, "planMode", QStringLiteral("joint")) == QLatin1String("cartesian") ? 1 : 0;
        // Positions are divided by 1000 for the command: the fallback z of 200 is sent as 0.2. The
        // quaternion is passed on unchanged.
        send(arm_commands::setTfPlanned(QStringLiteral("absolute"), planMode, x / 1000.0, y / 1000.0, z / 1000.0, qw, qx, qy,
                                        qz, motion));
        const int settle = smartWaitMs(BlockType::moveToPose, _speedMode);
        co_await wait(settle);
        co_return;
    }
    case BlockType::gripper: {
        const double position = number(p, "position", 0.5);
        send(arm_commands::setGripper(_deviceConfig.gripperPercentToPosition(position)));
        const int settle = smartWaitMs(BlockType::gripper, _speedMode);
        co_await wait(settle);
        co_return;
    }
    case BlockType::wait: {
        const double seconds = number(p, "seconds", 1.0);
        // Fractions of a millisecond are cut off; 1.5 seconds gives 1500. checkBlock() has already
        // bounded the value from above.
        const int ms = int(seconds * 1000.0);
        co_await wait(ms);
        co_return;
    }
    case BlockType::zeroGravity:
        send(arm_commands::zeroGravityMode());
        {
            const int ms = _timings.zeroGravityWaitMs;
            co_await wait(ms);
        }
        co_return;
    case BlockType::backToZero:
    case BlockType::backToInitial: {
        send(block.type() == BlockType::backToZero ? arm_commands::backToZero() : arm_commands::backToInitial());
        const int settle = smartWaitMs(block.type(), _speedMode);
        co_await wait(settle);
        co_return;
    }
    case BlockType::setSpeed: {
        const QString mode = text(p, "mode", QStringLiteral("normal"));
        // When the text yields no command, nothing is sent and the block only waits. _speedMode is
        // not changed here, so later waits and limits still follow the mode given at construction.
        if (const auto command = arm_commands::speedCommand(mode)) {
            send(*command);
        }
        const int ms = _timings.setSpeedWaitMs;
        co_await wait(ms);
        co_return;
    }
    case BlockType::playTrajectory:
        co_await playTrajectory(block, limits);
        co_return;
    }
}

// Moves to the first frame, waits for the arm to get there, then streams the frames at a fixed
// period. The frames are a local copy, so they stay valid through the waits.
QCoro::Task<void> ProgramExecutor::playTrajectory(const Block& block, SpeedParams limits)
{
    QPointer<ProgramExecutor> self(this);
    const quint64 generation = _generation;
    auto live = [&] { return self && _running && _generation == generation; };
    const std::optional<QList<JointFrame>> found = resolveTrajectory(block.params(), _savedTrajectories);
    if (!found) {
        throw BlockError(unsupported(QStringLiteral("未找到所选轨迹，请重新选择或重新录制")));
    }
    const QList<JointFrame> frames = usableFrames(*found);
    if (frames.isEmpty()) {
        throw BlockError(unsupported(QStringLiteral("所选轨迹为空，无法播放")));
    }
    // Checked again at its turn: the run may not send what the arm's driver would refuse.
    if (const auto reason = checkFrames(frames)) {
        throw BlockError(QStringLiteral("轨迹点无效，无法播放: ") + *reason);
    }
    const double f = modeFactor(_speedMode, 0.75, 1.0, 1.5);
    // The faster the mode, the shorter the time between frames: 50 / 0.75 gives 67 ms in Safe, 50
    // ms in Normal, and 50 / 1.5 gives 33 ms in Sport. The limits below are scaled by the same
    // factor so that they match the pace.
    const int period = std::clamp(int(std::lround(50.0 / f)), 25, 120);
    const arm_commands::MotionLimits unscaled = limits.motionLimits();
    const arm_commands::MotionLimits scaled{limits.vel * f, limits.acc * f, limits.jerk * f};
    for (qsizetype n = 0; n < frames.first().size(); ++n) {
        // Frame values are sent as they are, without the degree conversion used for moveJoint
        // blocks. The approach uses the unscaled limits, since its length depends on where the arm
        // stands and not on the recording.
        send(arm_commands::jointTarget(int(n + 1), frames.first()[n], unscaled));
    }
    const int startWait = _timings.trajectoryStartWaitMs;
    co_await wait(startWait);
    for (const JointFrame& frame : frames) {
        // Tested before each frame because send() is a member call and the executor may have been
        // deleted during the wait.
        if (!live()) {
            co_return;
        }
        for (qsizetype n = 0; n < frame.size(); ++n) {
            send(arm_commands::jointTarget(int(n + 1), frame[n], scaled));
        }
        co_await wait(period);
    }
}
