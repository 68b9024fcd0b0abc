// The calibration records read from the runtime's replies and events: which key decides the
// failure, what optional keys of the wrong kind give, and what is kept.
#include "models/calibration_runtime.h"
#include "support/test_class.h"

#include <QTest>

#include <functional>

namespace {

// Reads `text` with the named reader; the failure message, or "" when it read.
QString readFailure(const QString& reader, const QString& text)
{
    // Each entry reads one record and throws the value away, since only the failure matters here.
    // A name that is not in the map yields an empty std::function, and calling that throws
    // std::bad_function_call instead of returning a message, so a mistyped reader cannot pass as a
    // successful read.
    static const QHash<QString, std::function<void(const Json&)>> readers{
        {"result", [](const Json& j) { (void)CalibrationResult::fromJson(j); }},
        {"health", [](const Json& j) { (void)CalibrationRuntimeStatus::fromHealthJson(j); }},
        {"control", [](const Json& j) { (void)CalibrationRuntimeStatus::fromControlJson(j); }},
        {"camera", [](const Json& j) { (void)CalibrationCameraInfo::fromJson(j); }},
        {"profile", [](const Json& j) { (void)CalibrationProfile::fromJson(j); }},
        {"board", [](const Json& j) { (void)CalibrationBoardPreset::fromJson(j); }},
        {"session", [](const Json& j) { (void)CalibrationSessionState::fromJson(j); }},
        {"sample", [](const Json& j) { (void)CalibrationSampleSummary::fromJson(j); }},
        {"metrics", [](const Json& j) { (void)CalibrationPreviewMetrics::fromJson(j); }},
        {"event", [](const Json& j) { (void)CalibrationRuntimeEvent::fromJson(j); }},
    };
    // Only a JsonFormatError is turned into a message. Any other exception type leaves this
    // function, so it cannot be taken for an expected refusal.
    try {
        readers.value(reader)(Json::parse(text.toStdString()));
    } catch (const JsonFormatError& e) {
        return e.message();
    }
    // The empty text means the record was read, so a row that expects "" asserts that its input is
    // accepted.
    return QString();
}

// A complete JSON value. The 0.05 in the third row's last column is the entry that resultValues
// looks up to prove the row and column order.
const char* kMatrix = R"([[1,0,0,0],[0,1,0,0],[0,0,1,0.05],[0,0,0,1]])";
// Bare members without the surrounding braces, so that a row can put ids before them and further
// keys such as distCoeffs after them. kBoard is built the same way.
const char* kProfile = R"("imageWidth":640,"imageHeight":360,"cameraMatrix":[[1,0,1],[0,1,1],[0,0,1]])";
// The marker length is a text on purpose: the row that reads this board also shows that a numeric
// text is accepted for a length.
const char* kBoard = R"("dictionary":"D","squaresX":7,"squaresY":5,"squareLengthMm":30,"markerLengthMm":"22")";

}  // namespace

// Checks the record readers on literal JSON, with no arm and no network. Qt Test runs a slot once
// per row of the slot with the same name plus "_data"; the failure rows pin down the exact
// message, the remaining slots the values that come out of a successful read.
class TestCalibrationModels : public QObject {
    Q_OBJECT
private slots:
    void failures_data();
    void failures();
    void resultValues();
    void statusReading();
    void listsAndMetrics();
    void eventFallbacks();
    void startedAt_data();
    void startedAt();
};

