#include "arm_3d_view.h"

#include "communication/arm_commands.h"
#include "providers/device_config_provider.h"
#include "providers/hand_eye_provider.h"
#include "providers/highlight_provider.h"
#include "providers/robot_provider.h"
#include "providers/trajectory_provider.h"
#include "providers/vr_provider.h"
#include "utils/calibration_camera_frame_transform.h"
#include "utils/guarded_zone.h"

#include "scene3d/gltf_loader.h"
#include "scene3d/objects.h"

#include <QCoroTimer>
#include <QDebug>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace scene3d;

namespace {

constexpr unsigned kBackground = 0x020617;
constexpr double kMinSide = 50;

void log3d(const QString& message, const QString& error)
{
    qDebug().noquote() << "[Arm3DView] " + message + error;
}

// Three cylinders along X, Y, Z drawn over the model.
void addThickAxes(Node& group, double length, double radius)
{
    const struct {
        Eigen::Vector3d axis;
        unsigned colour;
    } axes[] = {{{length, 0, 0}, 0x8B0000}, {{0, length, 0}, 0x00FF00}, {{0, 0, length}, 0x00008B}};
    for (const auto& a : axes) {
        auto material = std::make_shared<BasicMaterial>(a.colour);
        material->depthTest = false;
        auto cylinder = makeMesh(cylinderGeometry(radius, radius, length, 12), material);
        cylinder->position = a.axis / 2;
        if (a.axis.x() != 0) {
            cylinder->setRotation({0, 0, M_PI / 2});
        } else if (a.axis.z() != 0) {
            cylinder->setRotation({M_PI / 2, 0, 0});
        }
        group.add(cylinder);
    }
}

}  // namespace

std::optional<int> armJointNumberFromNodeName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^joint(\\d)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(name);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int n = m.captured(1).toInt();
    return n >= 1 && n <= 6 ? std::optional<int>(n) : std::nullopt;
}

namespace {

// The Euler angle each joint turns (0 X, 1 Y, 2 Z) and its sign.
constexpr std::pair<int, double> kJointAxes[7] = {{0, 0}, {1, 1}, {2, 1}, {2, -1}, {1, 1}, {2, 1}, {0, 1}};

Eigen::Quaterniond displayOrientation(double qw, double qx, double qy, double qz)
{
    return Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX())) *
           Eigen::Quaterniond(qw, qx, qy, qz).normalized();
}

}  // namespace

Arm3DViewState::Arm3DViewState(QObject* parent) : QObject(parent), _scope(ProviderScope::current()) {}

Arm3DViewState::Arm3DViewState(Options options, ProviderScope& scope, QObject* parent, Arm3DViewTimings timings)
    : QObject(parent),
      _showGizmo(options.showGizmo),
      _showTrajectory(options.showTrajectory),
      _showVrTarget(options.showVrTarget),
      _timings(timings),
      _scope(&scope)
{
    start();
}

Arm3DViewState::~Arm3DViewState()
{
    _subscriptions.clear();
    for (auto& [joint, halo] : _halos) {
        halo->removeFromParent();
    }
    _halos.clear();
    for (auto* group : {&_vrMarker, &_baseAxes, &_cameraFrameGroup}) {
        if (*group) {
            (*group)->removeFromParent();
        }
    }
    ++_loadToken;  // a set-up still loading finds itself stale
    disposeGizmo();
    clearTrajectoryLine();
    delete _viewer.data();
}

void Arm3DViewState::componentComplete()
{
    start();
}

void Arm3DViewState::start()
{
    if (_started || !_scope) {
        return;
    }
    _started = true;
    _options = Options{_showGizmo, _showTrajectory, _showVrTarget};
    ProviderScope& scope = *_scope;
    _assetPath = resolveArmModelAssetPath(scope.read(deviceConfigProvider));
    // The rarely changing cells may change what is drawn (camera frame, jaws, halo): one frame.
    auto rebuildOnChange = [this] {
        guarded_zone::run([this] {
            rebuild();
            requestRender();
        });
    };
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
        if (jointsMovedSinceLastFrame()) {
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
        for (const char* side : {"left", "right"}) {
            _subscriptions.push_back(scope.listen(vrLastSentPoseProvider(QString::fromLatin1(side)), this, renderOnChange));
        }
    }
    // A page that replaces the options gets the camera fitted to the surface again.
    connect(this, &Arm3DViewState::optionsChanged, this, [this] {
        updateCameraAspectIfNeeded();
        requestRender();
    });
    if (_options.showGizmo) {
        _subscriptions.push_back(scope.listen(endEffectorPoseProvider, this, [this] {
            guarded_zone::run([this] { placeGizmoTargetFromPose(); });
        }));
    }
    if (_options.showTrajectory) {
        _subscriptions.push_back(scope.listen(selectedTrajectoryProvider, this, [this] {
            guarded_zone::run([this] { onSelectedTrajectory(); });
        }));
        onSelectedTrajectory();
    }
    updateGripperVisual();
    rebuild();
}

