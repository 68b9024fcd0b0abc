#pragma once

#include "providers/core/provider_scope.h"
#include "utils/gripper_visual_spec.h"
#include "utils/ply_point_cloud_loader.h"
#include "widgets/point_cloud_scene_view_budget.h"

#include "scene3d/viewer.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <map>
#include <optional>

// One labelled pose frame drawn over the clouds: axes and a sphere at the pose, optionally a
// translucent gripper opened to `gripperOpeningMm` (none: 40 mm).
struct SceneFrameOverlay {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(quint32 color MEMBER color)
    Q_PROPERTY(double axisScale MEMBER axisScale)
    Q_PROPERTY(bool showGhostGripper MEMBER showGhostGripper)

public:
    QString label;
    // Row-major 4x4 in the robot base frame, metres; used only as four rows of four values.
    QList<QList<double>> matrix;
    quint32 color = 0xFF22C55E;  // ARGB
    double axisScale = 1.0;
    bool showGhostGripper = false;
    std::optional<double> gripperOpeningMm;
};

// Centre and largest side of a box in display axes; the side is 0.2 when not positive.
struct PointCloudBounds {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double maxDimension = 0.2;
};

// Where the camera stands for a framed box of largest side m.
struct PointCloudFraming {
    double distance = 0;
    double near = 0;
    double far = 0;
};

// The 3D view of a scanned scene: the scene, cluster and fitted-model clouds read from PLY
// files, pose-frame overlays and a translucent arm posed from the live joints. Pages set the
// paths and a version key; the view loads, reloads and frames the content by itself.
class PointCloudSceneViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString scenePath READ scenePath WRITE setScenePath NOTIFY parametersChanged)
    Q_PROPERTY(QString sceneVersionKey READ sceneVersionKey WRITE setSceneVersionKey NOTIFY parametersChanged)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPath WRITE setHighlightedClusterPath NOTIFY
                   parametersChanged)
    Q_PROPERTY(QString fittedModelPath READ fittedModelPath WRITE setFittedModelPath NOTIFY parametersChanged)
    Q_PROPERTY(QVariantList fittedPoseMatrix READ fittedPoseMatrixVariant WRITE setFittedPoseMatrixVariant NOTIFY
                   parametersChanged)
    Q_PROPERTY(bool showArmModel READ showArmModel WRITE setShowArmModel NOTIFY parametersChanged)
    Q_PROPERTY(bool hasScene READ hasScene NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY viewChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY viewChanged)
    Q_PROPERTY(QObject* viewer READ viewerObject NOTIFY viewChanged)
    Q_PROPERTY(QVariantList legendEntries READ legendEntries NOTIFY viewChanged)
    Q_PROPERTY(bool legendExpanded READ legendExpanded NOTIFY viewChanged)

public:
    struct Layers;

    // For QML: starts when the component is complete, in ProviderScope::current().
    explicit PointCloudSceneViewState(QObject* parent = nullptr);
    // For C++: starts at once.
    explicit PointCloudSceneViewState(ProviderScope& scope, QObject* parent = nullptr);
    ~PointCloudSceneViewState() override;

    void classBegin() override {}
    void componentComplete() override;

    QString scenePath() const { return _scenePath; }
    void setScenePath(const QString& path);
    QString sceneVersionKey() const { return _sceneVersionKey; }
    void setSceneVersionKey(const QString& key);
    QString highlightedClusterPath() const { return _highlightedClusterPath; }
    void setHighlightedClusterPath(const QString& path);
    QString fittedModelPath() const { return _fittedModelPath; }
    void setFittedModelPath(const QString& path);
    std::optional<QList<QList<double>>> fittedPoseMatrix() const { return _fittedPoseMatrix; }
    void setFittedPoseMatrix(std::optional<QList<QList<double>>> matrix);
    QVariantList fittedPoseMatrixVariant() const;
    void setFittedPoseMatrixVariant(const QVariantList& rows);
    QList<SceneFrameOverlay> overlayFrames() const { return _overlayFrames; }
    void setOverlayFrames(const QList<SceneFrameOverlay>& frames);
    bool showArmModel() const { return _showArmModel; }
    void setShowArmModel(bool show);

    bool hasScene() const { return _normalizedScenePath().has_value(); }
    QString errorText() const { return _errorText.value_or(QString()); }
    bool ready() const { return _ready; }
    bool loading() const { return _loading; }
    QObject* viewerObject() const { return _viewer; }
    scene3d::Viewer* viewer() const { return _viewer; }
    QVariantList legendEntries() const;
    bool legendExpanded() const { return _legendExpanded; }

    Q_INVOKABLE void toggleLegend();
    // The layout's size in logical pixels.
    Q_INVOKABLE void setLayoutSize(qreal width, qreal height);

    // Pure rules, shared with the tests.
    static std::optional<QString> normalizePath(const QString& text);
    static bool isValidPoseMatrix(const std::optional<QList<QList<double>>>& matrix);
    static std::optional<QString> overlayFramesKey(const QList<SceneFrameOverlay>& frames);
    static QString poseMatrixKey(const QList<QList<double>>& matrix);
    static PointCloudFraming framingFor(double maxDimension, double fovDegrees = 50);
    static QString armModelConfigKey(const std::optional<GripperVisualSpec>& spec, const QString& assetPath);
    // The page's overlays followed by the fitted pose's "拟合坐标系" frame when its matrix is valid.
    QList<SceneFrameOverlay> effectiveOverlayFrames() const;

    // What the view holds (tests read these).
    int generation() const { return _generation; }
    scene3d::Drawable* sceneLayer() const { return _sceneLayer.get(); }
    scene3d::Drawable* clusterLayer() const { return _clusterLayer.get(); }
    scene3d::Drawable* fittedLayer() const { return _fittedLayer.get(); }
    const std::vector<scene3d::NodePtr>& overlayGroups() const { return _overlayGroups; }
    scene3d::Node* armModel() const { return _armModel.get(); }
    QString armModelAssetPath() const { return _armModelAssetPath.value_or(QString()); }
    scene3d::Node* jointNode(int joint) const;
    scene3d::Node* leftJaw() const { return _leftJaw; }
    scene3d::Node* rightJaw() const { return _rightJaw; }
    std::optional<QSize> lastAppliedSize() const { return _lastAppliedSize; }
    // What the clouds draw while the camera moves.
    PointCloudSceneViewBudget& pointBudget() { return _pointBudget; }
    // Content reloads begun and finished (any outcome).
    int reloadsStarted() const { return _reloadsStarted; }
    int reloadsFinished() const { return _reloadsFinished; }
    int armLoadsFinished() const { return _armLoadsFinished; }
    // Set up, and no load of content or arm model under way or scheduled.
    bool settled() const
    {
        return _ready && !_loading && !_resizePending && !_armLoadScheduled && _armLoadsInFlight == 0 && !_parameterUpdatePending;
    }

    // One per-frame step (the viewer runs it before each frame).
    void frameStep();

