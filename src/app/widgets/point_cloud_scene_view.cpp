/*
 * Shows a point cloud in a 3D viewer, with optional cluster and fitted-model layers, pose frames
 * and a translucent arm that follows the live joints. Parameter and layout changes lead to
 * rebuild, which creates the viewer once there is a scene and a size; setupScene then adds lights,
 * loads the content and lets resizes through. Files are read on a worker thread, while scene nodes
 * and members change on the UI thread. Loads can overlap, so a generation number for the clouds
 * and a token for the arm decide after a wait whether a result still counts.
 */
#include "point_cloud_scene_view.h"

#include "screens/arm_view/arm_model.h"

#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "utils/arm_model_pose.h"
#include "utils/guarded_zone.h"
#include "utils/ply_point_cloud_loader.h"
#include "utils/user_facing_error.h"

#include "scene3d/gltf_loader.h"
#include "scene3d/guide_lines.h"
#include "scene3d/objects.h"

#include <QColor>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <utility>

using namespace scene3d;

namespace {

constexpr unsigned kCloudBackground = 0x020617;
// Lower limit for both sides of the viewport. It also keeps the aspect division in
// scheduleRendererResize away from a zero height.
constexpr double kCloudMinSide = 64;
constexpr double kFovDegrees = 50;
const QString kFittedFrameLabel = QStringLiteral("拟合坐标系");
constexpr quint32 kFittedFrameColor = 0xFF22C55E;
constexpr quint32 kArmLegendColor = 0xFF374151;

// One look per cloud layer. The size hint is not a size in itself: loadPointCloud tests it against
// 4, so 4.2 gives points of 0.0065, while 2.3 and 3.6 both give 0.0045.
struct LayerStyle {
    unsigned color;
    bool useVertexColors;
    double sizeHint;
    float opacity;
    bool depthWrite;
    int renderOrder;
};
// The scene layer is opaque and writes depth. The other two are slightly transparent, leave depth
// alone and have higher render orders: fitted 2, cluster 3.
constexpr LayerStyle kSceneStyle{0x7DD3FC, true, 2.3, 1.0f, true, 1};
constexpr LayerStyle kClusterStyle{0xF59E0B, false, 4.2, 0.95f, false, 3};
constexpr LayerStyle kFittedStyle{0x34D399, false, 3.6, 0.92f, false, 2};

// A cloud read and turned into display axes, off the UI thread, in the arrays of the layer it
// replaces where there was one.
struct DisplayCloud {
    // After a good read the positions and colours have moved on to the geometry; the colour flag
    // and the scratch notes are still read from here.
    KeptPointArrays arrays;
    // The points and colours in their arrays, once read.
    std::shared_ptr<Geometry> geometry;
    // Empty on success. A failure crosses the thread as text, and loadPointCloud turns it back
    // into an exception on the UI thread.
    QString error;
};

// Robot base frame (Z up) to display axes (Y up): (x, y, z) is drawn at (x, z, -y), in place.
// Shared, not returned by value: a future hands its result over as a copy.
std::shared_ptr<DisplayCloud> readDisplayCloud(const QString& path, KeptPointArrays kept)
{
    auto shared = std::make_shared<DisplayCloud>();
    DisplayCloud& out = *shared;
    out.arrays = std::move(kept);
    try {
        PlyPointCloudLoader::readFileInto(path, out.arrays);
        std::vector<float>& p = out.arrays.positions;
        // Testing i + 2 skips an incomplete last triple, and unlike size() - 2 it cannot wrap
        // round on an empty array. The old y is saved because its slot is overwritten first: (1,
        // 2, 3) becomes (1, 3, -2).
        for (size_t i = 0; i + 2 < p.size(); i += 3) {
            const float y = p[i + 1];
            p[i + 1] = p[i + 2];
            p[i + 2] = -y;
        }
        shuffleCloudOrder(p, out.arrays.colors);
        // The bounds too are worked out here, not on the UI thread.
        out.geometry = std::make_shared<Geometry>();
        // Moved, not copied, so buffers that came in as kept arrays end up in the new geometry.
        // The bounds are computed after this because they need the positions in place.
        out.geometry->positions = std::move(p);
        out.geometry->colors = std::move(out.arrays.colors);
        out.geometry->computeBoundingBox();
        out.geometry->computeBoundingSphere();
    } catch (const UserFacingError& e) {
        out.error = e.message();
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    return shared;
}

Eigen::Matrix4d robotBaseToDisplayMatrix()
{
    // Matrix form of the swap that readDisplayCloud does point by point; if the two differ, pose
    // frames no longer line up with the cloud. Row two picks z and row three picks -y, so (1, 2,
    // 3) gives (1, 3, -2).
    Eigen::Matrix4d m;
    m << 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1;
    return m;
}

Eigen::Matrix4d matrixFromRows(const QList<QList<double>>& rows)
{
    // The shape is not checked here: call it with four rows of four values, as isValidPoseMatrix
    // confirms for the overlay frames.
    Eigen::Matrix4d m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m(r, c) = rows[r][c];
        }
    }
    return m;
}

unsigned rgbOf(quint32 argb)
{
    // Drops the alpha byte, so 0xFF22C55E becomes 0x22C55E; opacity is set on the material
    // instead.
    return argb & 0xFFFFFF;
}

std::shared_ptr<BasicMaterial> overlayMaterial(unsigned rgb, float opacity, bool transparent)
{
    // With depth test and depth write off, an overlay stays visible through points in front of it
    // and leaves the depth buffer as it was.
    auto material = std::make_shared<BasicMaterial>(rgb);
    material->opacity = opacity;
    material->transparent = transparent;
    material->depthTest = false;
    material->depthWrite = false;
    return material;
}

QVariantMap legendEntry(quint32 argb, const QString& label)
{
    // The top byte is taken as alpha, so a colour passed without 0xFF there would show as
    // transparent in the legend.
    return {{QStringLiteral("color"), QColor::fromRgba(argb)}, {QStringLiteral("label"), label}};
}

}  // namespace