QString Arm3DViewState::phase() const
{
    if (!_layoutSize || _layoutSize->width() <= kMinSide || _layoutSize->height() <= kMinSide) {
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
    const QString path = resolveArmModelAssetPath(_scope->read(deviceConfigProvider));
    if (path != _assetPath) {
        if (!_viewer) {
            _assetPath = path;
        } else {
            scheduleModelAssetReload(path);
        }
    }
    const std::optional<int> highlighted = _scope->read(currentHighlightedJointProvider);
    if (!_highlightKnown || highlighted != _highlightedJoint) {
        if (_highlightedJoint) {
            if (auto h = _halos.find(*_highlightedJoint); h != _halos.end()) {
                h->second->visible = false;
            }
        }
        if (highlighted) {
            if (auto h = _halos.find(*highlighted); h != _halos.end()) {
                h->second->visible = true;
            }
        }
        _highlightedJoint = highlighted;
        _highlightKnown = true;
        requestRender();
    }
    layout();
    emit cameraFrameButtonChanged();
    emit viewChanged();
}

void Arm3DViewState::setLayoutSize(qreal width, qreal height)
{
    _layoutSize = QSizeF(width, height);
    guarded_zone::run([this] { rebuild(); });
}

void Arm3DViewState::layout()
{
    if (!_layoutSize || _layoutSize->width() <= kMinSide || _layoutSize->height() <= kMinSide) {
        return;
    }
    if (!_viewer) {
        createViewer(QSize(int(std::lround(_layoutSize->width())), int(std::lround(_layoutSize->height()))));
    }
    if (!_setupError && _viewerReadyForRender()) {
        // The layout size itself, not rounded: the 1-pixel hysteresis compares what the layout gave.
        scheduleRendererResize(*_layoutSize);
    }
}

void Arm3DViewState::createViewer(QSize size)
{
    _setupError.reset();
    _setupDone = false;
    _pendingSize.reset();
    _appliedSize.reset();
    _resizeScheduled = false;
    _viewer = new Viewer(size, 0, this);
    _viewer->background = colorFromHex(kBackground);
    PerspectiveCamera& camera = _viewer->camera();
    camera.fov = 75;
    camera.aspect = 1.0;
    camera.near = 0.1;
    camera.far = 1000;
    camera.position = Eigen::Vector3d(-0.4, 1.2, -0.4);
    camera.lookAt(Eigen::Vector3d(0.4, 1.5, -0.4));
    camera.updateProjectionMatrix();
    const quint64 token = ++_loadToken;
    guarded_zone::spawn(setupScene(token, size));
}

QCoro::Task<void> Arm3DViewState::setupScene(quint64 token, QSize creationSize)
{
    QPointer<Arm3DViewState> self(this);
    QPointer<Viewer> viewer = _viewer;
    // The model loads after this step returns, so rebuilds and frames can run meanwhile.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || self->_loadToken != token || !viewer || self->_viewer != viewer) {
        co_return;  // disposed or replaced by a newer load
    }
    try {
        if (!viewer->error().isEmpty()) {
            throw std::runtime_error(viewer->error().toStdString());
        }
        buildScene(_assetPath);
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        // fromUtf8: GCC 12 mis-compiles QStringLiteral inside coroutines.
        log3d(QString::fromUtf8("setupScene failed: "), message);
        _setupError = message.isEmpty() ? QString::fromUtf8("未知错误") : message;
        resetModelBindings();
        emit viewChanged();
        emit setupFinished();
        co_return;
    }
    onSetupComplete(creationSize);
}

