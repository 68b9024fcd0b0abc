/*
 * Checks the path from a line or circle configuration to a timed trajectory, and the profile
 * arithmetic beneath it. A generator samples its path into poses, then time parameterization gives
 * each pose a time and velocities under the given limits. The expected figures are fixed numbers,
 * so a change in sampling or timing shows up as a different point count or duration. Later tests
 * cover degenerate, refused and largest inputs, and the text and JSON forms.
 */
#include "trajectory/circle_generator.h"
#include "trajectory/line_generator.h"
#include "trajectory/time_parameterization.h"
#include "trajectory/trajectory_generation_error.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The values are linear speed, linear acceleration, angular speed and angular acceleration. In all
// three sets acceleration is twice the speed, so reaching full speed takes 0.5 s.
const VelocityConstraints kSafe{0.1, 0.2, 0.5, 1.0};
const VelocityConstraints kNormal{0.3, 0.6, 0.8, 1.6};
const VelocityConstraints kSport{0.5, 1.0, 1.2, 2.4};

// Degrees as the trajectory editor converts them.
double editorRadians(double degrees)
{
    // The short value of pi makes 270 degrees 4.712385 rad, about 4e-6 less than the exact angle.
    // End points reached through it are therefore compared within 1e-5, not 1e-12.
    return degrees * 3.14159 / 180;
}

LineGeneratorConfig defaultLine()
{
    return {{0.3, 0, 0.2}, {0.4, 0.1, 0.2}};
}

CircleGeneratorConfig defaultArc(double startDeg = 0, double endDeg = 270, double radius = 0.04)
{
    return {{0.35, 0, 0.25}, radius, {0, 0, 1}, editorRadians(startDeg), editorRadians(endDeg)};
}

bool near(double a, double b, double tolerance)
{
    // False when either value is NaN, so an undefined result fails the check instead of slipping
    // through.
    return std::fabs(a - b) <= tolerance;
}

}  // namespace

// Lets the limits travel through a test table's columns; it has to stand outside the anonymous
// namespace.
Q_DECLARE_METATYPE(VelocityConstraints)

