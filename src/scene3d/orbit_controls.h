#pragma once

#include "objects.h"

namespace scene3d {

// Orbits a camera around a target (three.js OrbitControls): rotate, zoom, pan, damping.
class OrbitControls {
public:
    explicit OrbitControls(std::shared_ptr<PerspectiveCamera> camera) : _camera(std::move(camera)) {}

    Eigen::Vector3d target = Eigen::Vector3d::Zero();
    bool enabled = true;
    bool enableDamping = false;
    double dampingFactor = 0.05;
    double rotateSpeed = 1.0;
    double minDistance = 0.01;
    double maxDistance = 1000;

    // Pointer drags in pixels over a surface `height` pixels tall.
    void rotate(double dxPixels, double dyPixels, double height);
    void pan(double dxPixels, double dyPixels, double height);
    // Wheel: a scale above 1 moves away, below 1 moves closer.
    void zoom(double scale);

    // Applies pending motion; true while the camera is still moving.
    bool update();

private:
    std::shared_ptr<PerspectiveCamera> _camera;
    double _deltaTheta = 0, _deltaPhi = 0;
    double _scale = 1;
    Eigen::Vector3d _panOffset = Eigen::Vector3d::Zero();
};

}  // namespace scene3d
