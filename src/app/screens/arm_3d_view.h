#pragma once

#include "screens/arm_view/arm_model.h"
#include "screens/arm_view/gizmo_controller.h"
#include "screens/arm_view/tool_path_layer.h"

#include "providers/core/provider_scope.h"

#include "scene3d/viewer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

// Time constants of the arm view.
struct Arm3DViewTimings {
    // After a window-metrics change the renderer is brought to the surface's size this much later.
    int metricsSettleMs = 50;
};

// The arm view: the arm model posed from the live joint states on every frame, in a scene
// with its framing, lights, VR target and calibrated camera frame, and, by option, the gizmo
// and the tool path. Owns the viewer and its life: waiting for a size, loading, ready or
// failed, reloads when the configured gripper changes, and the one way sizes reach the
// renderer.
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

    // What the pieces hold (tests build on these).
    QString assetPath() const { return _assetPath; }
    std::optional<QString> setupError() const { return _setupError; }
    scene3d::Node* modelRoot() const { return _arm ? _arm->root().get() : nullptr; }
    scene3d::Node* jointNode(int joint) const { return _arm ? _arm->jointNode(joint) : nullptr; }
    scene3d::Node* endLink() const { return _arm ? _arm->endLink() : nullptr; }
    scene3d::Node* leftJaw() const { return _arm ? _arm->leftJaw() : nullptr; }
    scene3d::Node* rightJaw() const { return _arm ? _arm->rightJaw() : nullptr; }
    scene3d::Node* halo(int joint) const { return _arm ? _arm->halo(joint) : nullptr; }
    scene3d::Node* vrMarker() const { return _vrMarker.get(); }
    scene3d::Node* cameraFrameGroup() const { return _cameraFrameGroup.get(); }
    std::optional<int> highlightedJoint() const { return _highlightedJoint; }
    bool readyForRender() const { return _viewerReadyForRender(); }
    int reloadCount() const { return _reloads; }
    QSize appliedRendererSize() const { return _appliedSize ? _appliedSize->toSize() : QSize(); }
    scene3d::TransformGizmo* gizmo() const { return _gizmo ? _gizmo->gizmo() : nullptr; }
    scene3d::Drawable* gizmoTarget() const { return _gizmo ? _gizmo->target() : nullptr; }
    bool gizmoTargetPlaced() const { return _gizmo && _gizmo->targetPlaced(); }
    scene3d::Drawable* trajectoryLine() const { return _toolPath ? _toolPath->line() : nullptr; }
    // How many times a tool path was computed (the same-trajectory check skips it).
    int trajectoryDrawCount() const { return _toolPath ? _toolPath->drawCount() : 0; }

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
    QCoro::Task<void> setupScene(quint64 token);
    void buildScene();
    void onSetupComplete();
    void frameCameraToModel();
    void updateGripperVisual();
    void updateVrMarker();
    void updateCalibrationCameraFrame();
    void scheduleModelAssetReload(const QString& path);
    void reloadModelAsset(const QString& path);
    void disposeViewerForReload();
    void resetModelBindings();
    bool usableLayoutSize() const;
    void scheduleRendererResize(bool force = false);
    void applyPendingResize();
    void updateCameraAspectIfNeeded();
    bool _viewerReadyForRender() const;
    void requestRender();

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

    std::unique_ptr<ArmModel> _arm;
    // The highlighted joint as last seen; kept across reloads, shown only when it changes.
    std::optional<int> _highlightedJoint;
    bool _highlightKnown = false;
    scene3d::NodePtr _vrMarker, _cameraFrameGroup;

    // Layout sizes as given (unrounded); the renderer gets them rounded to whole pixels.
    std::optional<QSizeF> _pendingSize, _appliedSize;
    bool _resizeScheduled = false;

    std::unique_ptr<GizmoController> _gizmo;
    std::unique_ptr<ToolPathLayer> _toolPath;

    std::vector<CellSubscription> _subscriptions;
};
