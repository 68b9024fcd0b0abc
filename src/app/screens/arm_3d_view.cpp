/*
 * Drives the 3D arm view from provider cells. start() subscribes to them, and rebuild() compares
 * asset path, highlight and layout size with what was last recorded and acts on the differences.
 * The first usable size creates the viewer, and a coroutine then loads the model and fills the
 * scene on a later turn of the event loop. From then on frameStep() reads the live values before
 * each frame, while the listeners only decide whether a frame is needed. Replacing the viewer
 * raises a load token, so an older set-up that wakes up late stops by itself.
 */
#include "arm_3d_view.h"

#include "screens/arm_view/display_frame.h"

#include "providers/device_config_provider.h"
#include "providers/hand_eye_provider.h"
#include "providers/highlight_provider.h"
#include "providers/robot_provider.h"
#include "providers/trajectory_provider.h"
#include "providers/vr_provider.h"
#include "utils/calibration_camera_frame_transform.h"
#include "utils/guarded_zone.h"

#include "scene3d/objects.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace scene3d;

namespace {

constexpr unsigned kBackground = 0x020617;
// Both sides must be strictly larger: 50 x 400 still waits for a size, 51 x 400 is used.
constexpr double kMinSide = 50;

void log3d(const QString& message, const QString& error)
{
    qDebug().noquote() << "[Arm3DView] " + message + error;
}

}  // namespace

// Does not start yet, because QML assigns the option properties only after construction.
Arm3DViewState::Arm3DViewState(QObject* parent) : QObject(parent), _scope(ProviderScope::current()) {}

Arm3DViewState::Arm3DViewState(Options options, ProviderScope& scope, QObject* parent, Arm3DViewTimings timings)
    : QObject(parent),
      _showGizmo(options.showGizmo),
      _showTrajectory(options.showTrajectory),
      _showVrTarget(options.showVrTarget),
      _timings(timings),
      _scope(&scope)
{
    // Can start here because the options are already in the members start() reads.
    start();
}

Arm3DViewState::~Arm3DViewState()
{
    // Listeners go first, so no cell change can reach the view while its parts are being released.
    _subscriptions.clear();
    ++_loadToken;  // a set-up still loading finds itself stale
    // The gizmo and the tool path were attached to the viewer, and the path to the arm too, so
    // they are released before either of those.
    _gizmo.reset();
    _toolPath.reset();
    _arm.reset();
    for (auto* group : {&_vrMarker, &_cameraFrameGroup}) {
        if (*group) {
            (*group)->removeFromParent();
        }
    }
    // The viewer goes last, after the nodes have left its scene. A view that never got a usable
    // size has none, and deleting null does nothing.
    delete _viewer.data();
}

void Arm3DViewState::componentComplete()
{
    start();
}

