/*
 * Holds a generated motion as timed poses together with its kind, name, nominal rate and creation
 * time.
 */
#pragma once

#include "trajectory/points.h"
#include "utils/iso_date_time.h"
#include "utils/json_read.h"

#include <QString>

#include <vector>

// A timed pose: time in seconds from the start, velocities of the segment that ends here.
struct TrajectoryPoint {
    PathPoint pose;
    double timeFromStart = 0;
    double linearVelocity = 0;
    double angularVelocity = 0;

    Json toJson() const;
    QString toString() const;
};

enum class TrajectoryType { line, circle };

QString trajectoryTypeName(TrajectoryType type);

struct Trajectory {
    static constexpr double kSampleRate = 50.0;

    std::vector<TrajectoryPoint> points;
    TrajectoryType type = TrajectoryType::line;
    // Not derived from the points: their real spacing is in timeFromStart.
    double sampleRate = kSampleRate;
    QString name;
    // Taken when the object is constructed; a copy keeps the time of its source.
    IsoDateTime createdAt = IsoDateTime::nowLocal();

    // Relies on the points being in time order, so that the last one holds the whole duration.
    double totalDuration() const { return points.empty() ? 0.0 : points.back().timeFromStart; }
    Json toJson() const;
    QString toString() const;
};
