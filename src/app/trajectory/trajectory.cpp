/*
 * Turns trajectories and their timed points into JSON objects and one-line texts.
 * Trajectory::toJson collects the toJson of its points in one array, and both forms take the
 * type's name from trajectoryTypeName.
 */
#include "trajectory.h"

#include "utils/number_text.h"

Json TrajectoryPoint::toJson() const
{
    // The pose is written flat, beside the time and the velocities, not as a nested object.
    Json j = Json::object();
    j["x"] = pose.x;
    j["y"] = pose.y;
    j["z"] = pose.z;
    j["qw"] = pose.qw;
    j["qx"] = pose.qx;
    j["qy"] = pose.qy;
    j["qz"] = pose.qz;
    j["time_from_start"] = timeFromStart;
    j["linear_velocity"] = linearVelocity;
    j["angular_velocity"] = angularVelocity;
    return j;
}

QString TrajectoryPoint::toString() const
{
    return QStringLiteral("TrajectoryPoint(x: %1, y: %2, z: %3, t: %4s)")
        .arg(number_text::fixed(pose.x, 3), number_text::fixed(pose.y, 3), number_text::fixed(pose.z, 3),
             number_text::fixed(timeFromStart, 3));
}

QString trajectoryTypeName(TrajectoryType type)
{
    // Whatever is not a line is named "circle", so a further TrajectoryType needs its own branch
    // here.
    return type == TrajectoryType::line ? QStringLiteral("line") : QStringLiteral("circle");
}

Json Trajectory::toJson() const
{
    // An explicit array makes a trajectory without points write [] and not null.
    Json list = Json::array();
    for (const TrajectoryPoint& p : points) {
        list.push_back(p.toJson());
    }
    Json j = Json::object();
    j["points"] = std::move(list);
    j["type"] = trajectoryTypeName(type).toStdString();
    j["sample_rate"] = sampleRate;
    j["name"] = name.toStdString();
    j["created_at"] = createdAt.toIso().toStdString();
    return j;
}

QString Trajectory::toString() const
{
    return QStringLiteral("Trajectory(type: %1, points: %2, duration: %3s, rate: %4Hz)")
        .arg(trajectoryTypeName(type))
        .arg(points.size())
        .arg(number_text::fixed(totalDuration(), 2), number_text::plain(sampleRate));
}
