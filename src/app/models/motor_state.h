#pragma once

#include "utils/json_read.h"

#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

// One motor as the arm reports it.
struct MotorState {
    Q_GADGET
    Q_PROPERTY(double position MEMBER position)
    Q_PROPERTY(double velocity MEMBER velocity)
    Q_PROPERTY(double torque MEMBER torque)
    Q_PROPERTY(int mode MEMBER mode)
public:
    double position = 0;  // radians for joints
    double velocity = 0;
    double torque = 0;
    int mode = 0;

    bool operator==(const MotorState&) const = default;

    // Reads position, velocity, torque, enable (checked, then dropped) and mode, tolerantly;
    // throws JsonFormatError with "Expected number, got …" and the like.
    static MotorState fromJson(const Json& json);
};

using JointStates = QMap<int, MotorState>;

// End-effector pose: metres and a unit quaternion in the robot base frame.
struct Pose {
    Q_GADGET
    Q_PROPERTY(double x MEMBER x)
    Q_PROPERTY(double y MEMBER y)
    Q_PROPERTY(double z MEMBER z)
    Q_PROPERTY(double qw MEMBER qw)
    Q_PROPERTY(double qx MEMBER qx)
    Q_PROPERTY(double qy MEMBER qy)
    Q_PROPERTY(double qz MEMBER qz)
public:
    double x = 0, y = 0, z = 0;
    double qw = 1, qx = 0, qy = 0, qz = 0;

    bool operator==(const Pose&) const = default;

    // Every field must be a JSON number; throws JsonFormatError otherwise.
    static Pose fromJson(const Json& json);

    struct Euler {
        double rx = 0, ry = 0, rz = 0;
    };
    Euler eulerZYX() const;
    QString toString() const;
};

Pose::Euler quaternionToEulerZYX(double w, double x, double y, double z);

// A CAN id from an integer, a real (truncated), or a decimal or "0x" hexadecimal text.
std::optional<int> parseCanId(const Json& value);