void Arm3DViewState::start()
{
    // A second start would double every subscription. Without a scope nothing is marked as
    // started.
    if (_started || !_scope) {
        return;
    }
    _started = true;
    // The options are copied once: a later property change emits optionsChanged but adds or
    // removes no gizmo, tool path or VR marker.
    _options = Options{_showGizmo, _showTrajectory, _showVrTarget};
    ProviderScope& scope = *_scope;
    // Set before the first rebuild(), which would otherwise see a changed path.
    _assetPath = ArmModel::assetPathFor(scope.read(deviceConfigProvider));
    // The rarely changing cells may change what is drawn (camera frame, jaws, halo): one frame.
    auto rebuildOnChange = [this] {
        guarded_zone::run([this] {
            rebuild();
            requestRender();
        });
    };
    // Asks for no frame of its own, unlike the other rebuilding listeners: updateGripperVisual()
    // requests one when a jaw moved, so repeated equal states leave the view idle.
    _subscriptions.push_back(scope.listen(gripperStateProvider, this, [this] {
        guarded_zone::run([this] {
            updateGripperVisual();
            rebuild();
        });
    }));
    _subscriptions.push_back(scope.listen(deviceConfigProvider, this, rebuildOnChange));
    _subscriptions.push_back(scope.listen(currentHighlightedJointProvider, this, rebuildOnChange));
    _subscriptions.push_back(scope.listen(showCalibrationCameraFrameProvider, this, rebuildOnChange));
    // Watching the result cell is what makes the first shown view fetch it.
    _subscriptions.push_back(scope.listen(activeHandEyeResultProvider, this, rebuildOnChange));
    // Live values are read in the frame step; their changes ask for a frame only when they move
    // something drawn: an idle arm keeps streaming the same state.
    _subscriptions.push_back(scope.listen(jointStatesProvider, this, [this] {
        // States that arrive before the model is loaded are ignored here; the first frame after
        // set-up reads the current one.
        if (_arm && _scope && _arm->wouldMove(armJointValues(_scope->read(jointStatesProvider)))) {
            requestRender();
        }
    }));
    _subscriptions.push_back(scope.listen(endEffectorPoseProvider, this, [this] {
        if (_scope && _scope->read(showCalibrationCameraFrameProvider)) {
            requestRender();  // the camera frame follows the pose
        }
    }));
    if (_options.showVrTarget) {
        auto renderOnChange = [this] { requestRender(); };
        _subscriptions.push_back(scope.listen(vrActiveControllerProvider, this, renderOnChange));
        // Both sides are watched because the active controller can change; updateVrMarker() reads
        // only the active one.
        for (const char* side : {"left", "right"}) {
            _subscriptions.push_back(scope.listen(vrLastSentPoseProvider(QString::fromLatin1(side)), this, renderOnChange));
        }
    }
    // A page that replaces the options gets the camera fitted to the surface again.
    connect(this, &Arm3DViewState::optionsChanged, this, [this] {
        updateCameraAspectIfNeeded();
        requestRender();
    });
    // Created once and kept across model reloads: buildScene() attaches it to each new viewer, and
    // resetModelBindings() detaches it again.
    if (_options.showGizmo) {
        _gizmo = std::make_unique<GizmoController>(scope, this);
    }
    if (_options.showTrajectory) {
        _toolPath = std::make_unique<ToolPathLayer>(scope, this);
    }
    updateGripperVisual();
    rebuild();
}

QString Arm3DViewState::phase() const
{
    // The size is tested first, so a view that failed or was ready reads "waiting" again when its
    // layout shrinks too far.
    if (!usableLayoutSize()) {
        return QStringLiteral("waiting");
    }
    if (_setupError) {
        return QStringLiteral("failed");
    }
    return _setupDone ? QStringLiteral("ready") : QStringLiteral("loading");
}

QString Arm3DViewState::statusText() const
{
    const QString p = phase();
    if (p == QLatin1String("waiting")) {
        return QStringLiteral("等待 3D 视图尺寸就绪...");
    }
    if (p == QLatin1String("loading")) {
        return QStringLiteral("3D 视图加载中...");
    }
    if (p == QLatin1String("failed")) {
        return QStringLiteral("3D 视图初始化失败");
    }
    return {};
}

void Arm3DViewState::rebuild()
{
    if (!_scope) {
        return;
    }
    const QString path = ArmModel::assetPathFor(_scope->read(deviceConfigProvider));
    if (path != _assetPath) {
        // Without a viewer nothing has been loaded, so the new path is simply taken over for the
        // first load. With one, the swap waits for a later turn of the event loop, because this
        // call may come from a cell listener.
        if (!_viewer) {
            _assetPath = path;
        } else {
            scheduleModelAssetReload(path);
        }
    }
    const std::optional<int> highlighted = _scope->read(currentHighlightedJointProvider);
    // The flag tells "never read" from "read, and no joint highlighted", as both leave the
    // optional empty.
    if (!_highlightKnown || highlighted != _highlightedJoint) {
        if (_arm) {
            _arm->highlight(highlighted);
        }
        _highlightedJoint = highlighted;
        _highlightKnown = true;
        requestRender();
    }
    // May create the viewer, so it comes before the signals that make QML read phase and viewer
    // again.
    layout();
    emit cameraFrameButtonChanged();
    emit viewChanged();
}

