/*
 * Puts a draggable box at the end effector's pose and turns drag steps into arm commands. The pose
 * listener and attach() both call placeTargetFromPose(), which places the box once per attach;
 * from then on arriving poses leave it to the user. sendPose() sends nothing until the box has
 * been placed. detach() resets this, while _mode lives on for the next gizmo.
 */
#include "screens/arm_view/gizmo_controller.h"

#include "screens/arm_view/display_frame.h"

#include "communication/arm_commands.h"
#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

#include "scene3d/objects.h"

using namespace scene3d;

std::optional<Json> gizmoSetTfCommand(const Eigen::Vector3d& boxPosition, const Eigen::Quaterniond& boxOrientation)
{
    // Undoes displayOrientation(), and the arguments below undo displayPosition(): a box at (0.3,
    // 0.2, -0.1) is sent as (0.3, 0.1, 0.2), which would be displayed at (0.3, 0.2, -0.1) again.
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX())) * boxOrientation;
    if (!boxPosition.allFinite() || !q.coeffs().allFinite()) {
        return std::nullopt;
    }
    return arm_commands::setTf(boxPosition.x(), -boxPosition.z(), boxPosition.y(), q.w(), q.x(), q.y(), q.z(),
                               {.vel = 10.0, .acc = 30.0, .jerk = 50.0});
}

GizmoController::GizmoController(ProviderScope& scope, QObject* context) : _scope(&scope)
{
    _poseSubscription = scope.listen(endEffectorPoseProvider, context, [this] {
        guarded_zone::run([this] { placeTargetFromPose(); });
    });
}

GizmoController::~GizmoController()
{
    detach();
}

void GizmoController::attach(Viewer& viewer)
{
    // Call detach() before attaching again: _target is overwritten below, and the earlier box
    // would stay in its scene.
    _viewer = &viewer;
    auto material = std::make_shared<StandardMaterial>(0x22C55E);
    material->emissive = colorFromHex(0x16A34A);
    material->emissiveIntensity = 0.2f;
    _target = makeMesh(boxGeometry(0.02, 0.02, 0.02), material);
    _target->name = QStringLiteral("gizmo_target");
    viewer.scene().add(_target);

    // A fresh gizmo takes the remembered mode and a 10° snap; its space stays at world until the
    // next mode switch, also when a reload brings back the rotate mode.
    _gizmo = std::make_unique<TransformGizmo>(viewer.cameraPtr());
    _gizmo->attach(_target.get());
    _gizmo->setMode(_mode);
    _gizmo->setRotationSnap(M_PI / 18);
    _gizmo->setSize(1);
    viewer.scene().add(_gizmo->root());
    viewer.setPointerTarget(_gizmo.get());

    // A QPointer turns null when the viewer is destroyed, so a late drag signal finds no dangling
    // pointer.
    QPointer<Viewer> guarded = &viewer;
    _gizmo->onDraggingChanged = [guarded](bool dragging) {
        if (guarded && guarded->controls()) {
            guarded->controls()->enabled = !dragging;  // no orbiting while a handle is dragged
        }
    };
    // Only a drag moves the arm: hovering and mode changes would resend a stale pose.
    _gizmo->onChange = [this](TransformGizmo::Change why) {
        using C = TransformGizmo::Change;
        if (why == C::dragStart || why == C::dragMove || why == C::dragEnd) {
            guarded_zone::run([this] { sendPose(); });
        }
    };
    _targetPlaced = false;
    // A pose that is already known places the new box now instead of at the next change.
    placeTargetFromPose();
}

void GizmoController::detach()
{
    if (_viewer) {
        // The viewer was given a raw pointer to the gizmo, so it has to let go before the gizmo is
        // destroyed below.
        _viewer->setPointerTarget(nullptr);
        if (_viewer->controls()) {
            // Detaching in the middle of a drag cuts off the handler that would have switched
            // orbiting on again.
            _viewer->controls()->enabled = true;
        }
    }
    if (_gizmo) {
        _gizmo->onChange = nullptr;
        _gizmo->onDraggingChanged = nullptr;
        _gizmo.reset();
    }
    if (_target) {
        _target->removeFromParent();
        _target.reset();
    }
    _targetPlaced = false;
    _viewer = nullptr;
}

void GizmoController::placeTargetFromPose()
{
    if (!_target || _targetPlaced || !_scope || (_gizmo && _gizmo->dragging())) {
        return;
    }
    const auto& pose = _scope->read(endEffectorPoseProvider);
    if (!pose) {
        return;
    }
    const Eigen::Vector3d position = displayPosition(pose->x, pose->y, pose->z);
    const Eigen::Quaterniond q = displayOrientation(pose->qw, pose->qx, pose->qy, pose->qz);
    // A pose with a non-finite value leaves _targetPlaced false, so the next pose gets another
    // try.
    if (!position.allFinite() || !q.coeffs().allFinite()) {
        return;
    }
    _target->position = position;
    _target->setQuaternion(q);
    _target->updateMatrixWorld(true);
    _targetPlaced = true;
    if (_gizmo) {
        _gizmo->update();
    }
    requestRender();
}

bool GizmoController::switchMode(const QString& mode)
{
    if (!_gizmo) {
        return false;
    }
    using M = TransformGizmo::Mode;
    _mode = mode == QLatin1String("translate") ? M::translate : mode == QLatin1String("rotate") ? M::rotate : M::scale;
    applyMode();
    return true;
}

void GizmoController::applyMode()
{
    using G = TransformGizmo;
    _gizmo->setMode(_mode);
    if (_mode == G::Mode::rotate) {
        _gizmo->setSpace(G::Space::local);  // rings on the box's own axes
        _gizmo->setRotationSnap(M_PI / 18);
    } else {
        _gizmo->setSpace(G::Space::world);
        _gizmo->setRotationSnap(std::nullopt);
    }
    requestRender();
}

void GizmoController::sendPose()
{
    if (!_target || !_targetPlaced || !_scope) {
        return;  // a box at the scene origin would drive the arm into its base
    }
    const RobotCommunicatorPtr link = workingLink(*_scope);
    if (!link) {
        return;
    }
    // The command carries the box's absolute position and orientation, so a dropped step is made
    // good by the next one. The box's scale is not sent.
    if (auto command = gizmoSetTfCommand(_target->position, _target->quaternion())) {
        link->sendCommand(*command);
    }
}

void GizmoController::requestRender()
{
    if (_viewer) {
        _viewer->requestRender();
    }
}
