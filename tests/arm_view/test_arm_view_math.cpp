// Pure parts behind the arm view: the camera-frame transform, the calibration record's reading
// rules, the gripper visual spec and the VR cells.
#include "models/calibration_result.h"
#include "providers/hand_eye_provider.h"
#include "screens/arm_3d_view.h"
#include "providers/vr_provider.h"
#include "utils/calibration_camera_frame_transform.h"
#include "utils/gripper_visual_spec.h"
#include "support/quiet_nan.h"
#include "support/test_class.h"

#include <QTest>

#include <Eigen/Geometry>

#include <cmath>

using Rows = std::vector<std::vector<double>>;
// QTest keeps table cells as QVariant values, so the two column types that are not Qt's own are
// made known to the metatype system here, at global scope, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Pose)

namespace {
// The rotation defaults to the identity, w first, so a row that gives only x, y and z describes an
// unturned pose.
Pose pose(double x, double y, double z, double qw = 1, double qx = 0, double qy = 0, double qz = 0)
{
    Pose p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.qw = qw;
    p.qx = qx;
    p.qy = qy;
    p.qz = qz;
    return p;
}

// Pose turned 90° about robot Z: B's rotation is Rz(90°)·K, shown as Rx(−90°)·q(B).
QList<double> rotatedExpectation()
{
    // K sends X to −Y, Y to −Z and Z to +X. After the quarter turn about Z, B has the rows
    // (1,0,0), (0,0,1), (0,−1,0), which is itself Rx(−90°). Applying Rx(−90°) once more gives a
    // half turn about X, so the quaternion is ±(0,1,0,0) up to rounding.
    Eigen::Matrix3d k;
    k << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    const Eigen::Matrix3d b = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix() * k;
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX())) * Eigen::Quaterniond(b);
    // The position is worked out by hand. The inverse of the offset (−0.1,0,0) is (0.1,0,0), the
    // pose turns it to (0,0.1,0), and Rx(−90°), which maps (x,y,z) to (x,z,−y), shows it at
    // (0,0,−0.1).
    return {0, 0, -0.1, q.w(), q.x(), q.y(), q.z()};
}

// The rows are listed top to bottom with the offset in the last column, the layout that
// computeCalibrationCameraFrameTransform is given in every valid row below.
Rows translation(double x, double y, double z)
{
    return {{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}, {0, 0, 0, 1}};
}
}  // namespace