// Takes the scope current at construction but does not start yet; componentComplete does that,
// when the initial QML properties have been set.
PointCloudSceneViewState::PointCloudSceneViewState(QObject* parent) : QObject(parent), _scope(ProviderScope::current())
{
    connect(&_pointBudget, &PointCloudSceneViewBudget::wholeCloudDue, this, &PointCloudSceneViewState::requestRender);
}

PointCloudSceneViewState::PointCloudSceneViewState(ProviderScope& scope, QObject* parent)
    : QObject(parent), _scope(&scope)
{
    // Connected before start, which may already rebuild. A later componentComplete finds _started
    // set and does nothing.
    connect(&_pointBudget, &PointCloudSceneViewBudget::wholeCloudDue, this, &PointCloudSceneViewState::requestRender);
    start();
}

PointCloudSceneViewState::~PointCloudSceneViewState()
{
    // Listeners go first so that no provider change reaches a half-destroyed object. The dynamic
    // objects are then released while the viewer that shows them still exists, and the viewer is
    // deleted last.
    _subscriptions.clear();
    ++_generation;  // loads under way find themselves stale
    ++_armLoadToken;
    if (_viewer) {
        _viewer->setControls(nullptr);
    }
    disposeDynamicObjects();
    delete _viewer.data();
}

void PointCloudSceneViewState::componentComplete()
{
    start();
}

void PointCloudSceneViewState::start()
{
    // Subscribes once at most. Without a scope _started stays false, so a later call can still do
    // the work.
    if (_started || !_scope) {
        return;
    }
    _started = true;
    // A configuration change may mean another arm asset; rebuild finds out by comparing the arm's
    // key and reloads only if it differs.
    _subscriptions.push_back(_scope->listen(deviceConfigProvider, this, [this] { guarded_zone::run([this] { rebuild(); }); }));
    // The ghost arm follows the live joints: a new state asks for a frame while it is shown.
    auto renderWhileShown = [this] {
        if (_armModel) {
            requestRender();
        }
    };
    _subscriptions.push_back(_scope->listen(jointStatesProvider, this, renderWhileShown));
    _subscriptions.push_back(_scope->listen(gripperStateProvider, this, renderWhileShown));
    rebuild();
}

// --- parameters ---

void PointCloudSceneViewState::setScenePath(const QString& path)
{
    if (_scenePath != path) {
        _scenePath = path;
        scheduleParameterUpdate();
    }
}

void PointCloudSceneViewState::setSceneVersionKey(const QString& key)
{
    if (_sceneVersionKey != key) {
        _sceneVersionKey = key;
        scheduleParameterUpdate();
    }
}

void PointCloudSceneViewState::setHighlightedClusterPath(const QString& path)
{
    if (_highlightedClusterPath != path) {
        _highlightedClusterPath = path;
        scheduleParameterUpdate();
    }
}

void PointCloudSceneViewState::setFittedModelPath(const QString& path)
{
    if (_fittedModelPath != path) {
        _fittedModelPath = path;
        scheduleParameterUpdate();
    }
}

void PointCloudSceneViewState::setFittedPoseMatrix(std::optional<QList<QList<double>>> matrix)
{
    // The shape is not tested here. A matrix that is not 4 by 4 is stored, and isValidPoseMatrix
    // later leaves it out of the overlay frames.
    if (_fittedPoseMatrix != matrix) {
        _fittedPoseMatrix = std::move(matrix);
        scheduleParameterUpdate();
    }
}

QVariantList PointCloudSceneViewState::fittedPoseMatrixVariant() const
{
    QVariantList rows;
    if (_fittedPoseMatrix) {
        for (const auto& row : *_fittedPoseMatrix) {
            QVariantList values;
            for (double v : row) {
                values << v;
            }
            // Wrapped in a QVariant so that the row is nested; streaming a QVariantList into
            // another one would append its values flat.
            rows << QVariant(values);
        }
    }
    return rows;
}

void PointCloudSceneViewState::setFittedPoseMatrixVariant(const QVariantList& rows)
{
    // An empty list stands for no matrix, the same form the getter returns, so a value read and
    // written back is unchanged.
    if (rows.isEmpty()) {
        setFittedPoseMatrix(std::nullopt);
        return;
    }
    QList<QList<double>> matrix;
    for (const QVariant& row : rows) {
        QList<double> values;
        for (const QVariant& v : row.toList()) {
            values << v.toDouble();
        }
        matrix << values;
    }
    setFittedPoseMatrix(matrix);
}

void PointCloudSceneViewState::setOverlayFrames(const QList<SceneFrameOverlay>& frames)
{
    // Stored without a comparison; applyParameterUpdate compares the frames by key, so setting
    // equal frames again causes no redraw of them.
    _overlayFrames = frames;
    scheduleParameterUpdate();
}

void PointCloudSceneViewState::setShowArmModel(bool show)
{
    if (_showArmModel != show) {
        _showArmModel = show;
        scheduleParameterUpdate();
    }
}

// A page sets its parameters one by one; they are taken together after the current frame.
void PointCloudSceneViewState::scheduleParameterUpdate()
{
    // Sent on each call, ahead of the delayed work. Three setters called in a row give three
    // signals but one applyParameterUpdate.
    emit parametersChanged();
    if (_parameterUpdatePending) {
        return;
    }
    _parameterUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update runs, so a parameter changed during it can schedule the next
        // one.
        _parameterUpdatePending = false;
        guarded_zone::run([this] { applyParameterUpdate(); });
    });
}

void PointCloudSceneViewState::applyParameterUpdate()
{
    // Comes first because a newly set scene path may need the viewer to be created, and a change
    // of the arm switch is handled there.
    rebuild();
    if (!_viewer || !_contentLoaded) {
        return;  // the set-up step loads what is set by then
    }
    // Compared with what the last reload started with, not with what it finished. A new version
    // key alone forces a reload, so a file rewritten under the same path is read again.
    const bool contentChanged = _normalizedScenePath() != _loadedScenePath ||
                                std::optional<QString>(_sceneVersionKey) != _loadedVersionKey ||
                                _normalizedHighlightedClusterPath() != _loadedClusterPath ||
                                _normalizedFittedModelPath() != _loadedFittedPath;
    if (contentChanged) {
        guarded_zone::spawn(reloadPointCloudContent());
    } else if (overlayFramesKey(effectiveOverlayFrames()) != _lastOverlayKey) {
        // Only the frames changed, so the clouds stay and no file is read.
        updateOverlayFrames(false);
        requestRender();
    }
}

