#pragma once

#include <QList>
#include <QString>

// Positions in metres in the arm's base frame (Z up).
struct Point3D {
    double x = 0;
    double y = 0;
    double z = 0;

    QList<double> toList() const { return {x, y, z}; }
    QString toString() const;
    friend bool operator==(const Point3D&, const Point3D&) = default;
};

struct Vector3D {
    double x = 0;
    double y = 0;
    double z = 0;

    Vector3D cross(const Vector3D& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double length() const;
    // Shorter than 1e-10 gives the zero vector.
    Vector3D normalized() const;
    Vector3D operator+(const Vector3D& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3D operator*(double s) const { return {x * s, y * s, z * s}; }
    QString toString() const;
    friend bool operator==(const Vector3D&, const Vector3D&) = default;
};

// Orientation quaternion (w first).
struct Quat {
    double w = 1;
    double x = 0;
    double y = 0;
    double z = 0;
};

// An untimed pose on a path: position and orientation quaternion.
struct PathPoint {
    double x = 0;
    double y = 0;
    double z = 0;
    double qw = 1;
    double qx = 0;
    double qy = 0;
    double qz = 0;
};
