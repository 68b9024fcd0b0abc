/*
 * Feeds JSON to the workstation model readers and checks what they accept, which values they fall
 * back to and the exact text they fail with. The readers sit in one table by name; dropEachKey,
 * failures and planEdits look one up, hand it an altered fixture or a small literal and compare
 * outcome(), which gives a JsonFormatError's text or an empty one. A second table says which
 * top-level keys may not be dropped. The remaining tests mostly call a model's fromJson directly
 * and look at the fields. Both tables are only read, so no test depends on another.
 */
#include "models/workstation_assembly.h"
#include "models/workstation_point_cloud.h"
#include "models/workstation_print_bed.h"
#include "support/workstation_fixtures.h"
#include "support/test_class.h"

#include <QSet>
#include <QTest>

#include <functional>

namespace {

using Reader = std::function<void(const Json&)>;

// The fixture a reader's reply lives in, where it is not the reader's own name: the assembly
// health is the point-cloud service's health reply.
QString fixtureOf(const QString& reader)
{
    return reader == QLatin1String("assembly_health") ? QStringLiteral("point_cloud_health") : reader;
}

// Every top-level reader by name.
const QHash<QString, Reader>& readers()
{
    // The lambdas throw the model away; only whether the read throws matters here. The name is
    // also the row label and, through fixtureOf(), leads to the fixture, so a reader added here is
    // picked up by fixturesRead() and dropEachKey() and needs a fixture. Returning a reference to
    // the one static table keeps begin() and end() of the loops in the same container.
    static const QHash<QString, Reader> table = {
        {"point_cloud_health", [](const Json& j) { PointCloudGraspServiceHealth::fromJson(j); }},
        {"point_cloud_scan", [](const Json& j) { PointCloudScanResult::fromJson(j); }},
        {"point_cloud_reconstruct", [](const Json& j) { PointCloudReconstructionResult::fromJson(j); }},
        {"point_cloud_segment", [](const Json& j) { PointCloudSegmentationResult::fromJson(j); }},
        {"point_cloud_fit", [](const Json& j) { PointCloudPoseFitResult::fromJson(j); }},
        {"assembly_health", [](const Json& j) { AssemblyServiceHealth::fromJson(j); }},
        {"assembly_parts", [](const Json& j) { AssemblyPartsCatalog::fromJson(j); }},
        {"assembly_processes", [](const Json& j) { AssemblyProcessesCatalog::fromJson(j); }},
        {"assembly_estimate", [](const Json& j) { AssemblyPoseEstimateResult::fromJson(j); }},
        {"assembly_plan", [](const Json& j) { AssemblyProcessPlanResult::fromJson(j); }},
        {"print_bed_health", [](const Json& j) { PrintBedPickupHealth::fromJson(j); }},
        {"print_bed_printers", [](const Json& j) { PrintBedPickupPrintersCatalog::fromJson(j); }},
        {"print_bed_recipes", [](const Json& j) { PrintBedPickupRecipesCatalog::fromJson(j); }},
        {"print_bed_ready", [](const Json& j) { PrintBedPickupReadyCheck::fromJson(j); }},
        {"print_bed_estimate", [](const Json& j) { PrintBedPickupPoseEstimateResult::fromJson(j); }},
        {"print_bed_plan", [](const Json& j) { PrintBedPickupPlanResult::fromJson(j); }},
    };
    return table;
}

// What dropping one key of a fixture gives: the message, or none when the reply still reads.
const QHash<QString, QHash<QString, QString>>& requiredKeys()
{
    // The inner table maps the dropped key to the key the message names. They differ where an
    // object is dropped: without "part" the complaint is about collisionPaddingMm, a number inside
    // it. The two readers without an entry, point_cloud_health and print_bed_ready, have no
    // required top-level key.
    static const QHash<QString, QHash<QString, QString>> table = {
        {"point_cloud_scan", {{"captureCount", "captureCount"}}},
        {"point_cloud_reconstruct", {{"pointCount", "pointCount"}, {"captureCount", "captureCount"}}},
        {"point_cloud_segment", {{"clusterCount", "clusterCount"}}},
        {"point_cloud_fit", {{"clusterRank", "clusterRank"}, {"finalFitness", "finalFitness"}, {"finalInlierRmse", "finalInlierRmse"}}},
        {"assembly_health", {{"partCount", "partCount"}, {"processCount", "processCount"}}},
        {"assembly_parts", {{"partCount", "partCount"}}},
        {"assembly_processes", {{"processCount", "processCount"}}},
        // Without "clusterRank" the asked rank still reads, then the used one fails.
        {"assembly_estimate", {{"clusterRank", "clusterRank"}, {"confidence", "confidence"}, {"fitness", "fitness"}, {"rmse", "rmse"}, {"part", "collisionPaddingMm"}}},
        {"assembly_plan", {{"part", "collisionPaddingMm"}, {"process", "pregraspDistanceMm"}}},
        {"print_bed_health", {{"printerCount", "printerCount"}, {"recipeCount", "recipeCount"}}},
        {"print_bed_printers", {{"printerCount", "printerCount"}}},
        {"print_bed_recipes", {{"recipeCount", "recipeCount"}}},
        {"print_bed_estimate", {{"confidence", "confidence"}, {"fitness", "fitness"}, {"rmse", "rmse"}, {"clusterRank", "clusterRank"}, {"part", "collisionPaddingMm"}}},
        {"print_bed_plan", {{"recipe", "bedClearanceMm"}, {"part", "collisionPaddingMm"}}},
    };
    return table;
}

// The message a read gives, or an empty text when it succeeds.
QString outcome(const Reader& read, const Json& json)
{
    // Only JsonFormatError is turned into text. Any other exception leaves this function, so a
    // reader that fails with the wrong type stops the test rather than matching a row.
    try {
        read(json);
        return {};
    } catch (const JsonFormatError& e) {
        return e.message();
    }
}

Json parsed(const char* text)
{
    return Json::parse(text);
}

QString missing(const QString& key)
{
    // The text says "missing or invalid field", so one message covers an absent key and a value
    // that cannot be used, such as captureCount given as a list. The tests compare it whole,
    // prefix included.
    return QStringLiteral("缺少或非法字段: ") + key;
}

QString typeError(const QString& key)
{
    // The text says "wrong field type": it is expected for poses, matrices and coordinate lists
    // that are present in the wrong form, whereas scalar fields get the message of missing().
    return QStringLiteral("字段类型错误: ") + key;
}

QList<QList<double>> rows(std::initializer_list<QList<double>> r)
{
    return QList<QList<double>>(r);
}

}  // namespace