std::optional<QString> PointCloudSceneViewState::normalizePath(const QString& text)
{
    // A blank path counts as none: three spaces give nullopt, and a path with spaces around it is
    // trimmed.
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// --- build and layout ---

void PointCloudSceneViewState::setLayoutSize(qreal width, qreal height)
{
    // The viewer is not created before the first call here, since rebuild needs a layout size.
    _layoutSize = QSizeF(width, height);
    guarded_zone::run([this] { rebuild(); });
}

void PointCloudSceneViewState::toggleLegend()
{
    _legendExpanded = !_legendExpanded;
    emit viewChanged();
}

void PointCloudSceneViewState::rebuild()
{
    // Common entry for layout, configuration and parameter changes, made to be called often: each
    // step below returns early or is merged when there is nothing new to do.
    if (!_scope) {
        return;
    }
    if (_showArmModel) {
        syncArmModelConfiguration();
    } else if (_armModel) {
        // Removed after the current event, with both conditions tested again, because the switch
        // may be turned back on before the timer fires.
        QTimer::singleShot(0, this, [this] {
            if (!_showArmModel && _armModel) {
                disposeArmModel();
                requestRender();
                emit viewChanged();
            }
        });
    }
    if (hasScene() && _layoutSize) {
        // Sides are rounded and raised to the minimum: a layout of 10 by 300.4 gives 64 by 300.
        const QSize size(int(std::lround(std::max(kCloudMinSide, _layoutSize->width()))),
                         int(std::lround(std::max(kCloudMinSide, _layoutSize->height()))));
        if (!_viewer) {
            createViewer(size);
        } else if (_ready) {
            scheduleRendererResize();
        }
    }
    emit viewChanged();
}

void PointCloudSceneViewState::createViewer(QSize size)
{
    // Errors and sizes from before say nothing about the new viewer, so they are reset before it
    // exists.
    _errorText.reset();
    _resizePending = false;
    _lastAppliedSize.reset();
    _ready = false;
    _creationSize = size;
    _viewer = new Viewer(size, 0, this);
    _viewer->background = colorFromHex(kCloudBackground);
    PerspectiveCamera& camera = _viewer->camera();
    camera.fov = kFovDegrees;
    // A provisional square aspect; the first resize replaces it with the real one.
    camera.aspect = 1.0;
    camera.near = 0.01;
    camera.far = 1000;
    camera.position = Eigen::Vector3d(0.55, 0.42, -0.55);
    camera.lookAt(Eigen::Vector3d::Zero());
    camera.updateProjectionMatrix();
    // The camera has been placed, not moved by the user, so the point budget must not compare it
    // with an earlier position.
    _pointBudget.forgetCamera();
    _viewer->setBeforeDraw([this] {
        // The renderer can be missing until the host has its context; the creation height serves
        // until then.
        const double height = _viewer->renderer() ? _viewer->renderer()->size().height() : _creationSize.height();
        _pointBudget.beforeDraw(_viewer->camera(), {_sceneLayer.get(), _clusterLayer.get(), _fittedLayer.get()}, height);
    });
    connect(_viewer, &Viewer::frameReady, this, [this] { _pointBudget.afterDraw(); });
    // Runs on its own as a coroutine; the viewer is passed along so that setup can tell whether it
    // is still the current one.
    guarded_zone::spawn(setupScene(_viewer));
}

QCoro::Task<void> PointCloudSceneViewState::setupScene(QPointer<Viewer> viewer)
{
    QPointer<PointCloudSceneViewState> self(this);
    // The set-up runs once the host has its context, after this frame.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // After the wait this object or the viewer may be gone, or another viewer may have taken its
    // place; in each case the setup has nothing left to work on.
    if (!self || !viewer || self->_viewer != viewer) {
        co_return;
    }
    // No renderer means that 3D is unavailable. Setup ends here with _ready still false, so no
    // resize is attempted afterwards.
    if (!viewer->renderer()) {
        _errorText = viewer->error().isEmpty() ? QString::fromUtf8("3D 渲染不可用") : viewer->error();
        emit viewChanged();
        co_return;
    }
    Node& scene = viewer->scene();
    scene.add(makeAmbientLight(0xFFFFFF, 1.35f));
    auto key = makeDirectionalLight(0xFFFFFF, 1.2f);
    key->position = Eigen::Vector3d(1.5, 2.2, 1.5);
    scene.add(key);
    auto fill = makeDirectionalLight(0xFFFFFF, 0.6f);
    fill->position = Eigen::Vector3d(-1.6, 1.2, -0.9);
    scene.add(fill);
    scene.add(gridHelper(1.2, 24, 0x1E293B, 0x0F172A));
    scene.add(axesHelper(0.12));
    // Provisional controls without a target; reloadPointCloudContent sets new ones centred on the
    // cloud once its bounds are known.
    configureOrbitControls(std::nullopt);
    // The callback keeps the arm on the live joint values frame by frame.
    viewer->addFrameCallback([this] { frameStep(); });
    // The arm load is awaited before the clouds start, so the two do not run side by side during
    // setup.
    if (_showArmModel) {
        const DeviceConfig config = _scope ? _scope->read(deviceConfigProvider) : DeviceConfig{};
        const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(config);
        const QString asset = resolveArmModelAssetPath(config);
        co_await loadOrReloadArmModel(spec, asset, true);
        if (!self || self->_viewer != viewer) {
            co_return;
        }
    }
    co_await reloadPointCloudContent();
    if (!self || !viewer || self->_viewer != viewer) {
        co_return;
    }
    // Ready step: the renderer draws from here on.
    _ready = true;
    // Must follow the ready flag, which both the call and its timer test. Forcing it skips the
    // tests for an unchanged size and for a pending resize.
    scheduleRendererResize(true);
    rebuild();
    co_await reloadPointCloudContent();
}

void PointCloudSceneViewState::configureOrbitControls(std::optional<Eigen::Vector3d> target)
{
    if (!_viewer) {
        return;
    }
    // The old controls are detached before new ones are built on the same camera, so two sets
    // never drive it together.
    _viewer->setControls(nullptr);
    auto controls = std::make_unique<OrbitControls>(_viewer->cameraPtr());
    controls->enableDamping = true;
    controls->dampingFactor = 0.08;
    if (target) {
        controls->target = *target;
        controls->update();
    }
    _viewer->setControls(std::move(controls));
}

// Sizes reach the renderer here only: after the current frame, merged, and unless forced only
// when they moved by a whole logical pixel.
void PointCloudSceneViewState::scheduleRendererResize(bool force)
{
    if (!_viewer || !_ready || !_layoutSize) {
        return;
    }
    const QSize size = force && !_lastAppliedSize
                           ? _creationSize
                           : QSize(int(std::lround(std::max(kCloudMinSide, _layoutSize->width()))),
                                   int(std::lround(std::max(kCloudMinSide, _layoutSize->height()))));
    if (!force) {
        // The sizes are whole numbers, so a difference below 1 means equal: a layout going from
        // 300.1 to 300.4 rounds to 300 both times and is dropped.
        if (_lastAppliedSize && std::abs(size.width() - _lastAppliedSize->width()) < 1 &&
            std::abs(size.height() - _lastAppliedSize->height()) < 1) {
            return;
        }
        // The waiting timer reads the layout when it fires, so it already covers this newer size.
        if (_resizePending) {
            return;
        }
    }
    _resizePending = true;
    QTimer::singleShot(0, this, [this] {
        _resizePending = false;
        if (!_viewer || !_ready || !_viewer->renderer() || !_layoutSize) {
            return;
        }
        // Worked out again from the current layout, not captured, since it may have changed while
        // the timer waited.
        const QSize target(int(std::lround(std::max(kCloudMinSide, _layoutSize->width()))),
                           int(std::lround(std::max(kCloudMinSide, _layoutSize->height()))));
        PerspectiveCamera& camera = _viewer->camera();
        // The camera and the renderer change together; a new size with the old aspect would
        // stretch the picture. For example, 800 by 400 gives 2.0.
        camera.aspect = double(target.width()) / target.height();
        camera.updateProjectionMatrix();
        _viewer->renderer()->setSize(target.width(), target.height());
        _viewer->renderer()->setViewport(0, 0, target.width(), target.height());
        _lastAppliedSize = target;
        requestRender();
    });
}

// --- content ---

bool PointCloudSceneViewState::isLoadStillCurrent(int generation) const
{
    // True for the newest reload only, as each one raises the number. The destructor raises it
    // too.
    return _viewer && _generation == generation;
}

namespace {

struct LoadedLayer {
    std::shared_ptr<Drawable> points;
    // The read's notes, kept for the next read into this layer's arrays.
    std::unique_ptr<PlyReadScratch, PlyReadScratchDeleter> scratch;
};

// The layer's points, read off the UI thread; its state is touched on the UI thread only.
QCoro::Task<LoadedLayer> loadPointCloud(const LayerStyle& style, QString path, KeptPointArrays kept)
{
    if (!QFileInfo::exists(path)) {
        throw UserFacingError(QStringLiteral("点云文件不存在: ") + path);
    }
    // The task's arguments are copied, and the kept arrays (with their notes) only move.
    auto arrays = std::make_shared<KeptPointArrays>(std::move(kept));
    // The job holds only the path and the arrays, not the view, so it can finish even if the view
    // is destroyed meanwhile.
    QFuture<std::shared_ptr<DisplayCloud>> reading =
        QtConcurrent::run([path, arrays] { return readDisplayCloud(path, std::move(*arrays)); });
    // The style reference is used again after this wait, so the caller must pass one that outlives
    // the task, as the constants above do.
    const std::shared_ptr<DisplayCloud> read = co_await reading;
    DisplayCloud& cloud = *read;
    if (!cloud.error.isEmpty()) {
        throw UserFacingError(cloud.error);
    }
    std::shared_ptr<Geometry> geometry = std::move(cloud.geometry);
    // Colours from the file are used only if the style wants them and the file has them. Otherwise
    // they are dropped and the style's single colour applies.
    const bool vertexColors = style.useVertexColors && cloud.arrays.hasColors;
    if (!vertexColors) {
        geometry->colors = {};
    }
    auto material = std::make_shared<PointsMaterial>(vertexColors ? 0xFFFFFF : style.color);
    material->size = style.sizeHint >= 4 ? 0.0065f : 0.0045f;
    material->vertexColors = vertexColors;
    material->opacity = style.opacity;
    // Opacities of 0.95 and 0.92 switch transparency on, while 1.0 leaves it off.
    material->transparent = style.opacity < 0.999f;
    material->depthWrite = style.depthWrite;
    auto points = makePoints(geometry, material);
    points->renderOrder = 1;
    co_return LoadedLayer{std::move(points), std::move(cloud.arrays.scratch)};
}

}  // namespace

QCoro::Task<void> PointCloudSceneViewState::reloadPointCloudContent()
{
    if (!_viewer) {
        co_return;
    }
    // Replaces the shown content with what the parameters name now. The paths are copied first, so
    // a setter called during a wait affects the next reload and not this one.
    QPointer<PointCloudSceneViewState> self(this);
    const std::optional<QString> scenePath = _normalizedScenePath();
    const std::optional<QString> clusterPath = _normalizedHighlightedClusterPath();
    const std::optional<QString> fittedPath = _normalizedFittedModelPath();
    // Raised before anything is removed, which makes earlier reloads stale. Removing the old
    // layers then fills the kept arrays that the reads below use up.
    const int g = ++_generation;
    ++_reloadsStarted;
    disposeDynamicObjects();
    // Recorded before the reads, so a parameter update during loading compares equal and does not
    // start the same reload again.
    _loadedScenePath = scenePath;
    _loadedVersionKey = _sceneVersionKey;
    _loadedClusterPath = clusterPath;
    _loadedFittedPath = fittedPath;
    _contentLoaded = true;
    // Without a scene nothing is read, even if cluster or fitted paths are set, and the kept
    // arrays are freed.
    if (!scenePath) {
        _keptArrays = {};
        _loading = false;
        _errorText.reset();
        ++_reloadsFinished;
        emit viewChanged();
        emit contentSettled();
        co_return;
    }
    _loading = true;
    _errorText.reset();
    emit viewChanged();
    try {
        // The exchange empties the slot, so a newer reload that starts during this read cannot use
        // the same buffers.
        auto scene = co_await loadPointCloud(kSceneStyle, *scenePath, std::exchange(_keptArrays[0], {}));
        // A stale reload leaves the loading flag, the error text and the finished count alone;
        // they now belong to the newer one.
        if (!self || !self->isLoadStillCurrent(g)) {
            co_return;  // the points go with this frame
        }
        _sceneLayer = scene.points;
        _layerScratch[0] = std::move(scene.scratch);
        _viewer->scene().add(_sceneLayer);
        // The layers are read one after another and shown as they arrive, so the scene is already
        // visible while the cluster is read. A failure here keeps the layers added so far.
        if (clusterPath) {
            auto cluster = co_await loadPointCloud(kClusterStyle, *clusterPath, std::exchange(_keptArrays[1], {}));
            if (!self || !self->isLoadStillCurrent(g)) {
                co_return;
            }
            cluster.points->renderOrder = kClusterStyle.renderOrder;
            _clusterLayer = cluster.points;
            _layerScratch[1] = std::move(cluster.scratch);
            _viewer->scene().add(_clusterLayer);
        }
        if (fittedPath) {
            auto fitted = co_await loadPointCloud(kFittedStyle, *fittedPath, std::exchange(_keptArrays[2], {}));
            if (!self || !self->isLoadStillCurrent(g)) {
                co_return;
            }
            fitted.points->renderOrder = kFittedStyle.renderOrder;
            _fittedLayer = fitted.points;
            _layerScratch[2] = std::move(fitted.scratch);
            _viewer->scene().add(_fittedLayer);
        }
        // Done after the last layer so that the bounds cover them all. The controls come after the
        // camera, as they are built on its new position.
        const PointCloudBounds bounds = effectiveBounds().value_or(PointCloudBounds{});
        updateOverlayFrames(true, bounds.maxDimension);
        frameCamera(bounds);
        configureOrbitControls(bounds.centre);
        _loading = false;
    } catch (const std::exception& e) {
        // A stale load's failure is dropped, so its message cannot cover the state of the newer
        // one.
        if (!self || !self->isLoadStillCurrent(g)) {
            co_return;
        }
        const auto* userFacing = dynamic_cast<const UserFacingError*>(&e);
        const QString description = userFacing ? userFacing->message() : QString::fromUtf8(e.what());
        _loading = false;
        _errorText = QString::fromUtf8("点云加载失败: ") + description;
    }
    _keptArrays = {};  // what this reload did not read into
    ++_reloadsFinished;
    requestRender();
    // The ghost arm was removed along with the old layers; rebuild schedules its load again if it
    // is switched on.
    rebuild();
    emit contentSettled();
}

std::optional<PointCloudBounds> PointCloudSceneViewState::effectiveBounds() const
{
    // No scene layer means no bounds, whatever else is loaded; callers then use a default
    // PointCloudBounds.
    if (!_sceneLayer) {
        return std::nullopt;
    }
    Box3 box;
    // The box covers the cloud layers only, so neither the arm nor the pose frames influence the
    // framing.
    for (const auto& layer : {_sceneLayer, _clusterLayer, _fittedLayer}) {
        if (layer && layer->geometry) {
            box.expand(layer->geometry->boundingBox());
        }
    }
    PointCloudBounds bounds;
    bounds.centre = box.center();
    const double m = box.size().maxCoeff();
    bounds.maxDimension = m > 0 ? m : 0.2;  // also NaN
    return bounds;
}

PointCloudFraming PointCloudSceneViewState::framingFor(double m, double fovDegrees)
{
    // Written as a negated test so that NaN is caught as well as zero and negative sizes.
    if (!(m > 0)) {
        m = 0.2;
    }
    // Half the angle is fov * pi / 360, and 1.15 adds a margin. With m = 1 and 50 degrees: 1 / (2
    // * 0.466) * 1.15 is about 1.23.
    double d = m <= 1e-6 ? 0.4 : m / (2 * std::tan(fovDegrees * M_PI / 360)) * 1.15;
    d = std::clamp(d, 0.22, 2.4);
    // The clip planes follow the distance within limits: for 1.23 the near plane is 0.01, because
    // 0.006 is too small, and the far plane is about 49.
    return {d, std::max(d / 200, 0.01), std::max(40 * d, 10.0)};
}

void PointCloudSceneViewState::frameCamera(const PointCloudBounds& bounds)
{
    PerspectiveCamera& camera = _viewer->camera();
    const PointCloudFraming f = framingFor(bounds.maxDimension, camera.fov);
    camera.near = f.near;
    camera.far = f.far;
    // The factors are applied per axis, so the camera really stands about 1.52 times f.distance
    // from the centre, above it and to one side.
    camera.position = bounds.centre + Eigen::Vector3d(-0.95 * f.distance, 0.72 * f.distance, -0.95 * f.distance);
    camera.lookAt(bounds.centre);
    camera.updateProjectionMatrix();
    if (auto* controls = _viewer->controls()) {
        controls->target = bounds.centre;
        controls->update();
    }
    // A jump to new content, not a move: drawn whole at once.
    _pointBudget.forgetCamera();
}

void PointCloudSceneViewState::disposeLayers()
{
    // The slot numbers match the order scene, cluster, fitted used by reloadPointCloudContent; a
    // different order here would hand a layer another one's buffers.
    size_t slot = 0;
    for (auto* layer : {&_sceneLayer, &_clusterLayer, &_fittedLayer}) {
        if (*layer) {
            (*layer)->removeFromParent();
            // The next read of this layer writes over these arrays' pages instead of new ones.
            if (layer->use_count() == 1 && (*layer)->geometry && (*layer)->geometry.use_count() == 1) {
                // Allowed only because nobody else holds the points or the geometry. Taking the
                // node out of the scene beforehand drops the scene's reference, which lets the
                // count reach one.
                _keptArrays[slot].positions = std::move((*layer)->geometry->positions);
                _keptArrays[slot].colors = std::move((*layer)->geometry->colors);
                _keptArrays[slot].scratch = std::move(_layerScratch[slot]);
            }
            // Frees notes that were not handed on; after a move there is nothing left to free.
            _layerScratch[slot].reset();
            layer->reset();
        }
        ++slot;
    }
}

void PointCloudSceneViewState::disposeDynamicObjects()
{
    disposeLayers();
    disposeArmModel();
    disposeOverlayFrames();
}

// --- overlays ---

bool PointCloudSceneViewState::isValidPoseMatrix(const std::optional<QList<QList<double>>>& matrix)
{
    return matrix && matrix->size() == 4 &&
           std::all_of(matrix->begin(), matrix->end(), [](const QList<double>& row) { return row.size() == 4; });
}

QList<SceneFrameOverlay> PointCloudSceneViewState::effectiveOverlayFrames() const
{
    QList<SceneFrameOverlay> frames = _overlayFrames;
    // The fitted pose is added last, as one more frame with an axis scale of 1. A missing or
    // misshapen matrix adds nothing.
    if (isValidPoseMatrix(_fittedPoseMatrix)) {
        SceneFrameOverlay fitted;
        fitted.label = kFittedFrameLabel;
        fitted.matrix = *_fittedPoseMatrix;
        fitted.color = kFittedFrameColor;
        fitted.axisScale = 1.0;
        frames << fitted;
    }
    return frames;
}

QString PointCloudSceneViewState::poseMatrixKey(const QList<QList<double>>& matrix)
{
    QStringList values;
    for (const auto& row : matrix) {
        for (double v : row) {
            // Ten significant digits: a change smaller than that gives the same key and therefore
            // no redraw.
            values << QString::number(v, 'g', 10);
        }
    }
    return values.join(QLatin1Char(','));
}

std::optional<QString> PointCloudSceneViewState::overlayFramesKey(const QList<SceneFrameOverlay>& frames)
{
    // No frames gives nullopt, while frames that are all invalid give an empty key. The drawing
    // step skips invalid ones itself.
    if (frames.isEmpty()) {
        return std::nullopt;
    }
    QStringList entries;
    for (const SceneFrameOverlay& f : frames) {
        if (!isValidPoseMatrix(f.matrix)) {
            continue;
        }
        entries << QStringList{f.label,
                               QString::number(f.color),
                               QString::number(f.axisScale, 'g', 6),
                               f.showGhostGripper ? QStringLiteral("true") : QStringLiteral("false"),
                               f.gripperOpeningMm ? QString::number(*f.gripperOpeningMm, 'g', 6) : QString(),
                               poseMatrixKey(f.matrix)}
                       .join(QLatin1Char('|'));
    }
    return entries.join(QStringLiteral("||"));
}

void PointCloudSceneViewState::updateOverlayFrames(bool force, std::optional<double> maxDimension)
{
    if (!_viewer) {
        return;
    }
    // The forced call after a reload skips the comparison, because the nodes are gone and the size
    // of the cloud may have changed.
    const std::optional<QString> key = overlayFramesKey(effectiveOverlayFrames());
    if (!force && key == _lastOverlayKey) {
        return;
    }
    disposeOverlayFrames();
    // Set after the removal, which clears the key.
    _lastOverlayKey = key;
    // Frames are drawn only beside a loaded scene. Without one just the key is kept, and the
    // forced call at the end of the next reload draws them.
    if (_sceneLayer && key) {
        applyOverlayFrames(maxDimension ? *maxDimension : effectiveBounds().value_or(PointCloudBounds{}).maxDimension);
    }
    emit viewChanged();
}

void PointCloudSceneViewState::applyOverlayFrames(double m)
{
    // Built on first use and then shared by the frames; each node brings its own size through its
    // scale.
    if (!_unitSphere) {
        _unitSphere = sphereGeometry(1.0, 12, 12);
        _unitBox = boxGeometry(1, 1, 1);
        _unitAxes = axesHelper(1.0)->geometry;
    }
    // Axis length follows the cloud within limits: a size of 0.5 gives 0.11, and a size of 1 would
    // give 0.22 and is held at 0.18.
    const double baseLength = std::clamp(0.22 * m, 0.03, 0.18);
    const Eigen::Matrix4d toDisplay = robotBaseToDisplayMatrix();
    for (const SceneFrameOverlay& overlay : effectiveOverlayFrames()) {
        if (!isValidPoseMatrix(overlay.matrix)) {
            continue;
        }
        // The conversion stands on the left, so it acts after the pose: the frame is placed in
        // robot axes first and then turned into display axes.
        const Eigen::Matrix4d d = toDisplay * matrixFromRows(overlay.matrix);
        auto group = makeGroup(QStringLiteral("overlay:") + overlay.label);
        // Above the cloud layers' render orders of 1 to 3, so with depth testing off the frames
        // are not painted over by points.
        group->renderOrder = 8;
        const double axisLength = overlay.axisScale * baseLength;
        auto axesMaterial = std::make_shared<LineMaterial>(0xFFFFFF);
        axesMaterial->vertexColors = true;
        axesMaterial->depthTest = false;
        axesMaterial->depthWrite = false;
        auto axes = makeLineSegments(_unitAxes, axesMaterial);
        axes->name = QStringLiteral("axes");
        axes->scale = Eigen::Vector3d::Constant(axisLength);
        axes->renderOrder = 8;
        group->add(axes);
        // With scale 1 and a base length of 0.11 the radius is 0.0099; the limits keep the ball
        // visible on tiny clouds and small on large ones.
        const double radius = std::clamp(0.09 * overlay.axisScale * baseLength, 0.005, 0.018);
        auto sphere = makeMesh(_unitSphere, overlayMaterial(rgbOf(overlay.color), 1.0f, false));
        sphere->name = QStringLiteral("sphere");
        sphere->scale = Eigen::Vector3d::Constant(radius);
        sphere->renderOrder = 8;
        group->add(sphere);
        if (overlay.showGhostGripper) {
            group->add(buildGhostGripper(overlay.color, overlay.gripperOpeningMm));
        }
        const Decomposed parts = decompose(d);
        // The children are built in the frame's own axes, so placing the group moves axes, ball
        // and gripper together.
        group->position = parts.position;
        group->setQuaternion(parts.quaternion);
        group->scale = parts.scale;
        _viewer->scene().add(group);
        _overlayGroups.push_back(group);
    }
}

NodePtr PointCloudSceneViewState::ghostBox(const Eigen::Vector3d& size, const Eigen::Vector3d& centre, quint32 color,
                                           float opacity)
{
    auto box = makeMesh(_unitBox, overlayMaterial(rgbOf(color), opacity, true));
    box->scale = size;
    box->position = centre;
    box->renderOrder = 8;
    return box;
}

NodePtr PointCloudSceneViewState::buildGhostGripper(quint32 color, std::optional<double> openingMm)
{
    // Millimetres to metres, held between 0.02 and 0.08. An unknown opening counts as 40 mm, and
    // 100 mm is drawn as 80.
    const double w = std::clamp(openingMm.value_or(40.0) / 1000, 0.02, 0.08);
    auto gripper = makeGroup(QStringLiteral("ghost_gripper"));
    gripper->renderOrder = 8;
    auto palm = ghostBox({0.024, 0.055, 0.02}, {-0.012, 0, 0}, color, 0.18f);
    palm->name = QStringLiteral("palm");
    gripper->add(palm);
    // Half the opening plus half the finger's thickness of 0.008, so the gap between the inner
    // faces equals w. For w = 0.04 the centres sit at 0.024 on either side.
    const double offset = w / 2 + 0.004;
    for (double side : {1.0, -1.0}) {
        auto finger = ghostBox({0.1, 0.008, 0.016}, {0.046, side * offset, 0}, color, 0.28f);
        finger->name = QStringLiteral("finger");
        gripper->add(finger);
    }
    return gripper;
}

void PointCloudSceneViewState::disposeOverlayFrames()
{
    for (const NodePtr& group : _overlayGroups) {
        group->removeFromParent();
    }
    _overlayGroups.clear();
    // Without a key the next update sees a difference and draws the frames again.
    _lastOverlayKey.reset();
}

// --- ghost arm ---

QString PointCloudSceneViewState::armModelConfigKey(const std::optional<GripperVisualSpec>& spec, const QString& assetPath)
{
    // With a spec the key differs from the bare path, so gaining or losing a gripper reloads the
    // arm even when the asset stays the same.
    if (!spec) {
        return assetPath;
    }
    return QStringList{assetPath, QStringLiteral("G_L"), QStringLiteral("G_R"), QStringLiteral("0,0,-1"),
                       QStringLiteral("0,0,1"), QStringLiteral("0.04")}
        .join(QLatin1Char('|'));
}

void PointCloudSceneViewState::syncArmModelConfiguration()
{
    // Also returns while a load is scheduled; that timer reads the configuration itself and so
    // sees the latest one.
    if (!_scope || !_viewer || _armLoadScheduled) {
        return;
    }
    const DeviceConfig config = _scope->read(deviceConfigProvider);
    const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(config);
    const QString asset = resolveArmModelAssetPath(config);
    const QString key = armModelConfigKey(spec, asset);
    if (_armModel && _armModelAssetPath == asset && _armModelConfigKey == key) {
        return;
    }
    // A load that failed is tried again only for another asset, key or content.
    if (_failedArmLoadKey == key + QLatin1Char('#') + QString::number(_generation)) {
        return;
    }
    _armLoadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _armLoadScheduled = false;
        if (!_scope || !_showArmModel) {
            return;
        }
        // Read again when the timer fires, because the configuration may have changed since the
        // load was scheduled.
        const DeviceConfig current = _scope->read(deviceConfigProvider);
        guarded_zone::spawn(
            loadOrReloadArmModel(gripperVisualSpecForDeviceConfig(current), resolveArmModelAssetPath(current), false));
    });
}