class TestTrajectoryGeneration : public QObject {
    Q_OBJECT
private slots:
    void profile_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("accel");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<double>("accelTime");
        QTest::addColumn<double>("cruiseTime");
        QTest::addColumn<double>("peak");
        // Reaching 0.3 at 0.6 takes 0.5 s, and the two ramps cover 0.15. The remaining 0.35 at 0.3
        // takes 1.1667 s.
        QTest::newRow("trapezoid") << 0.5 << 0.6 << 0.3 << 0.5 << 1.1667 << 0.3;
        // 0.1 is shorter than the 0.15 the ramps need, so full speed is never reached: the peak is
        // sqrt(0.6 * 0.1) = 0.2449 after sqrt(0.1 / 0.6) = 0.4082 s.
        QTest::newRow("triangle") << 0.1 << 0.6 << 0.3 << 0.4082 << 0.0 << 0.2449;
        QTest::newRow("exactly dmin") << 0.15 << 0.6 << 0.3 << 0.5 << 0.0 << 0.3;
        QTest::newRow("zero distance") << 0.0 << 0.6 << 0.3 << 0.0 << 0.0 << 0.0;
        // An acceleration or speed that is not positive gives a profile of zeros, not a division
        // by zero or a negative time.
        QTest::newRow("zero accel") << 1.0 << 0.0 << 0.3 << 0.0 << 0.0 << 0.0;
        QTest::newRow("negative velocity") << 1.0 << 0.6 << -0.3 << 0.0 << 0.0 << 0.0;
    }
    void profile()
    {
        QFETCH(double, distance);
        QFETCH(double, accel);
        QFETCH(double, velocity);
        QFETCH(double, accelTime);
        QFETCH(double, cruiseTime);
        QFETCH(double, peak);
        const auto p = TrapezoidalProfile::compute(distance, accel, velocity);
        QVERIFY(near(p.accelTime, accelTime, 1e-4));
        QVERIFY(near(p.decelTime, accelTime, 1e-4));
        QVERIFY(near(p.cruiseTime, cruiseTime, 1e-4));
        QVERIFY(near(p.peakVelocity, peak, 1e-4));
        QVERIFY(near(p.duration(), 2 * accelTime + cruiseTime, 1e-4));
    }

    void lineFigures_data()
    {
        QTest::addColumn<VelocityConstraints>("limits");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("duration");
        // The counts match one sample per 1/50 s at full speed, rounded up, plus the starting
        // point. For the normal limits, 0.14142 / 0.3 * 50 = 23.57 gives 24 segments and 25
        // points.
        QTest::newRow("safe") << kSafe << 72 << 14.171;
        QTest::newRow("normal") << kNormal << 25 << 4.757;
        QTest::newRow("sport") << kSport << 16 << 2.913;
    }
    void lineFigures()
    {
        QFETCH(VelocityConstraints, limits);
        QFETCH(int, points);
        QFETCH(double, duration);
        const Trajectory t = LineGenerator(defaultLine()).generate(limits);
        QCOMPARE(int(t.points.size()), points);
        QVERIFY2(near(t.totalDuration(), duration, 5e-4), qPrintable(QString::number(t.totalDuration())));
        QCOMPARE(t.type, TrajectoryType::line);
        QCOMPARE(t.name, QStringLiteral("Line_141mm"));
        QCOMPARE(t.points.front().timeFromStart, 0.0);
        QVERIFY(near(t.points.back().pose.x, 0.4, 1e-12) && near(t.points.back().pose.y, 0.1, 1e-12));
        // A line keeps the identity orientation from start to end.
        for (const TrajectoryPoint& p : t.points) {
            QCOMPARE(p.pose.qw, 1.0);
            QCOMPARE(p.pose.qx + p.pose.qy + p.pose.qz, 0.0);
        }
    }

    void lineSegmentsUnderNormalLimits()
    {
        const Trajectory t = LineGenerator(defaultLine()).generate(kNormal);
        QVERIFY(near(defaultLine().length(), 0.1414213562, 1e-9));
        for (size_t i = 1; i < t.points.size(); ++i) {
            // Each segment is timed from rest to rest. 0.14142 / 24 = 0.0058926 m is too short to
            // reach full speed, so it takes 2 * sqrt(0.0058926 / 0.6) = 0.1982 s, and 24 of them
            // make the 4.757 s above.
            QVERIFY(near(t.points[i].timeFromStart - t.points[i - 1].timeFromStart, 0.1982, 1e-4));
            // This is the segment's mean speed, 0.0058926 / 0.1982, which is half of its peak.
            QVERIFY(near(t.points[i].linearVelocity, 0.02973, 1e-5));
            QCOMPARE(t.points[i].angularVelocity, 0.0);
        }
    }

    void arcFigures_data()
    {
        QTest::addColumn<VelocityConstraints>("limits");
        QTest::addColumn<double>("endDeg");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("duration");
        // The count follows the arc length but the time follows the straight chords between
        // samples. Under normal limits, 0.1884954 / 0.3 * 50 = 31.4 gives 32 segments; each chord
        // is 0.005885 m and takes 0.19808 s, 6.338 s in all. Arc lengths would give 6.341 s,
        // outside the tolerance.
        QTest::newRow("safe") << kSafe << 270.0 << 96 << 18.924;
        QTest::newRow("normal") << kNormal << 270.0 << 33 << 6.338;
        QTest::newRow("sport") << kSport << 270.0 << 20 << 3.780;
        // A negative duration marks a row where only the count and the shape are checked.
        QTest::newRow("full turn") << kNormal << 360.0 << 43 << -1.0;
    }
    void arcFigures()
    {
        QFETCH(VelocityConstraints, limits);
        QFETCH(double, endDeg);
        QFETCH(int, points);
        QFETCH(double, duration);
        const Trajectory t = CircleGenerator(defaultArc(0, endDeg)).generate(limits);
        QCOMPARE(int(t.points.size()), points);
        if (duration > 0) {
            QVERIFY2(near(t.totalDuration(), duration, 5e-4), qPrintable(QString::number(t.totalDuration())));
        }
        QCOMPARE(t.type, TrajectoryType::circle);
        QCOMPARE(t.name, QStringLiteral("Circle_0.04m"));
        for (const TrajectoryPoint& p : t.points) {
            // Every arc pose is turned half a turn about X, wherever it lies on the circle.
            QCOMPARE(p.pose.qw, 0.0);
            QCOMPARE(p.pose.qx, 1.0);
            QVERIFY(near(p.pose.z, 0.25, 1e-12));
            QVERIFY(near(std::hypot(p.pose.x - 0.35, p.pose.y), 0.04, 1e-12));
        }
    }

    void arcUnderNormalLimits()
    {
        const CircleGeneratorConfig config = defaultArc();
        QVERIFY(near(config.arcLength(), 0.1884954, 1e-7));
        const Trajectory t = CircleGenerator(config).generate(kNormal);
        // Angle 0 lies along X from the centre, 0.35 + 0.04 = 0.39, and 270 degrees lies at -0.04
        // in Y.
        QVERIFY(near(t.points.front().pose.x, 0.39, 1e-12) && near(t.points.front().pose.y, 0, 1e-12));
        QVERIFY(near(t.points.back().pose.x, 0.35, 1e-5) && near(t.points.back().pose.y, -0.04, 1e-5));
        // Counter-clockwise seen from above.
        QVERIFY(t.points[1].pose.y > 0);
        for (size_t i = 1; i < t.points.size(); ++i) {
            QVERIFY(near(t.points[i].timeFromStart - t.points[i - 1].timeFromStart, 0.1981, 1e-4));
            QVERIFY(near(t.points[i].linearVelocity, 0.02971, 1e-5));
        }
    }

    void reversedArcRunsClockwise()
    {
        const Trajectory forward = CircleGenerator(defaultArc(0, 270)).generate(kNormal);
        const Trajectory back = CircleGenerator(defaultArc(270, 0)).generate(kNormal);
        QCOMPARE(back.points.size(), forward.points.size());
        // The loose tolerance belongs to the end that comes from the converted 270 degrees; here
        // that is the start, while the last point is at exactly 0.
        QVERIFY(near(back.points.front().pose.y, -0.04, 1e-5));
        QVERIFY(near(back.points.back().pose.x, 0.39, 1e-12));
        // From the bottom of the circle the path heads left first: clockwise seen from above.
        QVERIFY(back.points[1].pose.x < back.points.front().pose.x);
    }

    void degenerateInputs()
    {
        // Start equals end: two points at time 0.
        const Trajectory still = LineGenerator({{0.3, 0, 0.2}, {0.3, 0, 0.2}}).generate(kNormal);
        QCOMPARE(still.points.size(), size_t(2));
        QCOMPARE(still.totalDuration(), 0.0);
        // Zero length over zero time must give a velocity of 0, not NaN.
        QCOMPARE(still.points[1].linearVelocity, 0.0);
        QCOMPARE(still.name, QStringLiteral("Line_0mm"));

        // A normal along X: every point on the line through the centre along X.
        CircleGeneratorConfig alongX = defaultArc();
        // The cross product of this normal with X is zero, so no second direction in the circle's
        // plane comes from it and only X can vary.
        alongX.normal = {1, 0, 0};
        for (const TrajectoryPoint& p : CircleGenerator(alongX).generate(kNormal).points) {
            QCOMPARE(p.pose.y, 0.0);
            QCOMPARE(p.pose.z, 0.25);
        }

        // A negative radius: no points.
        const Trajectory negative = CircleGenerator(defaultArc(0, 270, -0.04)).generate(kNormal);
        QVERIFY(negative.points.empty());
        QCOMPARE(negative.totalDuration(), 0.0);
    }

    void zeroLengthArcHasOneDefinedPoint_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("startDeg");
        QTest::addColumn<double>("endDeg");
        QTest::newRow("zero radius") << 0.0 << 0.0 << 270.0;
        QTest::newRow("equal angles") << 0.04 << 90.0 << 90.0;
        // The length is so close to zero that the count still rounds to the single starting point,
        // unlike the -0.04 radius above, which gives none. With one point there are no segments,
        // and dividing by their number would give NaN, hence the finite checks.
        QTest::newRow("tiny negative radius") << -1e-9 << 0.0 << 270.0;
    }
    void zeroLengthArcHasOneDefinedPoint()
    {
        QFETCH(double, radius);
        QFETCH(double, startDeg);
        QFETCH(double, endDeg);
        const Trajectory t = CircleGenerator(defaultArc(startDeg, endDeg, radius)).generate(kNormal);
        QCOMPARE(t.points.size(), size_t(1));
        const TrajectoryPoint& p = t.points.front();
        QVERIFY(std::isfinite(p.pose.x) && std::isfinite(p.pose.y) && std::isfinite(p.pose.z));
        QCOMPARE(p.timeFromStart, 0.0);
    }

    void refusedInputs_data()
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<bool>("line");
        QTest::addColumn<double>("value");
        QTest::addColumn<VelocityConstraints>("limits");
        // The value column is the end point's X for a line and the radius for an arc.
        QTest::newRow("line infinite end") << true << inf << kNormal;
        QTest::newRow("line nan end") << true << nan << kNormal;
        QTest::newRow("line zero speed") << true << 0.4 << VelocityConstraints{0, 0.6, 0.8, 1.6};
        QTest::newRow("line nan accel") << true << 0.4 << VelocityConstraints{0.3, nan, 0.8, 1.6};
        // 1e9 m at 0.3 m/s and 50 samples a second would need about 1.7e11 points. The arc with
        // radius 1e6 below would need about 7.9e8.
        QTest::newRow("line huge distance") << true << 1e9 << kNormal;
        QTest::newRow("arc infinite radius") << false << inf << kNormal;
        QTest::newRow("arc nan radius") << false << nan << kNormal;
        QTest::newRow("arc huge radius") << false << 1e6 << kNormal;
        QTest::newRow("arc zero speed") << false << 0.04 << VelocityConstraints{0, 0.6, 0.8, 1.6};
    }
    void refusedInputs()
    {
        QFETCH(bool, line);
        QFETCH(double, value);
        QFETCH(VelocityConstraints, limits);
        try {
            if (line) {
                LineGenerator({{0.3, 0, 0.2}, {value, 0.1, 0.2}}).generate(limits);
            } else {
                CircleGenerator(defaultArc(0, 270, value)).generate(limits);
            }
            // Reached only if generate() returned normally. An exception of another type is not
            // caught here and fails the test too.
            QFAIL("generation should be refused");
        } catch (const TrajectoryGenerationError& e) {
            QVERIFY(e.message().startsWith(QStringLiteral("参数错误: ")));
        }
    }

    void largestAllowedPathIsGenerated()
    {
        // 99,999 samples at 0.3 m/s: just under the cap.
        const double length = (kMaxTrajectoryPoints - 1) * 0.3 / 50;
        const Trajectory t = LineGenerator({{0, 0, 0}, {length, 0, 0}}).generate(kNormal);
        QCOMPARE(int(t.points.size()), kMaxTrajectoryPoints);
        QVERIFY_THROWS_EXCEPTION(TrajectoryGenerationError,
                                 LineGenerator({{0, 0, 0}, {length * 1.0001, 0, 0}}).generate(kNormal));
    }

    void oppositeQuaternionsCountAsNoRotation()
    {
        // The fields are x, y, z, qw, qx, qy, qz. A quaternion and its negative are the same
        // rotation, so the second point needs no time; taking the signs literally would see a full
        // turn of 2 pi.
        const std::vector<PathPoint> path{{0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, -1, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0}};
        const auto timed = TimeParameterization::parameterize(kNormal, path);
        QCOMPARE(timed.size(), size_t(3));
        QCOMPARE(timed[1].timeFromStart, 0.0);
        QCOMPARE(timed[1].angularVelocity, 0.0);
        // A half turn: pi radians under 0.8 rad/s and 1.6 rad/s^2.
        QVERIFY(near(timed[2].timeFromStart, 0.5 + 0.5 + (M_PI - 0.4) / 0.8, 1e-9));
        QVERIFY(TimeParameterization::parameterize(kNormal, {}).empty());
        const auto single = TimeParameterization::parameterize(kNormal, {path[2]});
        QCOMPARE(single.size(), size_t(1));
        QCOMPARE(single[0].pose.qx, 1.0);
    }

    void jsonAndTextForms()
    {
        const Trajectory t = LineGenerator(defaultLine()).generate(kNormal);
        const Json j = t.toJson();
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) {
            keys.push_back(it.key());
        }
        // The keys must come out in this order, not sorted by name.
        QCOMPARE(keys, (std::vector<std::string>{"points", "type", "sample_rate", "name", "created_at"}));
        // The search stops at the opening quote of created_at, because the time itself differs
        // from run to run.
        QVERIFY(j.dump().find("\"type\":\"line\",\"sample_rate\":50.0,\"name\":\"Line_141mm\",\"created_at\":\"") != std::string::npos);
        QCOMPARE(j["points"][0].dump(),
                 std::string(R"({"x":0.3,"y":0.0,"z":0.2,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,)"
                             R"("time_from_start":0.0,"linear_velocity":0.0,"angular_velocity":0.0})"));
        QCOMPARE(t.toString(), QStringLiteral("Trajectory(type: line, points: 25, duration: 4.76s, rate: 50.0Hz)"));
        QCOMPARE(t.points.back().toString(), QStringLiteral("TrajectoryPoint(x: 0.400, y: 0.100, z: 0.200, t: 4.757s)"));
        // Rounding to three places keeps the minus sign, so -0.0004 prints as -0.000.
        QCOMPARE(Point3D({0.3, -0.0004, 2}).toString(), QStringLiteral("Point3D(0.300, -0.000, 2.000)"));
        QCOMPARE(Vector3D({1, 2, 3}).toString(), QStringLiteral("Vector3D(1.000, 2.000, 3.000)"));
        // A vector this short has no usable direction; it becomes the zero vector instead of being
        // scaled up to length 1.
        QCOMPARE(Vector3D({1e-11, 0, 0}).normalized(), Vector3D());
        // Z cross X is Y, the right-handed order; the opposite sign would reverse a turn built on
        // it.
        QCOMPARE(Vector3D({0, 0, 1}).cross({1, 0, 0}), Vector3D({0, 1, 0}));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestTrajectoryGeneration)
#include "test_trajectory_generation.moc"
