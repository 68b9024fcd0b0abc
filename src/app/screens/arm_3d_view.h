#pragma once

#include "providers/core/provider_scope.h"
#include "models/saved_trajectory.h"
#include "utils/gripper_visual_spec.h"
#include "utils/json_read.h"

#include "scene3d/transform_gizmo.h"
#include "scene3d/viewer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <optional>

// "joint" and one digit 1..6, in any case, binds as that joint.
std::optional<int> armJointNumberFromNodeName(const QString& name);

// The `set_tf` that moves the end effector to a gizmo box pose given in the display frame;
// none when a value is not finite.
std::optional<Json> gizmoSetTfCommand(const Eigen::Vector3d& boxPosition, const Eigen::Quaterniond& boxOrientation);

// The tool point in the end link's own frame, metres.
inline const Eigen::Vector3d kArmToolPointOffset(0.03756246, 0.02827643, 0);

// Time constants of the arm view.
struct Arm3DViewTimings {
    // After a window-metrics change the renderer is brought to the surface's size this much later.
    int metricsSettleMs = 50;
};

// The arm as a 3D model posed from the live joint states: model choice from the device
// configuration, jaws, joint halo, VR target, calibrated camera frame, framing and lights.
class Arm3DViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool showGizmo MEMBER _showGizmo NOTIFY optionsChanged)
    Q_PROPERTY(bool showTrajectory MEMBER _showTrajectory NOTIFY optionsChanged)
    Q_PROPERTY(bool showVrTarget MEMBER _showVrTarget NOTIFY optionsChanged)
    Q_PROPERTY(QString modelPath MEMBER _modelPath NOTIFY optionsChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY viewChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
    Q_PROPERTY(int renderKey READ renderKey NOTIFY viewChanged)
    Q_PROPERTY(QObject* viewer READ viewerObject NOTIFY viewChanged)
    Q_PROPERTY(bool cameraFrameAvailable READ cameraFrameAvailable NOTIFY cameraFrameButtonChanged)
    Q_PROPERTY(bool cameraFrameShown READ cameraFrameShown NOTIFY cameraFrameButtonChanged)
    Q_PROPERTY(bool cameraFrameLoading READ cameraFrameLoading NOTIFY cameraFrameButtonChanged)
    Q_PROPERTY(QString cameraFrameTooltip READ cameraFrameTooltip NOTIFY cameraFrameButtonChanged)

public:
    struct Options {
        bool showGizmo = false;
        bool showTrajectory = false;
        bool showVrTarget = false;
    };

    // For QML: starts when the component is complete, in ProviderScope::current().
    explicit Arm3DViewState(QObject* parent = nullptr);
    // For C++: starts at once.
    Arm3DViewState(Options options, ProviderScope& scope, QObject* parent = nullptr, Arm3DViewTimings timings = {});
    ~Arm3DViewState() override;

    void classBegin() override {}
    void componentComplete() override;

    // "waiting" (no usable size), "loading", "ready" or "failed".
    QString phase() const;
    QString statusText() const;
    QString errorText() const { return _setupError.value_or(QString()); }
    int renderKey() const { return _renderKey; }
    QObject* viewerObject() const { return _viewer; }
    scene3d::Viewer* viewer() const { return _viewer; }

    bool cameraFrameAvailable() const;
    bool cameraFrameShown() const;
    bool cameraFrameLoading() const;
    QString cameraFrameTooltip() const;

    // The layout's maximum size in logical pixels.
    Q_INVOKABLE void setLayoutSize(qreal width, qreal height);
    Q_INVOKABLE void toggleCameraFrame();
    Q_INVOKABLE void windowMetricsChanged();
    // "translate", "rotate", anything else scale; only once the gizmo exists.
    Q_INVOKABLE void switchMode(const QString& mode);
    // Removes the tool path and clears the selected trajectory.
    Q_INVOKABLE void clearTrajectory();

    // What the model bound (tests and the gizmo and tool path build on these).
    QString assetPath() const { return _assetPath; }
    std::optional<QString> setupError() const { return _setupError; }
    scene3d::Node* modelRoot() const { return _modelRoot.get(); }
    scene3d::Node* jointNode(int joint) const;
    scene3d::Node* endLink() const { return _endLink; }
    scene3d::Node* leftJaw() const { return _leftJaw; }
    scene3d::Node* rightJaw() const { return _rightJaw; }
    scene3d::Node* halo(int joint) const;
    scene3d::Node* vrMarker() const { return _vrMarker.get(); }
    scene3d::Node* cameraFrameGroup() const { return _cameraFrameGroup.get(); }
    std::optional<int> highlightedJoint() const { return _highlightedJoint; }
    bool readyForRender() const { return _viewerReadyForRender(); }
    int reloadCount() const { return _reloads; }
    QSize appliedRendererSize() const { return _appliedSize ? _appliedSize->toSize() : QSize(); }
    scene3d::TransformGizmo* gizmo() const { return _gizmo.get(); }
    scene3d::Node* gizmoTarget() const { return _gizmoTarget.get(); }
    bool gizmoTargetPlaced() const { return _gizmoTargetPlaced; }
    scene3d::Drawable* trajectoryLine() const { return _trajectoryLine.get(); }
    // How many times a tool path was computed (the same-trajectory check skips it).
    int trajectoryDrawCount() const { return _trajectoryDraws; }

    // One per-frame step (the viewer runs it before each frame).
    void frameStep();

signals:
    void optionsChanged();
    void viewChanged();
    void cameraFrameButtonChanged();
    // Set-up finished (successfully or not).
    void setupFinished();

private:
    void start();
    void rebuild();
    void layout();
    void createViewer(QSize size);
    QCoro::Task<void> setupScene(quint64 token, QSize creationSize);
    void buildScene(const QString& path);
    void onSetupComplete(QSize creationSize);
    void frameCameraToModel();
    void bindGripperNodes(const GripperVisualSpec& spec);
    void updateGripperVisual();
    bool jointsMovedSinceLastFrame() const;
    void updateVrMarker();
    void updateCalibrationCameraFrame();
    void scheduleModelAssetReload(const QString& path);
    void reloadModelAsset(const QString& path);
    void disposeViewerForReload();
    void resetModelBindings();
    void scheduleRendererResize(QSizeF size, bool force = false);
    void applyPendingResize();
    void updateCameraAspectIfNeeded();
    void forceUpdateRenderer();
    bool _viewerReadyForRender() const;
    void requestRender();
    void setupGizmo();
    void placeGizmoTargetFromPose();
    void applyGizmoMode();
    void sendGizmoPose();
    void disposeGizmo();
    void onSelectedTrajectory();
    bool shouldSkipRedraw(const QList<JointFrame>& frames) const;
    void drawTrajectoryFromJoints(const QList<JointFrame>& frames);
    void clearTrajectoryLine();

    Options _options;
    bool _showGizmo = false, _showTrajectory = false, _showVrTarget = false;
    QString _modelPath = kArmModelWithoutGripper;
    Arm3DViewTimings _timings;
    QPointer<ProviderScope> _scope;
    bool _started = false;

    QPointer<scene3d::Viewer> _viewer;
    int _renderKey = 0;
    QString _assetPath = kArmModelWithoutGripper;
    std::optional<QString> _pendingReloadPath;
    quint64 _loadToken = 0;
    int _reloads = 0;
    bool _setupDone = false;
    std::optional<QString> _setupError;
    std::optional<QSizeF> _layoutSize;

    scene3d::NodePtr _modelRoot;
    scene3d::Node* _endLink = nullptr;
    std::map<int, scene3d::Node*> _joints;
    // The joint positions the last frame step put on the nodes.
    std::map<int, double> _drawnJointPositions;
    std::map<int, scene3d::NodePtr> _halos;
    std::optional<int> _highlightedJoint;
    bool _highlightKnown = false;
    scene3d::Node* _leftJaw = nullptr;
    scene3d::Node* _rightJaw = nullptr;
    Eigen::Vector3d _leftRest = Eigen::Vector3d::Zero(), _rightRest = Eigen::Vector3d::Zero();
    std::optional<GripperVisualSpec> _boundSpec;
    scene3d::NodePtr _baseAxes, _vrMarker, _cameraFrameGroup;

    // Layout sizes as given (unrounded); the renderer gets them rounded to whole pixels.
    std::optional<QSizeF> _pendingSize, _appliedSize;
    bool _resizeScheduled = false;

    scene3d::TransformGizmo::Mode _gizmoMode = scene3d::TransformGizmo::Mode::translate;
    std::shared_ptr<scene3d::Drawable> _gizmoTarget;
    std::unique_ptr<scene3d::TransformGizmo> _gizmo;
    bool _gizmoTargetPlaced = false;

    std::shared_ptr<scene3d::Drawable> _trajectoryLine;
    std::optional<QList<JointFrame>> _lastDrawnTrajectory;
    int _trajectoryDraws = 0;

    std::vector<CellSubscription> _subscriptions;
};