// Each row names a reader, the JSON given to it and the exact message expected. Many inputs have
// more than one thing missing, so the message also fixes which key is checked first; reordering
// the checks in a reader breaks these rows.
void TestCalibrationModels::failures_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("message");
    const QString m = QString::fromLatin1(kMatrix);
    const QString p = QString::fromLatin1(kProfile);
    const QString b = QString::fromLatin1(kBoard);
    // The expected messages contain Chinese text, hence fromUtf8 for them, while the reader names
    // are plain ASCII.
    auto row = [](const char* name, const char* reader, const QString& json, const char* message) {
        QTest::newRow(name) << QString::fromLatin1(reader) << json << QString::fromUtf8(message);
    };
    // Three spaces count as missing, because the id is trimmed before it is tested.
    row("result id blank", "result", R"({"resultId":"   "})", "result 缺少 resultId");
    row("result id number", "result", R"({"resultId":5})", "result 缺少 resultId");
    // Only the id can refuse a result here: numbers where sessionId and status are expected do not
    // fail the read.
    row("result session and status numbers", "result", R"({"resultId":"r","sessionId":3,"status":4})", "");
    // The matrix is optional, but one that is given must have four rows of four. A wrong shape and
    // an unreadable entry have different messages.
    row("matrix three rows", "result", R"({"resultId":"r","gripperToCameraMatrix":[[1,0,0,0],[0,1,0,0],[0,0,1,0]]})",
        "gripperToCameraMatrix 必须是 4x4");
    row("matrix short row", "result", R"({"resultId":"r","gripperToCameraMatrix":[[1,0,0,0],[0,1,0],[0,0,1,0],[0,0,0,1]]})",
        "gripperToCameraMatrix 必须是 4x4");
    // Numeric texts count as numbers, even with blanks around them as in " 1 ", whereas the
    // boolean in the next row is refused and not read as 1.
    row("matrix numeric texts", "result",
        R"({"resultId":"r","gripperToCameraMatrix":[["1","0","0","0"],[0,1,0,0],[0,0,1,0],[0,0,0," 1 "]]})", "");
    row("matrix boolean entry", "result", R"({"resultId":"r","gripperToCameraMatrix":[[true,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]})",
        "gripperToCameraMatrix 数值非法");
    row("matrix of an object", "result", R"({"resultId":"r","gripperToCameraMatrix":{}})", "gripperToCameraMatrix 必须是 4x4");
    // The matrix itself is valid and comes first in the text, so the complaint about the id shows
    // that a good matrix does not make up for a missing id.
    row("matrix before a bad id", "result", "{\"gripperToCameraMatrix\":" + m + "}", "result 缺少 resultId");
    // "ok" has to be a real boolean; the text "true" is treated as if the key were missing.
    row("health ok text", "health", R"({"status":"ready","ok":"true"})", "健康检查缺少 ok");
    // Both keys are bad, and the status is the one reported, so it is checked before "ok".
    row("health status before ok", "health", R"({"ok":"x"})", "健康检查缺少 calibration status");
    row("health message number", "health", R"({"status":"ready","ok":true,"message":7})", "");
    row("control without status", "control", R"({"type":"calibration_runtime_ack"})", "控制消息缺少 calibration status");
    row("control blank status", "control", R"({"status":"  "})", "控制消息缺少 calibration status");
    row("camera without backend", "camera", R"({"cameraId":"c","displayName":"d","status":"s"})", "相机缺少 backend");
    // With two keys missing, cameraId is named and backend is not.
    row("camera without id and backend", "camera", R"({"displayName":"d","status":"s"})", "相机缺少 cameraId");
    row("camera without status", "camera", R"({"cameraId":"c","backend":"b","displayName":"d"})", "相机缺少 status");
    row("camera without name", "camera", R"({"cameraId":"c","backend":"b","status":"s"})", "相机缺少 displayName");
    // A missing matrix gets the same shape message as a malformed one, not a "missing key"
    // message.
    row("profile without matrix", "profile", R"({"profileId":"p","cameraId":"c","imageWidth":1,"imageHeight":1})",
        "cameraMatrix 必须是 3x3");
    row("profile without coefficients", "profile", "{\"profileId\":\"p\",\"cameraId\":\"c\"," + p + "}", "");
    // Coefficients may be left out altogether, but a list with a single unreadable entry fails the
    // whole profile; the numeric text "0.1" in the next row is fine.
    row("profile bad coefficient", "profile", "{\"profileId\":\"p\",\"cameraId\":\"c\"," + p + ",\"distCoeffs\":[0.1,\"x\"]}",
        "distCoeffs 格式错误");
    row("profile coefficient texts", "profile", "{\"profileId\":\"p\",\"cameraId\":\"c\"," + p + ",\"distCoeffs\":[\"0.1\",2]}",
        "");
    row("profile width text", "profile", R"({"profileId":"p","cameraId":"c","imageWidth":"wide"})", "profile 缺少 imageWidth");
    // The first row holds the unreadable "x" and the second is too short. The value message wins
    // because rows are read in order, so the first row fails before the second one's length is
    // looked at. The next case has a good first row and therefore gets the shape message.
    row("profile matrix row short", "profile",
        R"({"profileId":"p","cameraId":"c","imageWidth":1,"imageHeight":1,"cameraMatrix":[[1,0,"x"],[0,1],[0,0,1]]})",
        "cameraMatrix 数值非法");
    row("profile matrix second row short", "profile",
        R"({"profileId":"p","cameraId":"c","imageWidth":1,"imageHeight":1,"cameraMatrix":[[1,0,0],[0,1],[0,0,1]]})",
        "cameraMatrix 必须是 3x3");
    row("profile without camera", "profile", R"({"profileId":"p"})", "profile 缺少 cameraId");
    row("board dictionary missing", "board", R"({"boardId":"b","squaresX":7})", "board 缺少 dictionary");
    row("board marker missing", "board", R"({"boardId":"b","dictionary":"D","squaresX":7,"squaresY":5,"squareLengthMm":3})",
        "board 缺少 markerLengthMm");
    row("board reads", "board", "{\"boardId\":\"b\"," + b + "}", "");
    // A boolean is not taken as the integer 1.
    row("board squares boolean", "board", R"({"boardId":"b","dictionary":"D","squaresX":true})", "board 缺少 squaresX");
    row("session without status", "session", R"({"sessionId":"s"})", "session 缺少 status");
    row("sample accepted text", "sample", R"({"sampleId":"s","accepted":"true"})", "sample 缺少 accepted");
    row("sample without id", "sample", R"({"accepted":true})", "sample 缺少 sampleId");
    // Metrics have no required key: three values of the wrong kind still read without a failure.
    row("metrics of anything", "metrics", R"({"boardDetected":"true","sharpness":{},"detectedCorners":[1]})", "");
    row("event without type", "event", R"({"metrics":{}})", "runtime event 缺少 type");
    row("metrics event flat", "event", R"({"type":"preview_metrics","sharpness":"x"})", "");
    // This type is read as a sample even without a nested "sample" object, so the top-level keys
    // must hold a complete sample, and sampleId is absent.
    row("accepted event without sample", "event", R"({"type":"sample_accepted","accepted":true})", "sample 缺少 sampleId");
    // A nested "sample" is read whatever the event type is, and its failure becomes the failure of
    // the event.
    row("rejected event bad nested sample", "event", R"({"type":"other","sample":{"sampleId":"s"}})", "sample 缺少 accepted");
    // For this type a top-level sampleId is not taken as a sample. If it were, the missing
    // "accepted" would fail the row.
    row("other event with a flat sample id", "event", R"({"type":"coverage_hint","sampleId":"s"})", "");
}