class TestWorkstationModels : public QObject {
    Q_OBJECT

private slots:
    void fixturesRead()
    {
        for (auto it = readers().begin(); it != readers().end(); ++it) {
            QVERIFY2(outcome(it.value(), workstationFixture(fixtureOf(it.key()))).isEmpty(), qPrintable(it.key()));
        }
        const auto plan = AssemblyProcessPlanResult::fromJson(workstationFixture("assembly_plan"));
        QVERIFY(plan.selectedPlan);
        QCOMPARE(plan.selectedPlan->graspFrameLabel, QStringLiteral("顶部夹取"));
        QCOMPARE(plan.selectedPlan->gripperWidthMm, 50.0);
        QVERIFY(plan.selectedPlan->graspPose.matrixExact);
        QVERIFY(plan.selectedPlan->insertionPose);
        QCOMPARE(plan.process.sequence.size(), 7);
        const auto segment = PointCloudSegmentationResult::fromJson(workstationFixture("point_cloud_segment"));
        QCOMPARE(segment.clusters.size(), 2);
        QCOMPARE(segment.clusters[1].rank, 1);
        QCOMPARE(segment.clusters[1].centroidXyz, (QList<double>{0.45, 0.1, 0.02}));
        const auto ready = PrintBedPickupReadyCheck::fromJson(workstationFixture("print_bed_ready"));
        QCOMPARE(ready.reportedState.at("bedTemperatureC").get<double>(), 28.0);
    }