void Arm3DViewState::setLayoutSize(qreal width, qreal height)
{
    // Stored even when too small: phase() then reports "waiting", while an existing viewer is
    // kept.
    _layoutSize = QSizeF(width, height);
    guarded_zone::run([this] { rebuild(); });
}

bool Arm3DViewState::usableLayoutSize() const
{
    return _layoutSize && _layoutSize->width() > kMinSide && _layoutSize->height() > kMinSide;
}

void Arm3DViewState::layout()
{
    if (!usableLayoutSize()) {
        return;
    }
    // The viewer is created at the first usable size and reused for later ones.
    if (!_viewer) {
        createViewer(QSize(int(std::lround(_layoutSize->width())), int(std::lround(_layoutSize->height()))));
    }
    // After a failure the viewer still exists, so further layouts neither retry the set-up nor
    // resize; a changed asset path is what starts a new load.
    if (!_setupError) {
        scheduleRendererResize();
    }
}

void Arm3DViewState::createViewer(QSize size)
{
    // Everything recorded for an earlier viewer is dropped. An old applied size, for one, would
    // make the new renderer's first resize look unnecessary.
    _setupError.reset();
    _setupDone = false;
    _pendingSize.reset();
    _appliedSize.reset();
    _resizeScheduled = false;
    _viewer = new Viewer(size, 0, this);
    _viewer->background = colorFromHex(kBackground);
    PerspectiveCamera& camera = _viewer->camera();
    // frameCameraToModel() computes its distance from this angle. The position and direction below
    // hold only until the model is framed, or for good if its bounds are empty.
    camera.fov = 75;
    camera.aspect = 1.0;
    camera.near = 0.1;
    camera.far = 1000;
    camera.position = Eigen::Vector3d(-0.4, 1.2, -0.4);
    camera.lookAt(Eigen::Vector3d(0.4, 1.5, -0.4));
    camera.updateProjectionMatrix();
    // Each viewer gets a new number, and the coroutine keeps its own copy to compare after its
    // wait.
    const quint64 token = ++_loadToken;
    guarded_zone::spawn(setupScene(token));
}

QCoro::Task<void> Arm3DViewState::setupScene(quint64 token)
{
    QPointer<Arm3DViewState> self(this);
    QPointer<Viewer> viewer = _viewer;
    // The model loads after this step returns, so rebuilds and frames can run meanwhile.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // self is tested first, because the other checks read members. Both the token and the viewer
    // must still match, or this load would write into a scene that belongs to a newer one.
    if (!self || self->_loadToken != token || !viewer || self->_viewer != viewer) {
        co_return;  // disposed or replaced by a newer load
    }
    try {
        // The viewer reports a failed creation as text, not by throwing; throwing here sends it
        // down the same path as a failed model load.
        if (!viewer->error().isEmpty()) {
            throw std::runtime_error(viewer->error().toStdString());
        }
        buildScene();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        // fromUtf8: GCC 12 mis-compiles QStringLiteral inside coroutines.
        log3d(QString::fromUtf8("setupScene failed: "), message);
        // phase() only asks whether an error is present, so an exception without a message gets a
        // text that can be shown.
        _setupError = message.isEmpty() ? QString::fromUtf8("未知错误") : message;
        // Drops whatever buildScene() had finished before it threw; the viewer itself stays.
        resetModelBindings();
        emit viewChanged();
        emit setupFinished();
        co_return;
    }
    onSetupComplete();
}