void TestCalibrationModels::failures()
{
    QFETCH(QString, reader);
    QFETCH(QString, json);
    QFETCH(QString, message);
    QCOMPARE(readFailure(reader, json), message);
}

// Checks the leniency of the optional numbers: what can be read is converted, and what cannot
// leaves the default or an unset value without failing the record.
void TestCalibrationModels::resultValues()
{
    const auto read = [](const char* text) { return CalibrationResult::fromJson(Json::parse(text)); };
    QCOMPARE(read(R"({"resultId":"  r1 \t"})").resultId, QStringLiteral("r1"));
    // The entries are raw JSON, so the first and last are quoted texts and the middle two are
    // numbers. All must give 12; 12.9 shows that the fraction is cut off, not rounded to 13.
    for (const char* count : {R"("12")", "12.9", "12", R"(" 12 ")"}) {
        const std::string text = std::string(R"({"resultId":"r","sampleCount":)") + count + "}";
        QCOMPARE(CalibrationResult::fromJson(Json::parse(text)).sampleCount, 12);
    }
    QCOMPARE(read(R"({"resultId":"r","sampleCount":"twelve"})").sampleCount, 0);
    // A value far beyond the int range gives 0. Converting such a double to int directly would be
    // undefined behaviour, so the reader has to check the range first.
    QCOMPARE(read(R"({"resultId":"r","sampleCount":1e308})").sampleCount, 0);
    const CalibrationResult bare = read(R"({"resultId":"r"})");
    QVERIFY(!bare.gripperToCameraMatrix);
    QCOMPARE(bare.sampleCount, 0);
    // An explicit null counts as no matrix, unlike the empty object in the failure rows, which is
    // a shape error.
    QVERIFY(!read(R"({"resultId":"r","gripperToCameraMatrix":null})").gripperToCameraMatrix);
    // One value of each kind: the text "0.5" is read as a number, while the boolean leaves
    // consistencyErrorMm unset instead of turning into 1.
    const CalibrationResult full = CalibrationResult::fromJson(Json::parse(
        std::string(R"({"resultId":"r","reprojectionRmsPx":"0.5","consistencyErrorMm":true,"gripperToCameraMatrix":)")
        + kMatrix + "}"));
    QCOMPARE((*full.gripperToCameraMatrix)[2][3], 0.05);
    QCOMPARE(full.reprojectionRmsPx, std::optional<double>(0.5));
    QVERIFY(!full.consistencyErrorMm);
}

