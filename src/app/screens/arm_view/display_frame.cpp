/*
 * Converts robot-frame poses to the arm views' Y-up frame and builds the coloured cylinders that
 * mark a frame. Position and orientation apply the same quarter turn about X, so a pose has to go
 * through both.
 */
#include "screens/arm_view/display_frame.h"

#include "scene3d/objects.h"

#include <cmath>

using namespace scene3d;

Eigen::Vector3d displayPosition(double x, double y, double z)
{
    return {x, z, -y};
}

Eigen::Quaterniond displayOrientation(double qw, double qx, double qy, double qz)
{
    return Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX())) *
           Eigen::Quaterniond(qw, qx, qy, qz).normalized();
}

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
        // Centred halfway along its axis, the cylinder starts at the group's origin: at length 0.1
        // the X one sits at 0.05 and spans 0 to 0.1.
        cylinder->position = a.axis / 2;
        if (a.axis.x() != 0) {
            cylinder->setRotation({0, 0, M_PI / 2});
        } else if (a.axis.z() != 0) {
            cylinder->setRotation({M_PI / 2, 0, 0});
        }
        group.add(cylinder);
    }
}
