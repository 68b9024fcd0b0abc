#pragma once

#include "scene3d/node.h"

#include <Eigen/Geometry>

// The arm views' display frame is Y-up: a robot-frame point (x, y, z) is shown at (x, z, -y) and
// a robot-frame orientation q as Rx(-90°)·q. The arm assets are authored in it.
Eigen::Vector3d displayPosition(double x, double y, double z);
Eigen::Quaterniond displayOrientation(double qw, double qx, double qy, double qz);

// Three cylinders along X (dark red), Y (green) and Z (dark blue), drawn over the model: how a
// frame is marked in the arm views.
void addThickAxes(scene3d::Node& group, double length, double radius);