void Arm3DViewState::buildScene(const QString& path)
{
    const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(_scope->read(deviceConfigProvider));
    const GlbLoadResult loaded = GltfLoader::load(path);
    if (!loaded.root) {
        throw std::runtime_error((QStringLiteral("模型加载失败: ") + path).toStdString());
    }
    Node& scene = _viewer->scene();
    _modelRoot = loaded.root;
    _modelRoot->scale = Eigen::Vector3d::Ones();
    _modelRoot->position = Eigen::Vector3d::Zero();

    _baseAxes = makeGroup(QStringLiteral("base_axes"));
    addThickAxes(*_baseAxes, 0.1, 0.004);
    _modelRoot->add(_baseAxes);
    scene.add(_modelRoot);
    frameCameraToModel();

    _joints.clear();
    _modelRoot->traverse([this](Node& n) {
        if (auto joint = armJointNumberFromNodeName(n.name)) {
            _joints[*joint] = &n;
        }
    });

    // The last match in pre-order outside already matched subtrees wins.
    _endLink = nullptr;
    std::function<void(Node&)> searchEnd = [&](Node& n) {
        const QString lower = n.name.toLower();
        if (lower.contains(QLatin1String("joint6")) || lower.contains(QLatin1String("link6")) ||
            lower.contains(QLatin1String("j6"))) {
            _endLink = &n;
            return;
        }
        for (const auto& child : n.children()) {
            searchEnd(*child);
        }
    };
    searchEnd(*_modelRoot);

    if (spec && spec->assetPath == path) {
        bindGripperNodes(*spec);
        updateGripperVisual();
    }

    for (const auto& [joint, node] : _joints) {
        if (node->kind() != Node::Kind::mesh) {
            continue;  // only a mesh joint can be highlighted
        }
        auto* drawable = static_cast<Drawable*>(node);
        if (!drawable->geometry) {
            continue;
        }
        auto material = std::make_shared<BasicMaterial>(0xFFFF00);
        material->side = Side::back;
        material->transparent = true;
        material->opacity = 0.5f;
        material->depthWrite = false;
        auto halo = makeMesh(drawable->geometry, material);
        halo->name = QStringLiteral("halo");
        halo->scale = Eigen::Vector3d::Constant(1.05);
        halo->visible = false;
        node->add(halo);
        _halos[joint] = halo;
    }

    if (_options.showVrTarget) {
        _vrMarker = makeGroup(QStringLiteral("vr_marker"));
        _vrMarker->visible = false;
        addThickAxes(*_vrMarker, 0.05, 0.005);
        auto material = std::make_shared<BasicMaterial>(0xFFFFFF);
        material->transparent = true;
        material->opacity = 0.4f;
        _vrMarker->add(makeMesh(sphereGeometry(0.03, 5, 5), material));
        scene.add(_vrMarker);
    }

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
    controls->target = _modelRoot->worldBoundingBox().center();
    _viewer->setControls(std::move(controls));

    if (_options.showGizmo) {
        setupGizmo();
    }
    _viewer->addFrameCallback([this] { frameStep(); });
}

void Arm3DViewState::onSetupComplete(QSize creationSize)
{
    _setupDone = true;
    scheduleRendererResize(creationSize, true);
    rebuild();
    updateCameraAspectIfNeeded();
    requestRender();
    emit setupFinished();
}

void Arm3DViewState::frameCameraToModel()
{
    PerspectiveCamera& camera = _viewer->camera();
    const Box3 box = _modelRoot->worldBoundingBox();
    if (box.isEmpty()) {
        return;
    }
    const Eigen::Vector3d c = box.center();
    const double m = box.size().maxCoeff();
    const double d = m <= 1e-6 ? 1.0 : m / (2 * std::tan(camera.fov * M_PI / 360)) * 1.35;
    camera.near = std::max(d / 100, 0.01);
    camera.far = std::max(20 * d, 100.0);
    camera.position = c + Eigen::Vector3d(-0.9 * d, 0.75 * d, -0.9 * d);
    camera.lookAt(c);
    camera.updateProjectionMatrix();
}

void Arm3DViewState::frameStep()
{
    if (!_scope) {
        return;
    }
    const JointStates& joints = _scope->read(jointStatesProvider);
    for (auto it = joints.cbegin(); it != joints.cend(); ++it) {
        const auto node = _joints.find(it.key());
        if (node == _joints.end() || it.key() < 1 || it.key() > 6) {
            continue;
        }
        const auto [axis, sign] = kJointAxes[it.key()];
        const double p = it.value().position;
        if (!std::isfinite(p)) {
            continue;
        }
        node->second->setRotationAxis(axis, sign * p);
        node->second->updateMatrixWorld(true);
        _drawnJointPositions[it.key()] = p;
    }
    updateVrMarker();
    updateCalibrationCameraFrame();
    updateGripperVisual();
}

