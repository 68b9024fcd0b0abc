/*
 * Turns pointer drags and wheel steps into motion of a camera around a target. rotate(), pan() and
 * zoom() add to pending amounts and move nothing themselves. update() applies those amounts to the
 * target and the camera position, then clears them or, with damping on, lets the angles and pan
 * decay over later calls.
 */
#include "orbit_controls.h"

#include <algorithm>
#include <cmath>

namespace scene3d {

void OrbitControls::rotate(double dx, double dy, double height)
{
    if (!enabled || height <= 0) {
        return;
    }
    // At rotateSpeed 1 a drag over the full height is one whole turn, 2π.
    _deltaTheta -= 2 * M_PI * dx / height * rotateSpeed;
    _deltaPhi -= 2 * M_PI * dy / height * rotateSpeed;
}

void OrbitControls::pan(double dx, double dy, double height)
{
    if (!enabled || height <= 0) {
        return;
    }
    _camera->updateWorldMatrixFromRoot();
    // Half the visible height at the target's distance, so the target plane keeps pace with the
    // pointer.
    const double distance = (_camera->position - target).norm() * std::tan(_camera->fov * M_PI / 360.0);
    const Eigen::Matrix3d r = _camera->matrixWorld().block<3, 3>(0, 0);
    _panOffset += -r.col(0).normalized() * (2 * dx * distance / height) + r.col(1).normalized() * (2 * dy * distance / height);
}

void OrbitControls::zoom(double scale)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!enabled || !(scale > 0) || !std::isfinite(scale)) {
        return;
    }
    _scale *= scale;
}

bool OrbitControls::update()
{
    Eigen::Vector3d offset = _camera->position - target;
    double radius = offset.norm();
    double theta = std::atan2(offset.x(), offset.z());
    double phi = radius > 0 ? std::acos(std::clamp(offset.y() / radius, -1.0, 1.0)) : 0;
    const double factor = enableDamping ? dampingFactor : 1.0;
    theta += _deltaTheta * factor;
    // Kept just off the poles, where theta has no meaning.
    phi = std::clamp(phi + _deltaPhi * factor, 1e-6, M_PI - 1e-6);
    radius = std::clamp(radius * _scale, minDistance, maxDistance);
    target += _panOffset * factor;
    offset = Eigen::Vector3d(radius * std::sin(phi) * std::sin(theta), radius * std::cos(phi),
                             radius * std::sin(phi) * std::cos(theta));
    const Eigen::Vector3d before = _camera->position;
    _camera->position = target + offset;
    _camera->lookAt(target);
    if (enableDamping) {
        _deltaTheta *= 1 - dampingFactor;
        _deltaPhi *= 1 - dampingFactor;
        _panOffset *= 1 - dampingFactor;
    } else {
        _deltaTheta = _deltaPhi = 0;
        _panOffset.setZero();
    }
    _scale = 1;
    return (before - _camera->position).norm() > 1e-7 || std::abs(_deltaTheta) > 1e-6 || std::abs(_deltaPhi) > 1e-6 ||
           _panOffset.norm() > 1e-7;
}

}  // namespace scene3d
