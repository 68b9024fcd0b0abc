#pragma once

#include <QList>
#include <QString>

// One taught sample: joints 1 to 6 in radians, in joint order.
using JointFrame = QList<double>;

// One taught trajectory: a name (not necessarily unique) and its frames in recording order.
struct SavedTrajectory {
    QString name;
    QList<JointFrame> points;

    bool operator==(const SavedTrajectory&) const = default;
};