bool Arm3DViewState::jointsMovedSinceLastFrame() const
{
    if (!_scope) {
        return false;
    }
    const JointStates& joints = _scope->read(jointStatesProvider);
    for (auto it = joints.cbegin(); it != joints.cend(); ++it) {
        if (!_joints.contains(it.key()) || !std::isfinite(it.value().position)) {
            continue;  // the frame step would not move it either
        }
        const auto drawn = _drawnJointPositions.find(it.key());
        if (drawn == _drawnJointPositions.end() || drawn->second != it.value().position) {
            return true;
        }
    }
    return false;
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
    if (!x || !qw) {
        _vrMarker->visible = false;
        return;
    }
    auto v = [&pose](const char* key) { return vrPoseValue(*pose, QString::fromLatin1(key)).value_or(0.0); };
    const Eigen::Vector3d position(*x, v("z"), -v("y"));
    const Eigen::Quaterniond q = displayOrientation(*qw, v("qx"), v("qy"), v("qz"));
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
    _cameraFrameGroup->visible = false;
    if (!_scope->read(showCalibrationCameraFrameProvider)) {
        return;
    }
    const HandEyeResultState& state = _scope->read(activeHandEyeResultProvider);
    const auto& pose = _scope->read(endEffectorPoseProvider);
    if (!state.result || !state.result->gripperToCameraMatrix || !pose) {
        return;
    }
    const auto transform = computeCalibrationCameraFrameTransform(*pose, state.result->matrixRows());
    if (!transform) {
        return;
    }
    const auto& p = transform->pose;
    _cameraFrameGroup->position = Eigen::Vector3d(p.x, p.y, p.z);
    _cameraFrameGroup->setQuaternion(Eigen::Quaterniond(p.qw, p.qx, p.qy, p.qz));
    _cameraFrameGroup->visible = true;
}

void Arm3DViewState::bindGripperNodes(const GripperVisualSpec& spec)
{
    _leftJaw = _rightJaw = nullptr;
    _boundSpec.reset();
    _modelRoot->traverse([&](Node& n) {
        if (n.name == spec.leftJawNodeName) {
            _leftJaw = &n;
        } else if (n.name == spec.rightJawNodeName) {
            _rightJaw = &n;
        }
    });
    if (_leftJaw) {
        _leftRest = _leftJaw->position;
    }
    if (_rightJaw) {
        _rightRest = _rightJaw->position;
    }
    if (_leftJaw && _rightJaw) {
        _boundSpec = spec;
    }
}

void Arm3DViewState::updateGripperVisual()
{
    if (!_boundSpec || !_scope) {
        return;
    }
    const auto& gripper = _scope->read(gripperStateProvider);
    const std::optional<double> position = gripper ? std::optional<double>(gripper->position) : std::nullopt;
    const double t = gripperOpenFractionFromPosition(_scope->read(deviceConfigProvider), position) * _boundSpec->maxJawTravel;
    const auto& l = _boundSpec->leftJawAxis;
    const auto& r = _boundSpec->rightJawAxis;
    const Eigen::Vector3d left = _leftRest + Eigen::Vector3d(l.x, l.y, l.z) * t;
    const Eigen::Vector3d right = _rightRest + Eigen::Vector3d(r.x, r.y, r.z) * t;
    if (left == _leftJaw->position && right == _rightJaw->position) {
        return;  // runs on every frame: asking for another one here would never let the view idle
    }
    _leftJaw->position = left;
    _rightJaw->position = right;
    _leftJaw->updateMatrixWorld(true);
    _rightJaw->updateMatrixWorld(true);
    requestRender();
}

bool Arm3DViewState::cameraFrameLoading() const
{
    return _scope && _scope->contains(activeHandEyeResultProvider.id) && _scope->read(activeHandEyeResultProvider).loading;
}

bool Arm3DViewState::cameraFrameAvailable() const
{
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
    if (!_scope || !cameraFrameAvailable()) {
        return;
    }
    _scope->set(showCalibrationCameraFrameProvider, !_scope->read(showCalibrationCameraFrameProvider));
}