void Arm3DViewState::buildScene()
{
    // The order in here matters: the model must be loaded and in the scene before the camera is
    // framed and the tool path attached, and the frame callback is added last, once all it updates
    // exists.
    _arm = ArmModel::load(_assetPath, _scope->read(deviceConfigProvider));
    Node& scene = _viewer->scene();
    scene.add(_arm->root());
    // Must run while the camera still has its wide angle, as the distance is derived from it.
    frameCameraToModel();
    // Puts the jaws in their current position before the first frame is drawn.
    updateGripperVisual();

    if (_options.showVrTarget) {
        _vrMarker = makeGroup(QStringLiteral("vr_marker"));
        // Hidden until a frame finds a usable pose, so no marker shows at the origin.
        _vrMarker->visible = false;
        addThickAxes(*_vrMarker, 0.05, 0.005);
        auto material = std::make_shared<BasicMaterial>(0xFFFFFF);
        material->transparent = true;
        material->opacity = 0.4f;
        _vrMarker->add(makeMesh(sphereGeometry(0.03, 5, 5), material));
        scene.add(_vrMarker);
    }

    // Built whatever the options say; the provider cell decides on each frame whether it is seen.
    _cameraFrameGroup = makeGroup(QStringLiteral("camera_frame"));
    _cameraFrameGroup->visible = false;
    addThickAxes(*_cameraFrameGroup, 0.04, 0.0035);
    scene.add(_cameraFrameGroup);

    scene.add(makeAmbientLight(0xFFFFFF, 1.5f));
    auto key = makeDirectionalLight(0xFFFFFF, 2.0f);
    key->position = Eigen::Vector3d(-10, 15, -10);
    scene.add(key);
    auto fill = makeDirectionalLight(0xFFFFFF, 1.0f);
    fill->position = Eigen::Vector3d(10, 10, 10);
    scene.add(fill);
    scene.add(makeHemisphereLight(0xFFFFFF, 0x444466, 1.2f));

    PerspectiveCamera& camera = _viewer->camera();
    camera.fov = 50;  // framed with 75°, shown with 50°
    camera.updateProjectionMatrix();

    auto controls = std::make_unique<OrbitControls>(_viewer->cameraPtr());
    controls->enableDamping = true;
    controls->dampingFactor = 0.05;
    // Orbiting turns around the middle of the model, not around the world origin.
    controls->target = _arm->root()->worldBoundingBox().center();
    _viewer->setControls(std::move(controls));

    if (_gizmo) {
        _gizmo->attach(*_viewer);
    }
    if (_toolPath) {
        _toolPath->attach(*_viewer, *_arm);
    }
    // The callback belongs to this viewer, so a reload registers it again on the next one.
    _viewer->addFrameCallback([this] { frameStep(); });
}

void Arm3DViewState::onSetupComplete()
{
    // Set before the resize request, which is dropped while set-up is not done.
    _setupDone = true;
    scheduleRendererResize(true);
    // Catches up with what changed during loading, and its signal is what moves phase to "ready"
    // in QML.
    rebuild();
    // The resize above waits for the event loop; setting the aspect now keeps an earlier frame
    // from being drawn with the initial 1.0.
    updateCameraAspectIfNeeded();
    requestRender();
    emit setupFinished();
}

void Arm3DViewState::frameCameraToModel()
{
    PerspectiveCamera& camera = _viewer->camera();
    const Box3& box = _arm->loadedBounds();
    // With nothing to measure, the camera stays where createViewer() put it.
    if (box.isEmpty()) {
        return;
    }
    const Eigen::Vector3d c = box.center();
    const double m = box.size().maxCoeff();
    // fov is in degrees, so fov * pi / 360 is half the angle in radians, and 1.35 adds a margin.
    // For a largest side m = 1 and fov 75, d = 1 / (2 * 0.767) * 1.35, about 0.88. A model of
    // almost no size gets 1.0, as a distance near zero would put the camera inside it.
    const double d = m <= 1e-6 ? 1.0 : m / (2 * std::tan(camera.fov * M_PI / 360)) * 1.35;
    // The clip range grows with the model but has limits. With d = 0.88, near is 0.01, not 0.0088,
    // and far is 100, not 17.6; with d = 8.8 they become 0.088 and 176.
    camera.near = std::max(d / 100, 0.01);
    camera.far = std::max(20 * d, 100.0);
    // The offset is about 1.48 * d long. For m = 1 that is 1.3 away, where the later 50 degree
    // angle spans about 1.21, so the model still fits but fills more of the view.
    camera.position = c + Eigen::Vector3d(-0.9 * d, 0.75 * d, -0.9 * d);
    camera.lookAt(c);
    camera.updateProjectionMatrix();
}