QCoro::Task<void> PointCloudSceneViewState::loadOrReloadArmModel(std::optional<GripperVisualSpec> spec,
                                                                 QString assetPath, bool force)
{
    if (!_viewer) {
        co_return;
    }
    const QString key = armModelConfigKey(spec, assetPath);
    if (!force && _armModel && _armModelAssetPath == assetPath && _armModelConfigKey == key) {
        co_return;
    }
    // The old model goes before the wait, so a configuration change does not leave an outdated arm
    // on screen.
    disposeArmModel();
    // Each load takes a new token; after the wait only the load holding the newest one goes on.
    const quint64 token = ++_armLoadToken;
    QPointer<PointCloudSceneViewState> self(this);
    QPointer<Viewer> viewer = _viewer;
    ++_armLoadsInFlight;
    // The asset is read after this frame, so that a newer load started meanwhile wins.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    // Lowered before the staleness test, so loads that were overtaken are counted out too.
    --_armLoadsInFlight;
    if (!viewer || _viewer != viewer || _armLoadToken != token) {
        emit viewChanged();
        co_return;
    }
    try {
        const GlbLoadResult loaded = GltfLoader::load(assetPath);
        if (!loaded.root) {
            throw UserFacingError(assetPath);
        }
        disposeArmModel();  // never two models in the scene
        NodePtr root = loaded.root;
        root->scale = Eigen::Vector3d::Ones();
        root->position = Eigen::Vector3d::Zero();
        // A material of its own: the loader's copies share theirs with the arm view.
        auto ghost = std::make_shared<BasicMaterial>(0x111827);
        ghost->transparent = true;
        ghost->opacity = 0.38f;
        ghost->depthWrite = false;
        ghost->side = Side::front;
        overrideSubtreeMaterial(*root, ghost, 2);
        root->traverse([this](Node& n) {
            if (const std::optional<int> joint = armJointNumberFromNodeName(n.name)) {
                // Plain pointers into the model's tree, valid only while _armModel holds it;
                // disposeArmModel clears them together.
                _jointNodes[*joint] = &n;
            }
        });
        // The jaw names belong to the spec's own asset, so they are not looked up in a different
        // model.
        if (spec && spec->assetPath == assetPath) {
            root->traverse([this, &spec](Node& n) {
                if (n.name == spec->leftJawNodeName) {
                    _leftJaw = &n;
                } else if (n.name == spec->rightJawNodeName) {
                    _rightJaw = &n;
                }
            });
            // The rest positions are taken before any pose is applied, because jaw travel is
            // measured from them.
            if (_leftJaw) {
                _leftRest = _leftJaw->position;
            }
            if (_rightJaw) {
                _rightRest = _rightJaw->position;
            }
            // Bound only when both jaws were found; applyArmModelPose relies on this and uses the
            // two pointers without a test.
            if (_leftJaw && _rightJaw) {
                _boundSpec = spec;
            }
        }
        _armModel = root;
        _viewer->scene().add(root);
        _armModelAssetPath = assetPath;
        _armModelConfigKey = key;
        _failedArmLoadKey.reset();
        // Needs _armModel to be set, otherwise it returns at once. Posing here means the first
        // frame already shows the live joints.
        applyArmModelPose();
        if (_sceneLayer) {
            frameCamera(effectiveBounds().value_or(PointCloudBounds{}));
        }
    } catch (const std::exception& e) {
        const auto* userFacing = dynamic_cast<const UserFacingError*>(&e);
        const QString description = userFacing ? userFacing->message() : QString::fromUtf8(e.what());
        _errorText = QString::fromUtf8("机械臂模型加载失败: ") + description;
        // Recorded before the rebuild below, which would otherwise schedule the same failing load
        // again and again.
        _failedArmLoadKey = key + QLatin1Char('#') + QString::number(_generation);
    }
    ++_armLoadsFinished;
    requestRender();
    rebuild();
    emit armModelSettled();
}

