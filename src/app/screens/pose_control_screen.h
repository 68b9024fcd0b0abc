#pragma once

#include "main/responsive_helper.h"
#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/pose_axes_model.h"
#include "services/motion_stop_registry.h"
#include "services/notice_kind.h"
#include "services/trajectory_executor.h"
#include "trajectory/points.h"
#include "widgets/trajectory_controls.h"
#include "widgets/trajectory_editor.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <memory>
#include <optional>



// The set_tf orientation of roll rx, pitch ry and yaw rz (degrees): the Z-Y-X rotation, the
// inverse of Pose::eulerZYX.
Quat quaternionFromEulerDegrees(double rx, double ry, double rz);

// Every decision of the pose tab: the six slider targets, the two modes, the set_tf it sends,
// the trajectory editor it hosts and the one executor it owns. Slider values live here; the
// view binds them one way and reports user moves only.
class PoseControlScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    // Stable rows: the six value cards, the three position and the three orientation sliders.
    Q_PROPERTY(PoseAxesModel* axisCards READ axisCards CONSTANT)
    Q_PROPERTY(PoseAxesModel* positionRows READ positionRows CONSTANT)
    Q_PROPERTY(PoseAxesModel* orientationRows READ orientationRows CONSTANT)
    Q_PROPERTY(int poseMode READ poseModeIndex NOTIFY changed)
    Q_PROPERTY(int planMode READ planModeIndex NOTIFY changed)
    Q_PROPERTY(bool trajectoryMode READ trajectoryMode NOTIFY changed)
    Q_PROPERTY(TrajectoryEditorState* editor READ editor NOTIFY changed)
    Q_PROPERTY(TrajectoryControlsState* controls READ controls NOTIFY changed)
    Q_PROPERTY(speed_mode::SpeedMode speedMode READ speedMode NOTIFY changed)
public:
    enum Axis { axisX, axisY, axisZ, axisRx, axisRy, axisRz };
    static constexpr int noticeMs = 4000;

    // Uses ProviderScope::current(). The sliders are filled from the pose once the event loop
    // turns (the page's first frame).
    explicit PoseControlScreenState(QObject* parent = nullptr);
    ~PoseControlScreenState() override;

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);

    // What each axis shows, in Axis order (PoseAxesModel::describe).
    QVariantList axes() const;
    PoseAxesModel* axisCards() { return &_axisCards; }
    PoseAxesModel* positionRows() { return &_positionRows; }
    PoseAxesModel* orientationRows() { return &_orientationRows; }
    double value(int axis) const { return _values[size_t(axis)]; }
    QString poseMode() const { return _relative ? QStringLiteral("relative") : QStringLiteral("absolute"); }
    int poseModeIndex() const { return _relative ? 1 : 0; }
    int planModeIndex() const { return _cartesian ? 1 : 0; }
    bool trajectoryMode() const { return _editor != nullptr; }
    bool poseInitialized() const { return _poseInitialized; }
    TrajectoryEditorState* editor() const { return _editor; }
    TrajectoryControlsState* controls() const { return _controls; }
    AdaptiveTrajectoryExecutor* executor() const { return _executor; }
    SpeedMode speedMode() const;

    // Width over height of the speed bar's button row for a ResponsiveHelper::DeviceType.
    Q_INVOKABLE static double speedRowAspect(int deviceType);

    // A user move of one slider (Axis order); stores the value and sends one set_tf.
    Q_INVOKABLE void moveAxis(int axis, double value);
    // 0 "absolute", 1 "relative".
    Q_INVOKABLE void selectPoseMode(int index);
    // 0 "joint", 1 "cartesian".
    Q_INVOKABLE void selectPlanMode(int index);
    // The switch "轨迹模式": on builds a fresh editor; off drops it and keeps the executor.
    Q_INVOKABLE void setTrajectoryMode(bool on);

    // The editor's "开始执行" and "预览轨迹".
    void onTrajectoryGenerated(std::shared_ptr<const Trajectory> trajectory);
    void onTrajectoryPreview(const std::shared_ptr<const Trajectory>& trajectory);

    // Fills the sliders from the end-effector pose, once.
    void initializeFromCurrentPose();

signals:
    void changed();
    void navigatorChanged();
    // Every notice the page shows (also handed to the navigator).
    void noticeShown(const QString& message, int durationMs, NoticeKind kind);

private:
    void sendPoseCommand();
    void showNotice(const QString& message, NoticeKind kind);
    void disposeExecutor();
    void syncRows();

    QPointer<ProviderScope> _scope;
    QPointer<AppNavigator> _navigator;
    std::array<double, 6> _values{250, 150, 300, 0, 45, 0};
    PoseAxesModel _axisCards{axisX, 6, _values};
    PoseAxesModel _positionRows{axisX, 3, _values};
    PoseAxesModel _orientationRows{axisRx, 3, _values};
    bool _relative = false;
    bool _cartesian = false;
    bool _poseInitialized = false;
    QPointer<TrajectoryEditorState> _editor;
    QPointer<AdaptiveTrajectoryExecutor> _executor;
    QPointer<TrajectoryControlsState> _controls;
    MotionStopRegistration _executorStop;
    CellSubscription _poseWatch;
    CellSubscription _speedWatch;
};