void Arm3DViewState::frameStep()
{
    if (!_scope) {
        return;
    }
    if (_arm) {
        // Reading the joints here means several state changes between two frames cost one pose,
        // with the newest values.
        _arm->pose(armJointValues(_scope->read(jointStatesProvider)));
    }
    updateVrMarker();
    updateCalibrationCameraFrame();
    updateGripperVisual();
}

void Arm3DViewState::updateVrMarker()
{
    if (!_options.showVrTarget || !_vrMarker) {
        return;
    }
    const QString side = _scope->read(vrActiveControllerProvider);
    const auto& pose = _scope->read(vrLastSentPoseProvider(side));
    const auto x = pose ? vrPoseValue(*pose, QStringLiteral("x")) : std::nullopt;
    const auto qw = pose ? vrPoseValue(*pose, QStringLiteral("qw")) : std::nullopt;
    // x and qw stand for a usable position and rotation; without either the marker is hidden.
    // Other missing components count as 0, so a pose with only x = 0.3 and qw = 1 is drawn from
    // (0.3, 0, 0) without rotation.
    if (!x || !qw) {
        _vrMarker->visible = false;
        return;
    }
    // Dereferences the pose, so it may be called only after the check above has passed.
    auto v = [&pose](const char* key) { return vrPoseValue(*pose, QString::fromLatin1(key)).value_or(0.0); };
    const Eigen::Vector3d position = displayPosition(*x, v("y"), v("z"));
    const Eigen::Quaterniond q = displayOrientation(*qw, v("qx"), v("qy"), v("qz"));
    // A NaN or infinite value hides the marker and never reaches the node's transform.
    if (!position.allFinite() || !q.coeffs().allFinite()) {
        _vrMarker->visible = false;
        return;
    }
    _vrMarker->position = position;
    _vrMarker->setQuaternion(q);
    _vrMarker->visible = true;
}

void Arm3DViewState::updateCalibrationCameraFrame()
{
    if (!_cameraFrameGroup) {
        return;
    }
    // Hidden first, so each early return below leaves no frame standing at an outdated place.
    _cameraFrameGroup->visible = false;
    if (!_scope->read(showCalibrationCameraFrameProvider)) {
        return;
    }
    const HandEyeResultState& state = _scope->read(activeHandEyeResultProvider);
    const auto& pose = _scope->read(endEffectorPoseProvider);
    // A result can exist without a matrix, and the camera's place also needs the current end
    // effector pose, since the matrix is relative to the gripper.
    if (!state.result || !state.result->gripperToCameraMatrix || !pose) {
        return;
    }
    const auto transform = computeCalibrationCameraFrameTransform(*pose, state.result->matrixRows());
    if (!transform) {
        return;
    }
    const auto& p = transform->pose;
    _cameraFrameGroup->position = Eigen::Vector3d(p.x, p.y, p.z);
    // Eigen's constructor takes w first.
    _cameraFrameGroup->setQuaternion(Eigen::Quaterniond(p.qw, p.qx, p.qy, p.qz));
    _cameraFrameGroup->visible = true;
}

void Arm3DViewState::updateGripperVisual()
{
    if (!_arm || !_arm->hasJaws() || !_scope) {
        return;
    }
    const auto& gripper = _scope->read(gripperStateProvider);
    const std::optional<double> position = gripper ? std::optional<double>(gripper->position) : std::nullopt;
    // Runs on every frame: only a jaw that moved may ask for another one, or the view never idles.
    if (_arm->moveJaws(_scope->read(deviceConfigProvider), position)) {
        requestRender();
    }
}