void Arm3DViewState::scheduleModelAssetReload(const QString& path)
{
    if (_pendingReloadPath == path) {
        return;
    }
    _pendingReloadPath = path;
    QTimer::singleShot(0, this, [this, path] {
        if (_pendingReloadPath != path) {
            return;  // a later switch took over
        }
        _pendingReloadPath.reset();
        guarded_zone::run([this, path] { reloadModelAsset(path); });
    });
}

void Arm3DViewState::reloadModelAsset(const QString& path)
{
    if (path == _assetPath && !_viewer) {
        return;
    }
    _assetPath = path;
    _setupError.reset();
    disposeViewerForReload();
    ++_reloads;
    ++_renderKey;
    rebuild();
}

void Arm3DViewState::disposeViewerForReload()
{
    ++_loadToken;
    disposeGizmo();
    clearTrajectoryLine();
    delete _viewer.data();
    _viewer = nullptr;
    _setupDone = false;
    resetModelBindings();
}

void Arm3DViewState::resetModelBindings()
{
    disposeGizmo();
    clearTrajectoryLine();
    _modelRoot.reset();
    _endLink = nullptr;
    _leftJaw = _rightJaw = nullptr;
    _leftRest = _rightRest = Eigen::Vector3d::Zero();
    _boundSpec.reset();
    _joints.clear();
    _drawnJointPositions.clear();
    _halos.clear();
    _highlightKnown = false;
    _highlightedJoint.reset();
    _vrMarker.reset();
    _baseAxes.reset();
    _cameraFrameGroup.reset();
}

bool Arm3DViewState::_viewerReadyForRender() const
{
    return _viewer && _viewer->renderer() && _setupDone && _viewer->mounted();
}

void Arm3DViewState::scheduleRendererResize(QSizeF size, bool force)
{
    if (!_viewerReadyForRender()) {
        return;
    }
    if (!force && _appliedSize && std::abs(size.width() - _appliedSize->width()) < 1 &&
        std::abs(size.height() - _appliedSize->height()) < 1) {
        return;
    }
    _pendingSize = size;
    if (_resizeScheduled) {
        return;
    }
    _resizeScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _resizeScheduled = false;
        try {
            applyPendingResize();
        } catch (const std::exception& e) {
            log3d(QStringLiteral("renderer resize failed: "), QString::fromUtf8(e.what()));
        }
    });
}

void Arm3DViewState::applyPendingResize()
{
    if (!_viewerReadyForRender() || !_pendingSize) {
        return;
    }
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
    _appliedSize = requested;
    requestRender();
}

void Arm3DViewState::updateCameraAspectIfNeeded()
{
    if (!_viewer || !_layoutSize) {
        return;
    }
    const double w = _layoutSize->width(), h = _layoutSize->height();
    if (w > kMinSide && h > kMinSide && w / h >= 0.3 && w / h <= 5) {
        _viewer->camera().aspect = w / h;
        _viewer->camera().updateProjectionMatrix();
    }
}

void Arm3DViewState::windowMetricsChanged()
{
    ++_renderKey;
    rebuild();
    QTimer::singleShot(_timings.metricsSettleMs, this, [this] { forceUpdateRenderer(); });
}

void Arm3DViewState::forceUpdateRenderer()
{
    if (!_viewerReadyForRender() || !_layoutSize || _layoutSize->width() <= kMinSide || _layoutSize->height() <= kMinSide) {
        return;
    }
    const int w = int(std::lround(_layoutSize->width())), h = int(std::lround(_layoutSize->height()));
    try {
        _viewer->camera().aspect = double(w) / h;
        _viewer->camera().updateProjectionMatrix();
        _viewer->renderer()->setSize(w, h);
        _viewer->renderer()->setViewport(0, 0, w, h);
        requestRender();
    } catch (...) {
        // ignored: the next resize step catches up
    }
}

void Arm3DViewState::requestRender()
{
    if (_viewer) {
        _viewer->requestRender();
    }
}

scene3d::Node* Arm3DViewState::jointNode(int joint) const
{
    auto it = _joints.find(joint);
    return it == _joints.end() ? nullptr : it->second;
}

scene3d::Node* Arm3DViewState::halo(int joint) const
{
    auto it = _halos.find(joint);
    return it == _halos.end() ? nullptr : it->second.get();
}