Node* PointCloudSceneViewState::jointNode(int joint) const
{
    // A model may lack a node for a joint; the null result makes the pose step skip that joint.
    auto it = _jointNodes.find(joint);
    return it == _jointNodes.end() ? nullptr : it->second;
}

void PointCloudSceneViewState::applyArmModelPose()
{
    if (!_armModel || !_scope) {
        return;
    }
    const JointStates& states = _scope->read(jointStatesProvider);
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        Node* node = jointNode(it.key());
        const std::optional<ArmJointAxis> turn = armJointAxis(it.key());
        // Joints without a node or a known axis are skipped, and so is a value of NaN or infinity,
        // which would spoil the transform. The joint then keeps its last angle.
        if (!node || !turn || !std::isfinite(it.value().position)) {
            continue;
        }
        node->setRotationAxis(turn->axis, turn->sign * it.value().position);
        node->updateMatrixWorld(true);
    }
    // The jaws are set from their rest positions each time, not from the current ones, so travel
    // does not add up over the frames.
    if (_boundSpec) {
        const auto& gripper = _scope->read(gripperStateProvider);
        const double t = gripperJawTravelMetersFromPosition(
            _scope->read(deviceConfigProvider), gripper ? std::optional<double>(gripper->position) : std::nullopt);
        const auto [left, right] = armJawPositions(*_boundSpec, _leftRest, _rightRest, t);
        _leftJaw->position = left;
        _rightJaw->position = right;
        _leftJaw->updateMatrixWorld(true);
        _rightJaw->updateMatrixWorld(true);
    }
}