void TestCalibrationModels::statusReading()
{
    const auto control = [](const char* text) { return CalibrationRuntimeStatus::fromControlJson(Json::parse(text)); };
    // A control reply carries no "ok" here, so it is derived from the status: "error" and
    // "rejected" give false, and a status such as "started" gives true.
    QVERIFY(!control(R"({"status":"error"})").ok);
    QVERIFY(!control(R"({"status":"rejected","reason":"busy"})").ok);
    QVERIFY(control(R"({"status":" started "})").ok);
    QCOMPARE(control(R"({"status":" started "})").status, QStringLiteral("started"));
    // A control reply is ready on its status alone; a health reply also needs "ok".
    QVERIFY(control(R"({"status":"ready"})").isReady());
    const auto health = [](const char* text) { return CalibrationRuntimeStatus::fromHealthJson(Json::parse(text)); };
    // For a health reply, readiness needs both halves. Each of these two lines breaks just one of
    // them.
    QVERIFY(!health(R"({"status":"ready","ok":false})").isReady());
    QVERIFY(!health(R"({"status":"starting","ok":true})").isReady());
    // The serial is trimmed, while an empty version and a numeric reason both end up unset, so
    // callers need not tell an empty text from a missing one.
    const CalibrationRuntimeStatus ready = health(R"({"status":"ready","ok":true,"serial":" SN ","version":"","reason":1})");
    QVERIFY(ready.isReady());
    QCOMPARE(ready.serial, std::optional<QString>(QStringLiteral("SN")));
    QVERIFY(!ready.version);
    QVERIFY(!ready.reason);
}

void TestCalibrationModels::listsAndMetrics()
{
    // Five entries become three: the empty and the blank one are dropped, the number 3 becomes the
    // text "3", and "  tilt " is trimmed. Order is kept.
    const auto sample = CalibrationSampleSummary::fromJson(
        Json::parse(R"({"sampleId":"s","accepted":false,"score":"0.25","reasons":[""," ","blur",3,"  tilt "]})"));
    QCOMPARE(sample.reasons, (QStringList{"blur", "3", "tilt"}));
    QCOMPARE(sample.score, std::optional<double>(0.25));
    QVERIFY(CalibrationSampleSummary::fromJson(Json::parse(R"({"sampleId":"s","accepted":true,"reasons":"blur"})"))
                .reasons.isEmpty());
    // The text "true" is not a detection and leaves the flag unset, while numeric values are
    // lenient: "24" gives 24 and 12.7 gives 12.
    const auto metrics = CalibrationPreviewMetrics::fromJson(
        Json::parse(R"({"boardDetected":"true","detectedCorners":"24","poseFreshnessMs":12.7,"message":"  m "})"));
    QVERIFY(!metrics.boardDetected);
    QCOMPARE(metrics.detectedCorners, std::optional<int>(24));
    QCOMPARE(metrics.poseFreshnessMs, std::optional<int>(12));
    QCOMPARE(metrics.message, std::optional<QString>(QStringLiteral("m")));
    // A reported false must remain distinguishable from a flag that was not reported.
    QCOMPARE(CalibrationPreviewMetrics::fromJson(Json::parse(R"({"boardDetected":false})")).boardDetected,
             std::optional<bool>(false));
    const auto camera = CalibrationCameraInfo::fromJson(
        Json::parse(R"({"cameraId":" c ","backend":"b","displayName":"末端 ","status":"s","defaultProfileId":" "})"));
    QCOMPARE(camera.cameraId, QStringLiteral("c"));
    QCOMPARE(camera.displayName, QStringLiteral("末端"));
    QVERIFY(!camera.defaultProfileId);
    const auto board = CalibrationBoardPreset::fromJson(Json::parse(std::string(R"({"boardId":"b",)") + kBoard + "}"));
    QCOMPARE(board.squaresX, 7);
    QCOMPARE(board.squaresY, 5);
}