signals:
    void parametersChanged();
    void viewChanged();
    // A content reload or an arm model load came to an end (tests wait on these).
    void contentSettled();
    void armModelSettled();

private:
    void start();
    void rebuild();
    void createViewer(QSize size);
    QCoro::Task<void> setupScene(QPointer<scene3d::Viewer> viewer);
    void configureOrbitControls(std::optional<Eigen::Vector3d> target);
    void scheduleRendererResize(bool force = false);
    void scheduleParameterUpdate();
    void applyParameterUpdate();
    QCoro::Task<void> reloadPointCloudContent();
    bool isLoadStillCurrent(int generation) const;
    std::optional<PointCloudBounds> effectiveBounds() const;
    void frameCamera(const PointCloudBounds& bounds);
    void disposeDynamicObjects();
    void disposeLayers();

    void updateOverlayFrames(bool force, std::optional<double> maxDimension = std::nullopt);
    void applyOverlayFrames(double maxDimension);
    void disposeOverlayFrames();
    scene3d::NodePtr buildGhostGripper(quint32 color, std::optional<double> openingMm);
    scene3d::NodePtr ghostBox(const Eigen::Vector3d& size, const Eigen::Vector3d& centre, quint32 color, float opacity);

    void syncArmModelConfiguration();
    QCoro::Task<void> loadOrReloadArmModel(std::optional<GripperVisualSpec> spec, QString assetPath, bool force);
    void applyArmModelPose();
    void disposeArmModel();
    void requestRender();

    std::optional<QString> _normalizedScenePath() const { return normalizePath(_scenePath); }
    std::optional<QString> _normalizedHighlightedClusterPath() const { return normalizePath(_highlightedClusterPath); }
    std::optional<QString> _normalizedFittedModelPath() const { return normalizePath(_fittedModelPath); }

    QPointer<ProviderScope> _scope;
    bool _started = false;
    std::vector<CellSubscription> _subscriptions;

    // Parameters.
    QString _scenePath, _sceneVersionKey, _highlightedClusterPath, _fittedModelPath;
    std::optional<QList<QList<double>>> _fittedPoseMatrix;
    QList<SceneFrameOverlay> _overlayFrames;
    bool _showArmModel = true;
    bool _parameterUpdatePending = false;

    QPointer<scene3d::Viewer> _viewer;
    bool _ready = false;
    std::optional<QSizeF> _layoutSize;
    QSize _creationSize;
    std::optional<QString> _errorText;
    bool _loading = false;
    bool _resizePending = false;
    std::optional<QSize> _lastAppliedSize;
    int _generation = 0;
    bool _legendExpanded = false;
    std::optional<QString> _loadedScenePath, _loadedVersionKey, _loadedClusterPath, _loadedFittedPath;
    bool _contentLoaded = false;
    int _reloadsStarted = 0, _reloadsFinished = 0, _armLoadsFinished = 0;

    std::shared_ptr<scene3d::Drawable> _sceneLayer, _clusterLayer, _fittedLayer;
    PointCloudSceneViewBudget _pointBudget;
    // Arrays of the layers a reload disposed (scene, cluster, fitted), read into by the next.
    std::array<KeptPointArrays, 3> _keptArrays;
    // The shown layers' read notes, which go with their arrays when the layers are disposed.
    std::array<std::unique_ptr<PlyReadScratch, PlyReadScratchDeleter>, 3> _layerScratch;

    std::vector<scene3d::NodePtr> _overlayGroups;
    std::optional<QString> _lastOverlayKey;
    // Shared by every overlay: a rebuild only makes nodes and materials, never new buffers.
    scene3d::GeometryPtr _unitSphere, _unitBox, _unitAxes;

    scene3d::NodePtr _armModel;
    std::map<int, scene3d::Node*> _jointNodes;
    scene3d::Node* _leftJaw = nullptr;
    scene3d::Node* _rightJaw = nullptr;
    Eigen::Vector3d _leftRest = Eigen::Vector3d::Zero(), _rightRest = Eigen::Vector3d::Zero();
    std::optional<GripperVisualSpec> _boundSpec;
    std::optional<QString> _armModelAssetPath, _armModelConfigKey;
    // The newest arm load; an older one that finishes drops its model.
    quint64 _armLoadToken = 0;
    bool _armLoadScheduled = false;
    int _armLoadsInFlight = 0;
    // What a failed load was for: the same asset, key and content do not load again.
    std::optional<QString> _failedArmLoadKey;
};
