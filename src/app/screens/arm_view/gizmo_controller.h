#pragma once

#include "providers/core/provider_scope.h"
#include "utils/json_read.h"

#include "scene3d/transform_gizmo.h"
#include "scene3d/viewer.h"

#include <QPointer>

#include <memory>
#include <optional>

// The `set_tf` that moves the end effector to a gizmo box pose given in the display frame;
// none when a value is not finite.
std::optional<Json> gizmoSetTfCommand(const Eigen::Vector3d& boxPosition, const Eigen::Quaterniond& boxOrientation);

// A small box for the end effector with a translate/rotate gizmo on it: the box is placed once
// from the live end-effector pose, and every drag step sends the box's pose to the arm. The mode
// is kept across viewers.
class GizmoController {
public:
    // Places the box as soon as a pose arrives (`context` scopes the listener).
    GizmoController(ProviderScope& scope, QObject* context);
    ~GizmoController();
    GizmoController(const GizmoController&) = delete;
    GizmoController& operator=(const GizmoController&) = delete;

    // Adds the box and a fresh gizmo to the viewer's scene; needs the viewer's orbit controls.
    void attach(scene3d::Viewer& viewer);
    // Takes the box and the gizmo out and gives the pointer back to orbiting.
    void detach();

    // "translate", "rotate", anything else scale. Only while attached; false (and nothing
    // remembered) otherwise.
    bool switchMode(const QString& mode);

    scene3d::TransformGizmo* gizmo() const { return _gizmo.get(); }
    scene3d::Drawable* target() const { return _target.get(); }
    bool targetPlaced() const { return _targetPlaced; }

private:
    void placeTargetFromPose();
    void applyMode();
    void sendPose();
    void requestRender();

    QPointer<ProviderScope> _scope;
    QPointer<scene3d::Viewer> _viewer;
    scene3d::TransformGizmo::Mode _mode = scene3d::TransformGizmo::Mode::translate;
    std::shared_ptr<scene3d::Drawable> _target;
    std::unique_ptr<scene3d::TransformGizmo> _gizmo;
    bool _targetPlaced = false;
    CellSubscription _poseSubscription;
};
