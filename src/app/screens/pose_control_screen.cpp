/*
 * Holds the targets of the pose page and turns each slider move into one planned pose command.
 * Values are kept in millimetres and degrees, filled once from the live end-effector pose, and
 * copied to three row models after each change. The command is built from them in metres and a
 * quaternion, with the limits of the current speed mode. A generated trajectory takes another
 * path: it replaces the page's executor, gets its own controls and is registered with the motion
 * stop registry. Nearly all state reaches the view through the single changed() signal.
 */
#include "screens/pose_control_screen.h"

#include "communication/arm_commands.h"
#include "navigation/app_navigator.h"
#include "utils/guarded_zone.h"

#include <QTimer>
#include <QVariantMap>

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;

}  // namespace

// Works on half angles and returns w, x, y, z. For (0, 45, 0) only the pitch terms remain, giving
// w = cos 22.5° ≈ 0.924, y = sin 22.5° ≈ 0.383 and x = z = 0.
Quat quaternionFromEulerDegrees(double rx, double ry, double rz)
{
    const double a = rx * pi / 180 * 0.5;
    const double b = ry * pi / 180 * 0.5;
    const double c = rz * pi / 180 * 0.5;
    const double cr = std::cos(a), sr = std::sin(a);
    const double cp = std::cos(b), sp = std::sin(b);
    const double cy = std::cos(c), sy = std::sin(c);
    return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy};
}

PoseControlScreenState::PoseControlScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    // Without a scope the page still works on its default values, but no pose is read and no
    // command is sent.
    if (!_scope) {
        return;
    }
    // The pose may be unknown when the page opens, so each change tries again until one has been
    // accepted; after that the call returns at once.
    _poseWatch = _scope->listen(endEffectorPoseProvider, this, [this] { initializeFromCurrentPose(); });
    _speedWatch = _scope->listen(speedModeProvider, this, [this] { emit changed(); });
    QTimer::singleShot(0, this, [this] { initializeFromCurrentPose(); });
}

PoseControlScreenState::~PoseControlScreenState()
{
    // Leaving the page stops the streaming; nothing is sent.
    disposeExecutor();
}

void PoseControlScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator == navigator) {
        return;
    }
    _navigator = navigator;
    emit navigatorChanged();
}

QVariantList PoseControlScreenState::axes() const
{
    QVariantList list;
    for (int axis = axisX; axis <= axisRz; ++axis) {
        list.append(PoseAxesModel::describe(axis, _values[size_t(axis)]));
    }
    return list;
}

void PoseControlScreenState::syncRows()
{
    // The cards cover all six axes and the slider models three each, so one moved axis changes a
    // row in two of the models.
    _axisCards.update(_values);
    _positionRows.update(_values);
    _orientationRows.update(_values);
}

double PoseControlScreenState::speedRowAspect(int deviceType)
{
    switch (ResponsiveHelper::DeviceType(deviceType)) {
    case ResponsiveHelper::DeviceType::mobile:
        return 15;
    case ResponsiveHelper::DeviceType::tablet:
        return 18;
    case ResponsiveHelper::DeviceType::desktop:
        break;
    }
    // Desktop, and also a number that matches no enumerator.
    return 23;
}

SpeedMode PoseControlScreenState::speedMode() const
{
    return _scope ? _scope->read(speedModeProvider) : SpeedMode::Normal;
}

void PoseControlScreenState::moveAxis(int axis, double value)
{
    // Rejected before storing, so _values holds finite numbers only and the axis is a valid index.
    if (axis < axisX || axis > axisRz || !std::isfinite(value)) {
        return;
    }
    _values[size_t(axis)] = value;
    syncRows();
    emit changed();
    // The slider keeps its new value even when no command can be sent.
    sendPoseCommand();
}

void PoseControlScreenState::selectPoseMode(int index)
{
    if (index == 0 || index == 1) {
        // Sends nothing; the mode takes effect with the next slider move.
        _relative = index == 1;
        emit changed();
    }
}

void PoseControlScreenState::selectPlanMode(int index)
{
    if (index == 0 || index == 1) {
        _cartesian = index == 1;
        emit changed();
    }
}

void PoseControlScreenState::setTrajectoryMode(bool on)
{
    if (on == trajectoryMode()) {
        return;
    }
    if (!on) {
        // The executor stays and goes on streaming; only the editor goes.
        _editor->deleteLater();
        // Deletion is deferred, so the pointer is cleared by hand; otherwise trajectoryMode()
        // would still be true when changed() is emitted.
        _editor = nullptr;
        emit changed();
        return;
    }
    QPointer<PoseControlScreenState> self(this);
    _editor = new TrajectoryEditorState(
        TrajectoryEditorState::Mode::Circle,
        [self](std::shared_ptr<const Trajectory> trajectory) {
            if (self) {
                self->onTrajectoryGenerated(std::move(trajectory));
            }
        },
        [self](std::shared_ptr<const Trajectory> trajectory) {
            if (self) {
                self->onTrajectoryPreview(trajectory);
            }
        },
        [self](const QString& message) {
            if (self) {
                self->showNotice(message, NoticeKind::error);
            }
        },
        this);
    emit changed();
}