std::optional<Json> gizmoSetTfCommand(const Eigen::Vector3d& boxPosition, const Eigen::Quaterniond& boxOrientation)
{
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX())) * boxOrientation;
    if (!boxPosition.allFinite() || !q.coeffs().allFinite()) {
        return std::nullopt;
    }
    return arm_commands::setTf(boxPosition.x(), -boxPosition.z(), boxPosition.y(), q.w(), q.x(), q.y(), q.z(),
                               {.vel = 10.0, .acc = 30.0, .jerk = 50.0});
}

void Arm3DViewState::setupGizmo()
{
    auto material = std::make_shared<StandardMaterial>(0x22C55E);
    material->emissive = colorFromHex(0x16A34A);
    material->emissiveIntensity = 0.2f;
    _gizmoTarget = makeMesh(boxGeometry(0.02, 0.02, 0.02), material);
    _gizmoTarget->name = QStringLiteral("gizmo_target");
    _viewer->scene().add(_gizmoTarget);

    // A fresh gizmo takes the view's mode and a 10° snap; its space stays at world until the
    // next mode switch, also when a reload brings back the rotate mode.
    _gizmo = std::make_unique<TransformGizmo>(_viewer->cameraPtr());
    _gizmo->attach(_gizmoTarget.get());
    _gizmo->setMode(_gizmoMode);
    _gizmo->setRotationSnap(M_PI / 18);
    _gizmo->setSize(1);
    _viewer->scene().add(_gizmo->root());
    _viewer->setPointerTarget(_gizmo.get());

    QPointer<Viewer> viewer = _viewer;
    _gizmo->onDraggingChanged = [viewer](bool dragging) {
        if (viewer && viewer->controls()) {
            viewer->controls()->enabled = !dragging;  // no orbiting while a handle is dragged
        }
    };
    // Only a drag moves the arm: hovering and mode changes would resend a stale pose.
    _gizmo->onChange = [this](TransformGizmo::Change why) {
        using C = TransformGizmo::Change;
        if (why == C::dragStart || why == C::dragMove || why == C::dragEnd) {
            guarded_zone::run([this] { sendGizmoPose(); });
        }
    };
    _gizmoTargetPlaced = false;
    placeGizmoTargetFromPose();
}

void Arm3DViewState::placeGizmoTargetFromPose()
{
    if (!_gizmoTarget || _gizmoTargetPlaced || !_scope || (_gizmo && _gizmo->dragging())) {
        return;
    }
    const auto& pose = _scope->read(endEffectorPoseProvider);
    if (!pose) {
        return;
    }
    const Eigen::Vector3d position(pose->x, pose->z, -pose->y);
    const Eigen::Quaterniond q = displayOrientation(pose->qw, pose->qx, pose->qy, pose->qz);
    if (!position.allFinite() || !q.coeffs().allFinite()) {
        return;
    }
    _gizmoTarget->position = position;
    _gizmoTarget->setQuaternion(q);
    _gizmoTarget->updateMatrixWorld(true);
    _gizmoTargetPlaced = true;
    if (_gizmo) {
        _gizmo->update();
    }
    requestRender();
}

void Arm3DViewState::applyGizmoMode()
{
    using G = TransformGizmo;
    _gizmo->setMode(_gizmoMode);
    if (_gizmoMode == G::Mode::rotate) {
        _gizmo->setSpace(G::Space::local);  // rings on the box's own axes
        _gizmo->setRotationSnap(M_PI / 18);
    } else {
        _gizmo->setSpace(G::Space::world);
        _gizmo->setRotationSnap(std::nullopt);
    }
    requestRender();
}

void Arm3DViewState::switchMode(const QString& mode)
{
    if (!_options.showGizmo || !_gizmo) {
        return;
    }
    using M = TransformGizmo::Mode;
    _gizmoMode = mode == QLatin1String("translate") ? M::translate : mode == QLatin1String("rotate") ? M::rotate : M::scale;
    applyGizmoMode();
    emit viewChanged();
}

void Arm3DViewState::sendGizmoPose()
{
    if (!_gizmoTarget || !_gizmoTargetPlaced || !_scope) {
        return;  // a box at the scene origin would drive the arm into its base
    }
    const RobotCommunicatorPtr link = _scope->read(communicatorProvider);
    if (!link) {
        return;
    }
    if (auto command = gizmoSetTfCommand(_gizmoTarget->position, _gizmoTarget->quaternion())) {
        link->sendCommand(*command);
    }
}