void PointCloudSceneViewState::disposeArmModel()
{
    if (_armModel) {
        _armModel->removeFromParent();
        _armModel.reset();
    }
    // These refer to nodes of the model just released, so they must be cleared with it; a later
    // frame would otherwise follow dead pointers.
    _jointNodes.clear();
    _leftJaw = _rightJaw = nullptr;
    _leftRest = _rightRest = Eigen::Vector3d::Zero();
    _boundSpec.reset();
    // Clearing the asset and the key lets the next sync see the arm as not loaded.
    _armModelAssetPath.reset();
    _armModelConfigKey.reset();
}

void PointCloudSceneViewState::frameStep()
{
    applyArmModelPose();
}

void PointCloudSceneViewState::requestRender()
{
    if (_viewer) {
        _viewer->requestRender();
    }
}

// --- legend ---

QVariantList PointCloudSceneViewState::legendEntries() const
{
    // The same RGB as the scene style with full alpha. Points drawn with the file's own colours
    // can look different from this entry.
    QVariantList entries{legendEntry(0xFF7DD3FC, QStringLiteral("Base 点云"))};
    if (_showArmModel) {
        entries << legendEntry(kArmLegendColor, QStringLiteral("机械臂模型"));
    }
    // Follows the parameters and not the loaded layers, so an entry is listed while its file is
    // still being read.
    if (_normalizedHighlightedClusterPath()) {
        entries << legendEntry(0xFFF59E0B, QStringLiteral("选中聚类"));
    }
    if (_normalizedFittedModelPath()) {
        entries << legendEntry(0xFF34D399, QStringLiteral("工件模型"));
    }
    for (const SceneFrameOverlay& overlay : effectiveOverlayFrames()) {
        // The same test as in drawing, so a frame that is skipped there gets no legend entry.
        if (isValidPoseMatrix(overlay.matrix)) {
            entries << legendEntry(overlay.color, overlay.label);
        }
    }
    return entries;
}