void TestCalibrationModels::eventFallbacks()
{
    const auto read = [](const char* text) { return CalibrationRuntimeEvent::fromJson(Json::parse(text)); };
    const auto flat = read(R"({"type":"preview_metrics","sharpness":3,"boardDetected":true})");
    QVERIFY(flat.metrics);
    QCOMPARE(flat.metrics->sharpness, std::optional<double>(3));
    QCOMPARE(flat.metrics->boardDetected, std::optional<bool>(true));
    // Nested metrics win over top-level keys; other types carry none without "metrics".
    QCOMPARE(read(R"({"type":"preview_metrics","sharpness":3,"metrics":{"sharpness":4}})").metrics->sharpness,
             std::optional<double>(4));
    QVERIFY(!read(R"({"type":"coverage_hint","sharpness":3})").metrics);
    QVERIFY(!read(R"({"type":"preview_metrics"})").sample);
    // A hint falls back to "message" when "hint" is missing or blank, and a given hint wins over
    // the message. The error text falls back to "reason" in the same way below.
    const auto hint = read(R"({"type":"coverage_hint","message":" tilt more "})");
    QCOMPARE(hint.hint, std::optional<QString>(QStringLiteral("tilt more")));
    QCOMPARE(read(R"({"type":"coverage_hint","hint":"h","message":"m"})").hint, std::optional<QString>("h"));
    QCOMPARE(read(R"({"type":"coverage_hint","hint":" ","message":"m"})").hint, std::optional<QString>("m"));
    QCOMPARE(read(R"({"type":"session_error","reason":"r"})").errorMessage, std::optional<QString>("r"));
    QCOMPARE(read(R"({"type":"session_error","errorMessage":"e","reason":"r"})").errorMessage,
             std::optional<QString>("e"));
    // Without a nested object the sample is built from the event's own keys, reasons included.
    const auto flatSample = read(R"({"type":"sample_rejected","sampleId":"s9","accepted":false,"reasons":["blur"]})");
    QCOMPARE(flatSample.sample->sampleId, QStringLiteral("s9"));
    QCOMPARE(flatSample.sample->reasons, QStringList{"blur"});
}

void TestCalibrationModels::startedAt_data()
{
    // The value column holds raw JSON, so the quotation marks belong to the text; that is how one
    // row can pass a number.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime utc(QDate(2026, 5, 1), QTime(8, 30), Qt::UTC);
    QTest::newRow("zulu") << R"("2026-05-01T08:30:00Z")" << utc;
    // 10:30 at two hours ahead of UTC is 08:30 UTC, the same instant as in the row above.
    QTest::newRow("offset") << R"("2026-05-01T10:30:00+02:00")" << utc;
    // Without a zone the time is taken as local, and the blanks around it are trimmed.
    QTest::newRow("local") << R"(" 2026-05-01T08:30:00 ")" << QDateTime(QDate(2026, 5, 1), QTime(8, 30), Qt::LocalTime);
    QTest::newRow("unparsable") << R"("yesterday")" << QDateTime();
    QTest::newRow("empty") << R"("")" << QDateTime();
    QTest::newRow("number") << "1714552200" << QDateTime();
}

void TestCalibrationModels::startedAt()
{
    QFETCH(QString, value);
    QFETCH(QDateTime, expected);
    const auto session = CalibrationSessionState::fromJson(
        Json::parse((R"({"sessionId":"s","status":"open","acceptedSamples":"3","startedAt":)" + value + "}").toStdString()));
    QCOMPARE(session.acceptedSamples, 3);
    // An invalid QDateTime stands for "no start time" on both sides, so the three unreadable rows
    // pass whether the field is unset or holds an invalid time.
    QCOMPARE(session.startedAt.value_or(QDateTime()), expected);
    // QDateTime equality compares instants, not how they are expressed, so the time spec needs its
    // own check. For the offset row this means the value is kept as UTC and not with its +02:00.
    if (expected.isValid()) {
        QCOMPARE(session.startedAt->timeSpec(), expected.timeSpec());
    }
}

QUILLMOOR_TEST_GUILESS_MAIN(TestCalibrationModels)
#include "test_calibration_models.moc"