void Arm3DViewState::disposeGizmo()
{
    if (_viewer) {
        _viewer->setPointerTarget(nullptr);
        if (_viewer->controls()) {
            _viewer->controls()->enabled = true;
        }
    }
    if (_gizmo) {
        _gizmo->onChange = nullptr;
        _gizmo->onDraggingChanged = nullptr;
        _gizmo.reset();
    }
    if (_gizmoTarget) {
        _gizmoTarget->removeFromParent();
        _gizmoTarget.reset();
    }
    _gizmoTargetPlaced = false;
}

void Arm3DViewState::onSelectedTrajectory()
{
    const auto& selection = _scope->read(selectedTrajectoryProvider);
    if (!selection || selection->isEmpty()) {
        clearTrajectoryLine();
        _lastDrawnTrajectory.reset();
        return;
    }
    if (shouldSkipRedraw(*selection)) {
        return;
    }
    const QList<JointFrame> frames = *selection;
    drawTrajectoryFromJoints(frames);
    _lastDrawnTrajectory = frames;
}

bool Arm3DViewState::shouldSkipRedraw(const QList<JointFrame>& frames) const
{
    if (!_lastDrawnTrajectory) {
        return false;
    }
    const QList<JointFrame>& last = *_lastDrawnTrajectory;
    if (frames.constData() == last.constData() && frames.size() == last.size()) {
        return true;  // the very list drawn last
    }
    if (frames.size() != last.size()) {
        return false;
    }
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (frames[i].size() != last[i].size()) {
            return false;
        }
        // Joints 1 to 3 place the tool point enough to tell paths apart.
        for (qsizetype j = 0; j < std::min<qsizetype>(frames[i].size(), 3); ++j) {
            if (!(std::abs(frames[i][j] - last[i][j]) <= 1e-6)) {
                return false;
            }
        }
    }
    return true;
}

void Arm3DViewState::drawTrajectoryFromJoints(const QList<JointFrame>& frames)
{
    ++_trajectoryDraws;
    if (_trajectoryLine) {
        _trajectoryLine->removeFromParent();
        _trajectoryLine.reset();
    }
    if (!_endLink || !_viewer || frames.isEmpty()) {
        return;
    }
    std::map<int, Eigen::Vector3d> saved;
    for (const auto& [joint, node] : _joints) {
        saved[joint] = node->rotation();
    }
    _modelRoot->updateWorldMatrixFromRoot();
    std::vector<Eigen::Vector3d> points;
    points.reserve(size_t(frames.size()));
    for (const JointFrame& frame : frames) {
        const qsizetype count = std::min<qsizetype>(frame.size(), 6);
        if (!std::all_of(frame.begin(), frame.begin() + count, [](double v) { return std::isfinite(v); })) {
            continue;  // a broken frame would poison the whole line
        }
        for (qsizetype j = 0; j < count; ++j) {
            const auto node = _joints.find(int(j + 1));
            if (node == _joints.end()) {
                continue;
            }
            const auto [axis, sign] = kJointAxes[j + 1];
            node->second->setRotationAxis(axis, sign * frame[j]);
            node->second->updateMatrixWorld(true);
        }
        _endLink->updateWorldMatrixFromRoot();
        points.push_back(_endLink->worldPosition() + _endLink->worldQuaternion() * kArmToolPointOffset);
    }
    for (const auto& [joint, euler] : saved) {
        Node* node = _joints[joint];
        node->setRotation(euler);
        node->updateMatrixWorld(true);
    }
    if (points.size() < 2) {
        return;
    }
    std::vector<Eigen::Vector3f> colours;
    const double last = double(points.size() - 1);
    for (size_t i = 0; i < points.size(); ++i) {
        const float t = float(double(i) / last);
        colours.emplace_back(t, 1.0f - t, 0.0f);  // green at the start, red at the end
    }
    auto material = std::make_shared<LineMaterial>();
    material->vertexColors = true;
    material->linewidth = 25;
    material->transparent = true;
    material->opacity = 1;
    _trajectoryLine = makeLine(lineGeometry(points, colours), material);
    _trajectoryLine->name = QStringLiteral("trajectory_line");
    _viewer->scene().add(_trajectoryLine);
    requestRender();
}

void Arm3DViewState::clearTrajectoryLine()
{
    if (!_trajectoryLine) {
        return;
    }
    _trajectoryLine->removeFromParent();
    _trajectoryLine.reset();
    requestRender();
}

void Arm3DViewState::clearTrajectory()
{
    clearTrajectoryLine();
    if (_scope) {
        _scope->set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>());
    }
}