bool Arm3DViewState::cameraFrameLoading() const
{
    // The cell is looked up before it is read, so asking about the button does not itself bring
    // the cell into being.
    return _scope && _scope->contains(activeHandEyeResultProvider.id) && _scope->read(activeHandEyeResultProvider).loading;
}

bool Arm3DViewState::cameraFrameAvailable() const
{
    // While a fetch runs, a result from before does not count as available.
    if (!_scope || cameraFrameLoading()) {
        return false;
    }
    const auto& result = _scope->read(activeHandEyeResultProvider).result;
    return result && result->gripperToCameraMatrix;
}

bool Arm3DViewState::cameraFrameShown() const
{
    return _scope && _scope->read(showCalibrationCameraFrameProvider);
}

QString Arm3DViewState::cameraFrameTooltip() const
{
    // Loading is tested first, because availability is false then too and would give the text for
    // a missing result.
    if (cameraFrameLoading()) {
        return QStringLiteral("正在读取已应用标定结果");
    }
    if (cameraFrameAvailable()) {
        return cameraFrameShown() ? QStringLiteral("隐藏标定相机坐标系") : QStringLiteral("显示标定相机坐标系");
    }
    return QStringLiteral("当前没有已应用标定结果，请先在手眼标定页点击“应用结果”");
}

void Arm3DViewState::toggleCameraFrame()
{
    // Without a result the switch stays as it is, even when on; updateCalibrationCameraFrame()
    // hides the axes by itself in that case.
    if (!_scope || !cameraFrameAvailable()) {
        return;
    }
    // Setting the cell is enough: its listener rebuilds, updates the button and asks for a frame.
    _scope->set(showCalibrationCameraFrameProvider, !_scope->read(showCalibrationCameraFrameProvider));
}

void Arm3DViewState::scheduleModelAssetReload(const QString& path)
{
    if (_pendingReloadPath == path) {
        return;
    }
    _pendingReloadPath = path;
    QTimer::singleShot(0, this, [this, path] {
        // If the path goes from B to C before the timers fire, the timer for B finds C pending and
        // stops, and the one for C reloads.
        if (_pendingReloadPath != path) {
            return;  // a later switch took over
        }
        // Cleared before the reload, because the rebuild() inside it may have to schedule another
        // one.
        _pendingReloadPath.reset();
        guarded_zone::run([this, path] { reloadModelAsset(path); });
    });
}

void Arm3DViewState::reloadModelAsset(const QString& path)
{
    // With a viewer present, even an unchanged path is loaded again.
    if (path == _assetPath && !_viewer) {
        return;
    }
    // Recorded before rebuild(), which would otherwise see a difference and schedule this reload
    // again.
    _assetPath = path;
    _setupError.reset();
    disposeViewerForReload();
    ++_reloads;
    ++_renderKey;
    // Creates the new viewer at once if the layout size is usable; otherwise a later
    // setLayoutSize() does.
    rebuild();
}

void Arm3DViewState::disposeViewerForReload()
{
    // Raised here as well as in createViewer(), since a new viewer may not follow until a usable
    // size arrives.
    ++_loadToken;
    // The gizmo and the tool path must let go of the scene before the viewer is deleted.
    resetModelBindings();
    delete _viewer.data();
    _viewer = nullptr;
    _setupDone = false;
}

void Arm3DViewState::resetModelBindings()
{
    if (_gizmo) {
        _gizmo->detach();
    }
    if (_toolPath) {
        _toolPath->detach();  // the record of the last drawn selection stays
    }
    // Only after the tool path is detached, which was attached to this arm.
    _arm.reset();
    _highlightKnown = false;
    _highlightedJoint.reset();
    _vrMarker.reset();
    _cameraFrameGroup.reset();
}

bool Arm3DViewState::_viewerReadyForRender() const
{
    return _viewer && _viewer->renderer() && _setupDone && _viewer->mounted();
}