void PoseControlScreenState::onTrajectoryGenerated(std::shared_ptr<const Trajectory> trajectory)
{
    // Looked up before the old executor is disposed of, so a missing link leaves a running
    // trajectory untouched.
    RobotCommunicatorPtr link = _scope ? workingLink(*_scope) : nullptr;
    if (!link) {
        showNotice(QStringLiteral("未连接到机器人"), NoticeKind::error);
        return;
    }
    // The page owns one executor at a time; the previous one is gone before its successor exists.
    disposeExecutor();
    auto* executor = new AdaptiveTrajectoryExecutor(std::move(link), MonotonicClock::system(), {}, this);
    _executor = executor;
    QPointer<PoseControlScreenState> self(this);
    executor->setOnComplete([self] {
        if (self) {
            self->showNotice(QStringLiteral("轨迹执行完成"), NoticeKind::success);
        }
    });
    executor->setOnError([self](const QString& message) {
        if (self) {
            self->showNotice(QStringLiteral("执行错误: ") + message, NoticeKind::error);
        }
    });
    _controls = new TrajectoryControlsState(executor, [self] {
        if (self) {
            emit self->changed();
        }
    }, this);
    if (const auto registry = _scope->read(motionStopRegistryProvider)) {
        // The stop callback watches the executor weakly, so it does nothing once the executor is
        // deleted.
        QPointer<AdaptiveTrajectoryExecutor> target(executor);
        _executorStop = registry->registerImmediate(QStringLiteral("轨迹执行"), [target] {
            if (target) {
                target->stop();
            }
        });
    }
    // Announced before execute(), so the view can bind to the new controls before the trajectory
    // starts.
    emit changed();
    // Nobody waits for the start: a refusal (a trajectory without points) is only logged.
    guarded_zone::run([&] { executor->execute(std::move(trajectory)); });
}

void PoseControlScreenState::onTrajectoryPreview(const std::shared_ptr<const Trajectory>& trajectory)
{
    if (!trajectory) {
        return;
    }
    emit changed();
    showNotice(QStringLiteral("轨迹已生成: %1 点, 时长 %2s")
                   .arg(trajectory->points.size())
                   .arg(number_text::fixed(trajectory->totalDuration(), 1)),
               NoticeKind::plain);
}

void PoseControlScreenState::initializeFromCurrentPose()
{
    if (_poseInitialized || !_scope) {
        return;
    }
    const std::optional<Pose> pose = _scope->read(endEffectorPoseProvider);
    if (!pose) {
        return;
    }
    const Pose::Euler euler = pose->eulerZYX();
    // Metres become millimetres and radians degrees: x = 0.25 gives 250, and a pitch of pi/4 gives
    // 45.
    const std::array<double, 6> values{pose->x * 1000, pose->y * 1000, pose->z * 1000,
                                       euler.rx * 180 / pi, euler.ry * 180 / pi, euler.rz * 180 / pi};
    for (double v : values) {
        if (!std::isfinite(v)) {
            // The flag stays false, so a later pose can still fill the sliders.
            return;
        }
    }
    // Kept as they are, also outside the slider ranges.
    _values = values;
    _poseInitialized = true;
    syncRows();
    emit changed();
}

void PoseControlScreenState::sendPoseCommand()
{
    if (!_scope) {
        return;
    }
    const RobotCommunicatorPtr link = workingLink(*_scope);
    const std::optional<Pose> pose = _scope->read(endEffectorPoseProvider);
    // A known pose is required in absolute mode too, although only relative mode adds it.
    if (!link || !pose) {
        return;
    }
    double x = _values[axisX] / 1000;
    double y = _values[axisY] / 1000;
    double z = _values[axisZ] / 1000;
    // The position sliders become offsets from the live pose: 50 mm with the arm at x = 0.3 gives
    // 0.35. The rotation comes from the sliders in both modes.
    if (_relative) {
        x += pose->x;
        y += pose->y;
        z += pose->z;
    }
    const Quat q = quaternionFromEulerDegrees(_values[axisRx], _values[axisRy], _values[axisRz]);
    const QMap<SpeedMode, SpeedParams>& table = _scope->read(speedParamsProvider);
    const auto limits = table.constFind(_scope->read(speedModeProvider));
    // A speed mode without an entry in the table has no limits to send, so no command goes out.
    if (limits == table.constEnd()) {
        return;
    }
    const Json command = arm_commands::setTfPlanned(poseMode(), _cartesian ? 1 : 0, x, y, z, q.w, q.x, q.y, q.z,
                                                    limits->motionLimits());
    // Checks the finished command, which covers the live pose and the speed limits as well as the
    // slider values.
    if (json_read::allFinite(command)) {
        link->sendCommand(command);
    }
}

void PoseControlScreenState::showNotice(const QString& message, NoticeKind kind)
{
    emit noticeShown(message, noticeMs, kind);
    if (_navigator) {
        _navigator->showSnackBar(message, noticeMs, kind);
    }
}

void PoseControlScreenState::disposeExecutor()
{
    // The stop entry is withdrawn before the executor it targets goes away.
    _executorStop.release();
    // The view may still bind to the controls until the page redraws.
    if (_controls) {
        _controls->deleteLater();
        _controls = nullptr;
    }
    if (_executor) {
        // Deleting clears the QPointer, so calling this again, or with no executor, does nothing.
        _executor->dispose();
        delete _executor;
    }
}