// Most slots come in pairs: QTest runs the slot ending in _data first to fill a table, then calls
// its partner once per row. The slots share no state, so a row can be added or run by itself.
class TestArmViewMath : public QObject {
    Q_OBJECT
private slots:
    void cameraFrameTransform_data()
    {
        QTest::addColumn<Pose>("input");
        QTest::addColumn<Rows>("matrix");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<double>>("expected");  // x y z qw qx qy qz
        // Both cos 45° and sin 45°, so (h,0,0,h) is a quarter turn about Z.
        const double h = std::sqrt(0.5);
        // The offset enters inverted: (0.3,0.1,0.4) less 0.05 in Z is (0.3,0.1,0.35), and mapping
        // (x,y,z) to (x,z,−y) gives (0.3,0.35,−0.1). The orientation is Rx(−90°)·K, which is
        // (0,h,0,h) up to sign.
        QTest::newRow("pure translation, last branch")
            << pose(0.3, 0.1, 0.4) << translation(0, 0, 0.05) << true << QList<double>{0.3, 0.35, -0.1, 0, h, 0, h};
        // A quaternion of length zero cannot be normalised. The expected values equal those of the
        // row above, so it has to count as no rotation and must not fail or yield NaN.
        QTest::newRow("zero quaternion is identity")
            << pose(0.3, 0.1, 0.4, 0, 0, 0, 0) << translation(0, 0, 0.05) << true
            << QList<double>{0.3, 0.35, -0.1, 0, h, 0, h};
        QTest::newRow("unnormalised quaternion")
            << pose(0.3, 0.1, 0.4, 2, 0, 0, 0) << translation(0, 0, 0.05) << true
            << QList<double>{0.3, 0.35, -0.1, 0, h, 0, h};
        // Turned 90° about robot Z: the camera offset along the gripper's X becomes robot +Y.
        QTest::newRow("rotated pose, inverse translation")
            << pose(0, 0, 0, h, 0, 0, h) << translation(-0.1, 0, 0) << true
            << rotatedExpectation();
        // Rejected rows carry an empty expected list, which the test never indexes because it
        // returns once the missing result is confirmed.
        QTest::newRow("three rows") << pose(0, 0, 0) << Rows{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}} << false
                                    << QList<double>{};
        // There are four rows here, so a check of the row count alone would let this matrix
        // through; the length of each row matters too.
        QTest::newRow("row of five") << pose(0, 0, 0)
                                     << Rows{{1, 0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}} << false
                                     << QList<double>{};
        QTest::newRow("NaN entry") << pose(0, 0, 0) << translation(kNan, 0, 0) << false << QList<double>{};
        QTest::newRow("NaN pose") << pose(kNan, 0, 0) << translation(0, 0, 0) << false << QList<double>{};
    }
    // Checks first whether a transform exists at all, then compares position and orientation
    // component by component.
    void cameraFrameTransform()
    {
        QFETCH(Pose, input);
        QFETCH(Rows, matrix);
        QFETCH(bool, valid);
        QFETCH(QList<double>, expected);
        const auto result = computeCalibrationCameraFrameTransform(input, matrix);
        QCOMPARE(result.has_value(), valid);
        if (!valid) {
            return;
        }
        const auto& p = result->pose;
        const QList<double> got{p.x, p.y, p.z, p.qw, p.qx, p.qy, p.qz};
        // q and −q are the same orientation.
        const double sign = (got[3] * expected[3] + got[4] * expected[4] + got[5] * expected[5] + got[6] * expected[6]) < 0 ? -1 : 1;
        // Only the quaternion part takes the sign; flipping the position would turn a right answer
        // into a wrong one.
        for (int i = 0; i < 7; ++i) {
            const double want = i < 3 ? expected[i] : sign * expected[i];
            // A NaN component fails here as well, because a comparison with NaN is false.
            QVERIFY2(std::abs(got[i] - want) < 1e-9, qPrintable(QStringLiteral("component %1: %2 vs %3").arg(i).arg(got[i]).arg(want)));
        }
    }

    // A rotation part that is not orthonormal is not rejected.
    void nonOrthonormalMatrixIsUsed()
    {
        // The X axis is scaled by 2. Only the presence of a result is required, so the orientation
        // that comes out of such a matrix is not pinned.
        const auto result = computeCalibrationCameraFrameTransform(pose(0, 0, 0), Rows{{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
        QVERIFY(result);
    }

    // In rows with an error text the last three columns are fillers: fromJson throws before they
    // are compared.
    void calibrationResultReads_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("error");  // empty when it reads
        QTest::addColumn<QString>("resultId");
        QTest::addColumn<int>("sampleCount");
        QTest::addColumn<bool>("hasMatrix");
        QTest::newRow("trimmed id") << R"({"resultId": "  r1 "})" << "" << "r1" << 0 << false;
        QTest::newRow("blank id") << R"({"resultId": "   "})" << "result 缺少 resultId" << "" << 0 << false;
        // A number is not turned into text for the id, although the count below may be given as
        // text.
        QTest::newRow("numeric id") << R"({"resultId": 5})" << "result 缺少 resultId" << "" << 0 << false;
        QTest::newRow("count text") << R"({"resultId": "r", "sampleCount": "12"})" << "" << "r" << 12 << false;
        // The fraction is cut off, not rounded: 12.9 reads as 12.
        QTest::newRow("count real") << R"({"resultId": "r", "sampleCount": 12.9})" << "" << "r" << 12 << false;
        // An unreadable count falls back to 0 and does not reject the whole record.
        QTest::newRow("count word") << R"({"resultId": "r", "sampleCount": "twelve"})" << "" << "r" << 0 << false;
        // Shows only that wrongly typed sessionId and status do not stop the reading; their values
        // are not compared.
        QTest::newRow("numbers as session and status")
            << R"({"resultId": "r", "sessionId": 3, "status": 4})" << "" << "r" << 0 << false;
        // Entries may be numeric text, even with blanks around it. The " 0.05 " stands at row 2,
        // column 3, the entry the test looks up.
        QTest::newRow("matrix with texts")
            << R"({"resultId": "r", "gripperToCameraMatrix": [["1",0,0,0],[0,1,0,0],[0,0,1," 0.05 "],[0,0,0,1]]})" << ""
            << "r" << 0 << true;
        // An explicit null counts as no matrix, unlike a matrix of the wrong shape, which is an
        // error.
        QTest::newRow("null matrix") << R"({"resultId": "r", "gripperToCameraMatrix": null})" << "" << "r" << 0 << false;
        QTest::newRow("three rows") << R"({"resultId": "r", "gripperToCameraMatrix": [[1,0,0,0],[0,1,0,0],[0,0,1,0]]})"
                                    << "gripperToCameraMatrix 必须是 4x4" << "" << 0 << false;
        QTest::newRow("short row") << R"({"resultId": "r", "gripperToCameraMatrix": [[1,0,0,0],[0,1,0],[0,0,1,0],[0,0,0,1]]})"
                                   << "gripperToCameraMatrix 必须是 4x4" << "" << 0 << false;
        // The shape is right, so this reaches the check of the entries: true is not accepted as 1.
        QTest::newRow("boolean entry")
            << R"({"resultId": "r", "gripperToCameraMatrix": [[true,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]})"
            << "gripperToCameraMatrix 数值非法" << "" << 0 << false;
        // Both the id and the matrix are bad here, and the message shows which check comes first.
        QTest::newRow("id checked before matrix")
            << R"({"gripperToCameraMatrix": [[1]]})" << "result 缺少 resultId" << "" << 0 << false;
    }
    void calibrationResultReads()
    {
        QFETCH(QString, json);
        QFETCH(QString, error);
        QFETCH(QString, resultId);
        QFETCH(int, sampleCount);
        QFETCH(bool, hasMatrix);
        // Parsing stays outside the try block, so broken JSON in a row is not mistaken for the
        // format error under test.
        const Json value = Json::parse(json.toStdString());
        try {
            const CalibrationResult r = CalibrationResult::fromJson(value);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            QVERIFY2(error.isEmpty(), "expected a format error");
            QCOMPARE(r.resultId, resultId);
            QCOMPARE(r.sampleCount, sampleCount);
            QCOMPARE(r.gripperToCameraMatrix.has_value(), hasMatrix);
            if (hasMatrix) {
                QCOMPARE((*r.gripperToCameraMatrix)[2][3], 0.05);
            }
        } catch (const JsonFormatError& e) {
            // If a good row throws, its expected error is empty and the comparison fails, showing
            // the unexpected message.
            QCOMPARE(e.message(), error);
        }
    }

    // The rows cover the accepted ISO 8601 spellings, then inputs that give no time at all instead
    // of an error.
    void optionalDateTime_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("utc");  // ISO in UTC, "local:" + local time, or empty for none
        QTest::newRow("extended Z") << R"("2024-03-05T10:20:30Z")" << "2024-03-05T10:20:30.000Z";
        QTest::newRow("lower z, fraction") << R"("2024-03-05T10:20:30.1234z")" << "2024-03-05T10:20:30.123Z";
        // An offset is subtracted to reach UTC: 10:20:30.5 at +02:00 is 08:20:30.5. The −01:30 in
        // the next row adds instead, giving 11:50:30.
        QTest::newRow("comma fraction, offset") << R"("2024-03-05T10:20:30,5+02:00")" << "2024-03-05T08:20:30.500Z";
        QTest::newRow("basic form") << R"("20240305T102030-0130")" << "2024-03-05T11:50:30.000Z";
        QTest::newRow("hours offset only") << R"("2024-03-05 10:20+05")" << "2024-03-05T05:20:00.000Z";
        QTest::newRow("six-digit year") << R"("+002024-03-05T00:00:00Z")" << "2024-03-05T00:00:00.000Z";
        QTest::newRow("no zone is local") << R"(" 2024-03-05T10:20:30 ")" << "local:2024-03-05T10:20:30";
        QTest::newRow("date only") << R"("2024-03-05")" << "local:2024-03-05T00:00:00";
        QTest::newRow("not a date") << R"("yesterday")" << "";
        QTest::newRow("bad month") << R"("2024-13-05")" << "";
        QTest::newRow("empty") << R"("  ")" << "";
        // A JSON number is not taken as a Unix time; only text is read.
        QTest::newRow("number") << "1700000000" << "";
    }
    void optionalDateTime()
    {
        QFETCH(QString, json);
        QFETCH(QString, utc);
        const Json value = Json::parse(json.toStdString());
        const auto t = calibration_read::optionalDateTime(&value);
        QCOMPARE(t.has_value(), !utc.isEmpty());
        if (!t) {
            return;
        }
        if (utc.startsWith(QLatin1String("local:"))) {
            // A time without a zone must not come back marked as UTC. The second condition lets
            // the test pass on a machine whose local offset equals UTC's.
            QVERIFY(t->timeSpec() != Qt::UTC || t->offsetFromUtc() == t->toLocalTime().offsetFromUtc());
            // Comparing in local time keeps the row independent of the machine's zone; mid(6)
            // drops the six characters of "local:".
            QCOMPARE(t->toLocalTime().toString(Qt::ISODate), utc.mid(6));
        } else {
            QCOMPARE(t->toUTC().toString(Qt::ISODateWithMs), utc);
        }
    }

    void gripperVisualSpec_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("model");  // -1 none
        QTest::addColumn<QString>("asset");
        QTest::addColumn<double>("travelAtHalf");
        QTest::newRow("no gripper") << false << -1 << "assets/models/arm.glb" << 0.0;
        // Switching the gripper on is not enough: without a model the plain arm is shown and the
        // jaws do not travel.
        QTest::newRow("enabled without model") << true << -1 << "assets/models/arm.glb" << 0.0;
        QTest::newRow("T3") << true << 0 << "assets/models/arm_T3.glb" << 0.02;
        QTest::newRow("T3S") << true << 1 << "assets/models/arm_T3S.glb" << 0.02;
    }
    void gripperVisualSpec()
    {
        QFETCH(bool, enabled);
        QFETCH(int, model);
        QFETCH(QString, asset);
        QFETCH(double, travelAtHalf);
        DeviceConfig c;
        c.gripperEnabled = enabled;
        // For −1 the field stays unset, which is how the row without a model differs from model 0.
        if (model >= 0) {
            c.gripperModel = GripperModel(model);
        }
        QCOMPARE(resolveArmModelAssetPath(c), asset);
        QVERIFY(std::abs(gripperJawTravelMetersFromPosition(c, 1.105) - travelAtHalf) < 1e-12);
        // An unknown position means no travel in every row, even with a gripper fitted.
        QCOMPARE(gripperJawTravelMetersFromPosition(c, std::nullopt), 0.0);
    }

    // Pins the default values, since other tests overwrite these fields with short waits and would
    // not notice a change.
    void timingsKeepTheProductsNumbers()
    {
        QCOMPARE(Arm3DViewTimings{}.metricsSettleMs, 50);
        QCOMPARE(HandEyeResultTimings{}.replyWait, std::chrono::milliseconds(6000));
        QCOMPARE(HandEyeResultTimings{}.link.createDelay, std::chrono::milliseconds(500));
    }

    void vrCellsStartAtTheirDefaults()
    {
        // A new scope holds no earlier writes, so the reads below see the initial values.
        ProviderScope scope;
        QCOMPARE(scope.read(vrActiveControllerProvider), QStringLiteral("right"));
        QCOMPARE(scope.read(vrGlobalEnabledProvider), false);
        QCOMPARE(scope.read(vrClientConnectedProvider), false);
        QVERIFY(!scope.read(vrLastReceivedTimeProvider));
        for (const QString& side : {QStringLiteral("left"), QStringLiteral("right")}) {
            QCOMPARE(scope.read(vrIsFollowingProvider(side)), false);
            QCOMPARE(scope.read(vrTriggerHoldProvider(side)), false);
            QVERIFY(!scope.read(vrCurrentHandPoseProvider(side)));
            QVERIFY(!scope.read(vrZeroHandPoseProvider(side)));
            QVERIFY(!scope.read(vrZeroEefPoseProvider(side)));
            QVERIFY(!scope.read(vrLastSentPoseProvider(side)));
        }
        // Each side has its own cell: writing the left one must leave the right one at false.
        scope.set(vrIsFollowingProvider(QStringLiteral("left")), true);
        QCOMPARE(scope.read(vrIsFollowingProvider(QStringLiteral("right"))), false);
        QCOMPARE(scope.read(vrIsFollowingProvider(QStringLiteral("left"))), true);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestArmViewMath)
#include "test_arm_view_math.moc"