    // Every key of every reply dropped in turn: the required ones fail naming the right key,
    // all others still read. The plans' selected candidates are walked the same way.
    void dropEachKey_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // The health fixture is walked twice, once for each reader that shares it:
        // point_cloud_health still reads without partCount, while assembly_health fails.
        for (auto it = readers().begin(); it != readers().end(); ++it) {
            const Json json = workstationFixture(fixtureOf(it.key()));
            // A reader without an entry gets an empty table, a key without an entry an empty name;
            // both lead to an empty expected message, which is what outcome() gives for a
            // successful read.
            const auto required = requiredKeys().value(it.key());
            for (const auto& [key, value] : json.items()) {
                const QString k = QString::fromStdString(key);
                const QString name = required.value(k);
                QTest::addRow("%s/%s", qPrintable(it.key()), qPrintable(k))
                    << it.key() << k << (name.isEmpty() ? QString() : missing(name));
            }
            // This matches assembly_plan and print_bed_plan. Both candidate types require the same
            // three numbers, and each message names the dropped key itself, so a set is enough.
            if (it.key().endsWith("_plan")) {
                const QSet<QString> candidateRequired{"symmetryDeg", "score", "gripperWidthMm"};
                for (const auto& [key, value] : json.at("selectedPlan").items()) {
                    const QString k = QString::fromStdString(key);
                    QTest::addRow("%s/selectedPlan.%s", qPrintable(it.key()), qPrintable(k))
                        << it.key() << QStringLiteral("selectedPlan.") + k
                        << (candidateRequired.contains(k) ? missing(k) : QString());
                }
            }
        }
    }
    void dropEachKey()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, path);
        QFETCH(QString, message);
        Json json = workstationFixture(fixtureOf(fixture));
        const QStringList parts = path.split('.');
        // holder walks down to the object that owns the last part of the path. For
        // "selectedPlan.score" the loop runs once and score is erased from the candidate; for
        // "captureCount" it does not run and the key goes from the reply itself. Dots separate the
        // parts, so a key with a dot in it could not be reached.
        Json* holder = &json;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            holder = &holder->at(parts[i].toStdString());
        }
        holder->erase(parts.last().toStdString());
        QCOMPARE(outcome(readers().value(fixture), json), message);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        const QString scan = "point_cloud_scan";
        // Text has to be a plain integer, so "8.0" fails, although the real number 8.9 is accepted
        // and cut to 8 in integersAndReals().
        QTest::newRow("count with a point") << scan << QByteArray(R"({"captureCount": "8.0"})") << missing("captureCount");
        QTest::newRow("count absent") << scan << QByteArray("{}") << missing("captureCount");
        QTest::newRow("count null") << scan << QByteArray(R"({"captureCount": null})") << missing("captureCount");
        QTest::newRow("count true") << scan << QByteArray(R"({"captureCount": true})") << missing("captureCount");
        QTest::newRow("count text true") << scan << QByteArray(R"({"captureCount": "true"})") << missing("captureCount");
        QTest::newRow("count 1e300") << scan << QByteArray(R"({"captureCount": 1e300})") << missing("captureCount");
        QTest::newRow("count text 1e300") << scan << QByteArray(R"({"captureCount": "1e300"})") << missing("captureCount");
        // 2^64 is one past the largest unsigned 64-bit integer and 2^63, in the next row, one past
        // the largest signed one. 2^63 - 1 still reads, as integersAndReals() shows.
        QTest::newRow("count 2^64") << scan << QByteArray(R"({"captureCount": 18446744073709551616})") << missing("captureCount");
        QTest::newRow("count 2^63") << scan << QByteArray(R"({"captureCount": 9223372036854775808})") << missing("captureCount");
        QTest::newRow("count text 2^63") << scan << QByteArray(R"({"captureCount": "9223372036854775808"})") << missing("captureCount");
        QTest::newRow("count NaN text") << scan << QByteArray(R"({"captureCount": "NaN"})") << missing("captureCount");
        QTest::newRow("count list") << scan << QByteArray(R"({"captureCount": [8]})") << missing("captureCount");
        // Both frameId and captureCount are missing; naming frameId shows that the list is read
        // before the count. Reading them in another order would change the message.
        QTest::newRow("captures read first") << scan << QByteArray(R"({"captures": [{"captureIndex": 0}]})") << missing("frameId");
        // Numeric text is refused in this matrix, unlike in the pose matrices of poseMatrix(),
        // where "0.2" is read as 0.2.
        QTest::newRow("capture matrix text entry")
            << scan
            << QByteArray(R"({"captureCount": 1, "captures": [{"captureIndex": 0, "frameId": 1,
               "baseToCameraMatrix": [[1,0,0,0],[0,1,0,"1"],[0,0,1,0],[0,0,0,1]]}]})")
            << typeError("baseToCameraMatrix");
        QTest::newRow("centroid as text") << "point_cloud_segment"
                                          << QByteArray(R"({"clusterCount": 1, "clusters": [{"rank": 0, "clusterId": 0,
                                             "pointCount": 3, "centroidXyz": ["0.1", 0.2, 0.3]}]})")
                                          << typeError("centroidXyz");
        // A finalTransform of the wrong kind fails, while one that is absent leaves the matrix and
        // translation empty, as integersAndReals() checks.
        QTest::newRow("fit transform list") << "point_cloud_fit"
                                            << QByteArray(R"({"finalTransform": [], "clusterRank": 0, "finalFitness": 1, "finalInlierRmse": 0})")
                                            << typeError("finalTransform");
        // One row of two entries is enough to fail on the text, so the entries are checked even
        // though the shape is not 4x4. A capture's matrix with three rows is passed over instead.
        QTest::newRow("fit matrix text") << "point_cloud_fit"
                                         << QByteArray(R"({"finalTransform": {"matrix": [[1, "0"]]}, "clusterRank": 0,
                                            "finalFitness": 1, "finalInlierRmse": 0})")
                                         << typeError("matrix");
        QTest::newRow("fit fitness NaN text") << "point_cloud_fit"
                                              << QByteArray(R"({"clusterRank": 0, "finalFitness": "NaN", "finalInlierRmse": 0})")
                                              << missing("finalFitness");
        QTest::newRow("fit fitness inf text") << "point_cloud_fit"
                                              << QByteArray(R"({"clusterRank": 0, "finalFitness": " inf ", "finalInlierRmse": 0})")
                                              << missing("finalFitness");
        QTest::newRow("health no process count") << "assembly_health" << QByteArray(R"({"ok": true, "partCount": 1})")
                                                 << missing("processCount");
        // When requestedClusterRank is absent the reader takes clusterRank for it, and a failure
        // of that value is still reported under the requested key. With both missing, or with "x"
        // as the only rank, the message therefore names requestedClusterRank.
        QTest::newRow("estimate without any rank") << "assembly_estimate" << QByteArray("{}") << missing("requestedClusterRank");
        QTest::newRow("estimate rank text") << "assembly_estimate" << QByteArray(R"({"clusterRank": "x"})")
                                            << missing("requestedClusterRank");
        QTest::newRow("estimate without part")
            << "assembly_estimate" << QByteArray(R"({"clusterRank": 2, "confidence": 1, "fitness": 1, "rmse": 0})")
            << missing("collisionPaddingMm");
        // confidence, fitness, rmse and part are absent too, so the message also shows that the
        // pose is read before them.
        QTest::newRow("pose as text") << "assembly_estimate"
                                      << QByteArray(R"({"clusterRank": 2, "objectPose": "none"})") << typeError("objectPose");
        QTest::newRow("grasp frame pose list")
            << "assembly_parts" << QByteArray(R"({"parts": [{"collisionPaddingMm": 1, "graspFrames": [{"eefPoseInObject": []}]}]})")
            << typeError("eefPoseInObject");
        QTest::newRow("print health no recipes") << "print_bed_health" << QByteArray(R"({"ok": true, "printerCount": 1})")
                                                 << missing("recipeCount");
        QTest::newRow("recipe without clearance") << "print_bed_recipes"
                                                  << QByteArray(R"({"recipes": [{"recipeId": "r"}], "recipeCount": 1})")
                                                  << missing("bedClearanceMm");
        QTest::newRow("printer pose as number") << "print_bed_printers"
                                                << QByteArray(R"({"printers": [{"stationFrameInBase": 3}], "printerCount": 1})")
                                                << typeError("stationFrameInBase");
    }
    void failures()
    {
        QFETCH(QString, reader);
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        // The text is parsed before outcome() is entered, so a malformed row raises the parser's
        // own exception and cannot pass for a reader's failure.
        QCOMPARE(outcome(readers().value(reader), Json::parse(json.constData())), message);
    }

    // Edits of the plan fixtures and what they give.
    void planEdits_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("message");
        // insertionPose is optional, and the text "none" counts as no pose. The next row gives
        // placePose the same text and fails, though dropping placePose altogether still reads, as
        // dropEachKey() checks.
        QTest::newRow("insertion none") << "assembly_plan"
                                        << QByteArray(R"([{"op": "replace", "path": "/selectedPlan/insertionPose", "value": "none"}])")
                                        << QString();
        QTest::newRow("place none") << "assembly_plan"
                                    << QByteArray(R"([{"op": "replace", "path": "/selectedPlan/placePose", "value": "none"}])")
                                    << typeError("placePose");
        QTest::newRow("alternative without score")
            << "assembly_plan" << QByteArray(R"([{"op": "remove", "path": "/alternativePlans/0/score"}])") << missing("score");
        // Only a list is walked. The object is passed over, so its unusable score is never looked
        // at.
        QTest::newRow("alternatives as object")
            << "assembly_plan" << QByteArray(R"([{"op": "replace", "path": "/alternativePlans", "value": {"score": "x"}}])") << QString();
        // The message names the entry, reach, and not rejectSummary. As an "add" works whether or
        // not the key exists, these rows do not depend on which reasons the fixture lists.
        QTest::newRow("reject entry real") << "assembly_plan"
                                           << QByteArray(R"([{"op": "add", "path": "/rejectSummary/reach", "value": 1.5e300}])")
                                           << missing("reach");
        QTest::newRow("reject entry text") << "assembly_plan"
                                           << QByteArray(R"([{"op": "add", "path": "/rejectSummary/reach", "value": "1.5"}])")
                                           << missing("reach");
        QTest::newRow("reject entry 2^64") << "print_bed_plan"
                                           << QByteArray(R"([{"op": "add", "path": "/rejectSummary/reach", "value": 18446744073709551616}])")
                                           << missing("reach");
        QTest::newRow("reject summary list") << "assembly_plan"
                                             << QByteArray(R"([{"op": "replace", "path": "/rejectSummary", "value": ["x"]}])") << QString();
        QTest::newRow("process distance missing")
            << "assembly_plan" << QByteArray(R"([{"op": "remove", "path": "/process/insertionDistanceMm"}])")
            << missing("insertionDistanceMm");
        QTest::newRow("print plan without readyCheck")
            << "print_bed_plan" << QByteArray(R"([{"op": "remove", "path": "/readyCheck"}])") << QString();
        QTest::newRow("print candidate width NaN text")
            << "print_bed_plan" << QByteArray(R"([{"op": "replace", "path": "/selectedPlan/gripperWidthMm", "value": "NaN"}])")
            << missing("gripperWidthMm");
    }
    void planEdits()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, patch);
        QFETCH(QString, message);
        // patch() gives an edited copy and throws when a path to replace or remove does not exist,
        // so a row cannot silently test an unchanged fixture.
        const Json json = workstationFixture(fixture).patch(Json::parse(patch.constData()));
        QCOMPARE(outcome(readers().value(fixture), json), message);
    }

    void integersAndReals()
    {
        QCOMPARE(PointCloudScanResult::fromJson(parsed(R"({"captureCount": "8"})")).captureCount, 8);
        QCOMPARE(PointCloudScanResult::fromJson(parsed(R"({"captureCount": " 8 "})")).captureCount, 8);
        QCOMPARE(PointCloudScanResult::fromJson(parsed(R"({"captureCount": 8.9})")).captureCount, 8);
        // -8.9 gives -8, so reals are cut towards zero; rounding down would give -9.
        QCOMPARE(PointCloudScanResult::fromJson(parsed(R"({"captureCount": -8.9})")).captureCount, -8);
        QCOMPARE(PointCloudScanResult::fromJson(parsed(R"({"captureCount": 9223372036854775807})")).captureCount,
                 std::numeric_limits<qint64>::max());
        const auto scan = PointCloudScanResult::fromJson(parsed(R"({"captureCount": 8})"));
        QCOMPARE(scan.sessionId, QString());
        QVERIFY(scan.captures.isEmpty());
        // An object, a number and a list of non-objects all give no captures and no failure. In
        // [1, 2] the list itself is right, but each entry is dropped.
        for (const char* captures : {R"({"a": 1})", "3", "[1, 2]"}) {
            Json json = parsed(R"({"captureCount": 1})");
            json["captures"] = Json::parse(captures);
            QVERIFY(PointCloudScanResult::fromJson(json).captures.isEmpty());
        }
        // A three-row matrix is no 4x4 and reads as nothing, whatever its entries.
        QCOMPARE(PointCloudScanResult::fromJson(parsed(R"({"captureCount": 1, "captures": [{"captureIndex": 0,
                 "frameId": 1, "baseToCameraMatrix": [[1,0,0,"x"],[0,1,0,0],[0,0,1,0]]}]})"))
                     .captures.size(),
                 1);
        const auto fit = PointCloudPoseFitResult::fromJson(parsed(R"({"clusterRank": 0, "finalFitness": "0.5", "finalInlierRmse": 1e-3})"));
        QCOMPARE(fit.finalFitness, 0.5);
        QVERIFY(fit.matrix.isEmpty());
        QVERIFY(fit.translationXyz.isEmpty());
        // Optional integers and passed-over keys never fail, however large.
        QCOMPARE(PointCloudGraspServiceHealth::fromJson(parsed(R"({"sessionCount": 1e300})")).status, QStringLiteral("unknown"));
        QVERIFY(AssemblyPoseEstimateResult::fromJson(workstationFixture("assembly_estimate").patch(Json::parse(
                    R"([{"op": "replace", "path": "/clusterCandidatesEvaluated", "value": 1e300}])")))
                    .autoSelectedCluster);
    }

    void textsAndBooleans()
    {
        // Only the JSON literal true counts as true. The text "true" and the number 1 give false
        // without failing, unlike numbers, for which numeric text is accepted.
        const auto health = PointCloudGraspServiceHealth::fromJson(parsed(R"({"ok": "true", "open3dReady": 1, "message": 42})"));
        QVERIFY(!health.ok);
        QVERIFY(!health.open3dReady);
        QCOMPARE(health.message, std::optional<QString>(QStringLiteral("42")));
        QCOMPARE(health.status, QStringLiteral("unknown"));
        QVERIFY(!PointCloudGraspServiceHealth::fromJson(parsed(R"({"ok": 1})")).ok);
        QCOMPARE(PointCloudGraspServiceHealth::fromJson(parsed(R"({"status": 2.5})")).status, QStringLiteral("2.5"));
        // A status of another kind becomes text: 2.5 above gives "2.5", and an object gives its
        // compact JSON, without the spaces of the input.
        QCOMPARE(PointCloudGraspServiceHealth::fromJson(parsed(R"({"status": {"a": [1, true]}})")).status,
                 QStringLiteral(R"({"a":[1,true]})"));
        const auto part = AssemblyPartSpec::fromJson(parsed(R"({"collisionPaddingMm": 2, "templateNeedsReview": "yes"})"));
        QVERIFY(!part.templateNeedsReview);
        const auto health3 = AssemblyServiceHealth::fromJson(
            parsed(R"({"partCount": 1, "processCount": 2, "supportedCameraSources": ["wrist", null, 3, "<b>x</b>"]})"));
        // Every entry is kept in its place and turned into text, null included, so four entries
        // give four strings. Markup comes through unchanged.
        QCOMPARE(health3.supportedCameraSources, (QList<QString>{"wrist", "null", "3", "<b>x</b>"}));
    }

    void poseMatrix_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<QList<double>>>("rows");
        QTest::addColumn<bool>("exact");
        // An entry that cannot be read becomes 0 and clears matrixExact. Here "x" alone causes
        // that: the next row keeps the numeric text, has no "x" and is exact.
        QTest::newRow("numeric text and unreadable text")
            << QByteArray(R"({"matrix": [[1, 0, 0, "0.2"], [0, 1, 0, "x"], [0, 0, 1, 0.3], [0, 0, 0, 1]]})")
            << rows({{1, 0, 0, 0.2}, {0, 1, 0, 0}, {0, 0, 1, 0.3}, {0, 0, 0, 1}}) << false;
        QTest::newRow("numeric text only")
            << QByteArray(R"({"matrix": [[1, 0, 0, "0.2"], [0, 1, 0, " -0.1 "], [0, 0, 1, 0.3], [0, 0, 0, 1]]})")
            << rows({{1, 0, 0, 0.2}, {0, 1, 0, -0.1}, {0, 0, 1, 0.3}, {0, 0, 0, 1}}) << true;
        // With three rows nothing is kept, not even the readable ones, and the matrix counts as
        // inexact, as it does when it is absent.
        QTest::newRow("three rows") << QByteArray(R"({"matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]})") << rows({})
                                    << false;
        QTest::newRow("absent") << QByteArray("{}") << rows({}) << false;
        // A short row is kept at its length of three and not padded, and in the next row an entry
        // that is no list becomes an empty row. Code that indexes four columns has to check the
        // sizes or matrixExact first.
        QTest::newRow("short row") << QByteArray(R"({"matrix": [[1, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
                                   << rows({{1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << false;
        QTest::newRow("row not a list") << QByteArray(R"({"matrix": [5, [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
                                        << rows({{}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << false;
        // null, a boolean, a list and the text NaN each give 0 in this and the following rows;
        // true is not read as 1.
        QTest::newRow("null entry") << QByteArray(R"({"matrix": [[1, 0, 0, null], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
                                    << rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << false;
        QTest::newRow("boolean entry") << QByteArray(R"({"matrix": [[1, 0, 0, true], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
                                       << rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << false;
        QTest::newRow("list entry") << QByteArray(R"({"matrix": [[1, 0, 0, [0.2]], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
                                    << rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << false;
        QTest::newRow("NaN text") << QByteArray(R"({"matrix": [[1, 0, 0, "NaN"], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
                                  << rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << false;
        QTest::newRow("1e300 stays exact")
            << QByteArray(R"({"matrix": [[1, 0, 0, 1e300], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})")
            << rows({{1, 0, 0, 1e300}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}) << true;
    }
    void poseMatrix()
    {
        QFETCH(QByteArray, json);
        QFETCH(QList<QList<double>>, rows);
        QFETCH(bool, exact);
        const auto pose = AssemblyPoseInfo::fromJson(Json::parse(json.constData()));
        QCOMPARE(pose.matrix, rows);
        // The null row and others above expect the same rows as a matrix with a real 0 there, so
        // only matrixExact tells the two apart.
        QCOMPARE(pose.matrixExact, exact);
    }

    void optionalObjects()
    {
        Json plan = workstationFixture("assembly_plan");
        for (const char* value : {"null", "[1]", "\"plan\""}) {
            plan["selectedPlan"] = Json::parse(value);
            QVERIFY2(!AssemblyProcessPlanResult::fromJson(plan).selectedPlan, value);
        }
        // The fixture is loaded afresh because selectedPlan now holds the text "plan", into which
        // a key cannot be set.
        plan = workstationFixture("assembly_plan");
        plan["selectedPlan"]["insertionPose"] = "none";
        QVERIFY(!AssemblyProcessPlanResult::fromJson(plan).selectedPlan->insertionPose);

        Json estimate = workstationFixture("assembly_estimate");
        // The reply has to read with clusterRank as its only rank, first with the requested rank
        // absent and then with it null, so null counts as absent.
        estimate.erase("requestedClusterRank");
        estimate["clusterRank"] = 2;
        QCOMPARE(AssemblyPoseEstimateResult::fromJson(estimate).clusterRank, 2);
        estimate["requestedClusterRank"] = nullptr;
        QCOMPARE(AssemblyPoseEstimateResult::fromJson(estimate).clusterRank, 2);

        // An empty reply reads with every default, since the ready check has no required key. The
        // state is then an empty object, not null, and a state of the wrong kind, such as [1]
        // below, gives the same.
        const auto ready = PrintBedPickupReadyCheck::fromJson(Json::object());
        QVERIFY(!ready.ready);
        QCOMPARE(ready.mode, QStringLiteral("manual"));
        QVERIFY(ready.reportedState.is_object() && ready.reportedState.empty());
        QVERIFY(ready.reasons.isEmpty());
        QVERIFY(PrintBedPickupReadyCheck::fromJson(parsed(R"({"reportedState": [1]})")).reportedState.empty());

        Json pbPlan = workstationFixture("print_bed_plan");
        // A plan without readyCheck gets the same defaults as an empty check, so a missing one
        // does not read as ready.
        pbPlan.erase("readyCheck");
        const auto readPlan = PrintBedPickupPlanResult::fromJson(pbPlan);
        QVERIFY(!readPlan.readyCheck.ready);
        QCOMPARE(readPlan.readyCheck.mode, QStringLiteral("manual"));

        // The clearance is all this reader needs, and it may be numeric text; the modes then take
        // their defaults.
        const auto recipe = PrintBedPickupRecipe::fromJson(parsed(R"({"bedClearanceMm": "2"})"));
        QCOMPARE(recipe.layoutMode, QStringLiteral("single_part_single_pick"));
        QCOMPARE(recipe.detachMode, QStringLiteral("cool_then_direct_pick"));
        QCOMPARE(recipe.bedClearanceMm, 2.0);
        // The count is taken as reported and not compared with the list: a count of 2 with an
        // empty list still reads.
        QVERIFY(PrintBedPickupPrintersCatalog::fromJson(parsed(R"({"printerCount": 2, "printers": []})")).printers.isEmpty());
        QCOMPARE(PrintBedPickupHealth::fromJson(parsed(R"({"ok": false, "printerCount": 1, "recipeCount": 0})")).status,
                 QStringLiteral("unknown"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestWorkstationModels)
#include "test_workstation_models.moc"