// Every size reaches the camera and the renderer here: the layout's, after the current frame,
// coalesced, and unless forced only when it moved by a whole logical pixel.
void Arm3DViewState::scheduleRendererResize(bool force)
{
    // A request that comes too early is dropped, not queued; onSetupComplete() asks again.
    if (!_viewerReadyForRender() || !usableLayoutSize()) {
        return;
    }
    // The layout size itself, not rounded: the 1-pixel hysteresis compares what the layout gave.
    const QSizeF size = *_layoutSize;
    // Compared with the size last applied, not the last one asked for, so small steps add up: from
    // 800, a width of 800.6 is skipped, and 801.0 passes.
    if (!force && _appliedSize && std::abs(size.width() - _appliedSize->width()) < 1 &&
        std::abs(size.height() - _appliedSize->height()) < 1) {
        return;
    }
    // Overwritten even when a timer is already waiting, so a run of accepted sizes leads to one
    // resize with the newest.
    _pendingSize = size;
    if (_resizeScheduled) {
        return;
    }
    _resizeScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a resize that throws does not block later ones.
        _resizeScheduled = false;
        // Qt's event loop does not support exceptions leaving a timer callback, so they end here
        // as a log line.
        try {
            applyPendingResize();
        } catch (const std::exception& e) {
            log3d(QStringLiteral("renderer resize failed: "), QString::fromUtf8(e.what()));
        }
    });
}

void Arm3DViewState::applyPendingResize()
{
    // Checked again, because the viewer can be replaced between the request and the timer.
    if (!_viewerReadyForRender() || !_pendingSize) {
        return;
    }
    // Takes the size and empties the field in one step, so the same request is not applied twice.
    const QSizeF requested = *std::exchange(_pendingSize, std::nullopt);
    const QSize size(int(std::lround(requested.width())), int(std::lround(requested.height())));
    PerspectiveCamera& camera = _viewer->camera();
    const double aspect = double(size.width()) / std::max(1, size.height());
    if (camera.aspect != aspect) {
        camera.aspect = aspect;
        camera.updateProjectionMatrix();
    }
    _viewer->renderer()->setSize(size.width(), size.height());
    _viewer->renderer()->setViewport(0, 0, size.width(), size.height());
    // Keeps the unrounded size for the next comparison: 800.4 is drawn at 800 pixels, and 801.3 is
    // then 0.9 away and skipped.
    _appliedSize = requested;
    requestRender();
}

// The camera alone, fitted to the layout: a view not shown yet runs no resize step, and a page
// that replaces the options gets the aspect back at once.
void Arm3DViewState::updateCameraAspectIfNeeded()
{
    if (!_viewer || !_layoutSize) {
        return;
    }
    const double w = _layoutSize->width(), h = _layoutSize->height();
    // A very narrow or flat layout leaves the aspect as it was: 1000 x 100 gives 10, above the
    // limit of 5. applyPendingResize() has no such limit.
    if (w > kMinSide && h > kMinSide && w / h >= 0.3 && w / h <= 5) {
        _viewer->camera().aspect = w / h;
        _viewer->camera().updateProjectionMatrix();
    }
}

void Arm3DViewState::windowMetricsChanged()
{
    // Raised before rebuild(), whose viewChanged tells QML about the new key.
    ++_renderKey;
    rebuild();
    // Once the window has settled the renderer takes the layout size even within the hysteresis.
    QTimer::singleShot(_timings.metricsSettleMs, this, [this] { scheduleRendererResize(true); });
}

void Arm3DViewState::requestRender()
{
    if (_viewer) {
        _viewer->requestRender();
    }
}

void Arm3DViewState::switchMode(const QString& mode)
{
    // Announced only when the controller reports a switch; without a gizmo the call does nothing.
    if (_gizmo && _gizmo->switchMode(mode)) {
        emit viewChanged();
    }
}

void Arm3DViewState::clearTrajectory()
{
    if (_toolPath) {
        // Takes the drawn line away directly, without waiting for the cell change below.
        _toolPath->removeLine();
    }
    if (_scope) {
        // The selection is cleared even if this view draws no tool path, since the cell lives in
        // the scope and not in the view.
        _scope->set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>());
    }
}
