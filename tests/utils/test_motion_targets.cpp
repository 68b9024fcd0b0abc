/*
 * Checks which joint frames, joint numbers and Cartesian targets motion_targets lets through. The
 * tables place values just inside and just outside each boundary, so a shifted limit or tolerance
 * turns a row red. The checks return an optional that is empty when the target is accepted, which
 * is why the tests negate has_value before comparing it with the accepted column.
 */
#include "utils/motion_targets.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestMotionTargets : public QObject {
    Q_OBJECT
private slots:
    // The driver's own limits with 1e-4 rad to spare: a joint held at its limit and recorded as
    // degrees through 180/3.14159 still passes; anything further does not.
    void jointFrames_data()
    {
        QTest::addColumn<QList<double>>("frame");
        QTest::addColumn<bool>("accepted");
        // Both recorded angles lie about 2e-6 rad beyond the values in the row of limits: 90.0001
        // degrees is 1.570798 against 1.570796. They pass because of the tolerance.
        const double recordedAt90 = 90.0001 * 0.017453292519943295;     // 1.570798 rad
        const double recordedAt125 = 125.00013 * 0.017453292519943295;  // joint 2/3 at 2.181662 rad
        QTest::newRow("home") << QList<double>{0, 0.6, 2.1, 0, 0, 0} << true;
        QTest::newRow("at every limit") << QList<double>{-3.14, 2.181662, -2.181662, 3.0, 1.570796, -1.570796} << true;
        QTest::newRow("recorded limits") << QList<double>{0, recordedAt125, 0, 0, recordedAt90, -recordedAt90} << true;
        // 1.1e-4 over the limit is just more than the 1e-4 that is spared: 1.570906 against
        // 1.570896.
        QTest::newRow("joint 5 past tolerance") << QList<double>{0, 0, 0, 0, 1.570796 + 1.1e-4, 0} << false;
        // Pi exceeds 3.14 by about 0.0016 rad, some sixteen times the tolerance.
        QTest::newRow("joint 1 pi") << QList<double>{M_PI, 0, 0, 0, 0, 0} << false;
        // Comparisons with NaN are false, so a check that merely asks whether a value is below or
        // above a limit would let it pass.
        QTest::newRow("nan") << QList<double>{0, std::nan(""), 0, 0, 0, 0} << false;
        QTest::newRow("infinity") << QList<double>{0, 0, 0, std::numeric_limits<double>::infinity(), 0, 0} << false;
        QTest::newRow("five values") << QList<double>{0, 0, 0, 0, 0} << false;
        QTest::newRow("seven values") << QList<double>{0, 0, 0, 0, 0, 0, 0} << false;
    }
    void jointFrames()
    {
        QFETCH(QList<double>, frame);
        QFETCH(bool, accepted);
        QCOMPARE(!motion_targets::checkJointFrame(frame).has_value(), accepted);
    }

    void jointNumbers()
    {
        // Joints count from 1. The angle 0 is fine for joint 6, so the refusals below are due to
        // the number.
        QVERIFY(!motion_targets::checkJointAngle(6, 0.0));
        QVERIFY(motion_targets::checkJointAngle(0, 0.0));
        QVERIFY(motion_targets::checkJointAngle(7, 0.0));
        QVERIFY(motion_targets::checkJointAngle(-1, 0.0));
    }

    void cartesianTargets_data()
    {
        QTest::addColumn<QList<double>>("pose");  // x, y, z mm, qw, qx, qy, qz
        QTest::addColumn<bool>("accepted");
        QTest::newRow("demo grasp") << QList<double>{180, 0, 180, 1, 0, 0, 0} << true;
        QTest::newRow("box corner") << QList<double>{750, -750, -50, 0, 0, 0, 1} << true;
        // Four times 0.5 is a unit quaternion: the squares add up to 1.
        QTest::newRow("box top") << QList<double>{0, 0, 800, 0.5, 0.5, 0.5, 0.5} << true;
        // A thousandth of a millimetre too far is refused; the box has no slack like that of the
        // joints.
        QTest::newRow("x out") << QList<double>{750.001, 0, 200, 1, 0, 0, 0} << false;
        QTest::newRow("y out") << QList<double>{0, -751, 200, 1, 0, 0, 0} << false;
        QTest::newRow("z below") << QList<double>{0, 0, -50.5, 1, 0, 0, 0} << false;
        QTest::newRow("z above") << QList<double>{0, 0, 801, 1, 0, 0, 0} << false;
        QTest::newRow("near the base") << QList<double>{0.18, 0, 0.18, 1, 0, 0, 0} << true;
        QTest::newRow("norm within 1e-3") << QList<double>{0, 0, 200, 1.0009, 0, 0, 0} << true;
        QTest::newRow("norm off") << QList<double>{0, 0, 200, 1.0011, 0, 0, 0} << false;
        QTest::newRow("zero quaternion") << QList<double>{0, 0, 200, 0, 0, 0, 0} << false;
        QTest::newRow("nan") << QList<double>{std::nan(""), 0, 200, 1, 0, 0, 0} << false;
        // 1e308 is finite, so it takes the range check to refuse it.
        QTest::newRow("1e308") << QList<double>{1e308, 0, 200, 1, 0, 0, 0} << false;
    }
    void cartesianTargets()
    {
        QFETCH(QList<double>, pose);
        QFETCH(bool, accepted);
        // The pose is indexed up to 6, so a row needs seven values.
        QCOMPARE(!motion_targets::checkCartesianTarget(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], pose[6])
                      .has_value(),
                 accepted);
    }
};

QUILLMOOR_TEST_APPLESS_MAIN(TestMotionTargets)
#include "test_motion_targets.moc"
