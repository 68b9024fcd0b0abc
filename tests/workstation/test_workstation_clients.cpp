/*
 * Checks the HTTP clients for point-cloud grasping, assembly and print-bed pickup against an
 * in-process fake service: the bytes they send and how they report failure. A test queues a reply
 * for a path on the fake, or relies on its built-in answer, runs a client coroutine through
 * runTask, then looks at the returned model, the exception or the request the fake recorded. Qt
 * Test calls init and cleanup around every test function and every data row, so fake, clients and
 * request log start fresh and a count of one request means exactly this row's call. Functions
 * ending in _data fill the tables that their namesakes fetch by column name.
 */
#include "support/fake_workstation_service.h"
#include "providers/workstation_service_providers.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/json_write.h"
#include "support/test_class.h"

#include <QTcpServer>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

// One instance of every client under test, default-constructed together so that a table row can
// pick whichever it needs from a single argument.
struct Clients {
    PointCloudGraspService pointCloud;
    AssemblyService assembly;
    PrintBedPickupService printBed;
};

// One call of a client, its result dropped.
using Call = std::function<QCoro::Task<void>(Clients&, QString baseUrl)>;

// Gives calls with different result types the one signature that Call needs. The task is taken by
// value, so this coroutine's frame owns it until it finishes, and awaiting it lets an exception
// from the client travel on to the caller.
template <class Task>
QCoro::Task<void> drop(Task task)
{
    co_await std::move(task);
}

// A 4x4 matrix in rows: the last column holds the translation (0.3, 0, 0.15), and the diagonal 1,
// -1, -1 is a half turn about x. The whole numbers are deliberate material for the body checks,
// which expect them written as 1.0 and -1.0.
const AssemblyService::Matrix kPose = {{1, 0, 0, 0.3}, {0, -1, 0, 0.0}, {0, 0, -1, 0.15}, {0, 0, 0, 1}};

// The message of whatever a call throws; empty when it succeeds.
QString failureOf(const std::function<void()>& run)
{
    // Only UserFacingError and what derives from it is turned into text; any other exception
    // leaves this function and fails the test. An empty result is read as success by the callers.
    try {
        run();
        return {};
    } catch (const UserFacingError& e) {
        return e.message();
    }
}

}  // namespace

// Lets QTest store a Call in a table column and QFETCH take it out again. It must stand at global
// scope, outside the unnamed namespace, because the macro specialises a Qt template, and ahead of
// the first addColumn<Call>.
Q_DECLARE_METATYPE(Call)

class TestWorkstationClients : public QObject {
    Q_OBJECT

    FakeWorkstationService* _fake = nullptr;
    // Owned by hand: created in init and deleted in cleanup, so a setting changed on a client,
    // such as the deadline, ends with the test that made it.
    Clients* _clients = nullptr;

    QString base() const { return _fake->baseUrl(); }
    // Needs at least one recorded request, since last() on an empty list is not allowed. The
    // reference points into the fake's own log, so use it before sending anything more.
    const FakeHttpServer::Request& lastRequest() const { return _fake->server().requests().last(); }

private slots:
    void init()
    {
        // The fake is both a child of the test object and deleted in cleanup; deleting a QObject
        // takes it off its parent's list, so it is not destroyed twice.
        _fake = new FakeWorkstationService(this);
        QVERIFY2(_fake->start(testHost()), qPrintable(_fake->errorText()));
        _clients = new Clients;
    }
    void cleanup()
    {
        // Reverse order of init: the clients go while the service they talk to still exists.
        delete _clients;
        delete _fake;
    }

    // Every endpoint: method, path, query and the exact body bytes, keys in order, null kept.
    void endpoints_data()
    {
        // Column order must match the order of the << values in every row below, and the names
        // must match the QFETCH calls in endpoints().
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");
        // The lambdas capture this string by value because they run later, after this function has
        // returned. It only has to turn up in the body; the request itself goes to the base
        // address.
        const QString device = QStringLiteral("http://10.0.0.5:8894");
        QTest::newRow("point-cloud health") << Call([](Clients& c, QString b) { return drop(c.pointCloud.fetchHealth(b)); })
                                            << QByteArray("GET") << "/api/point-cloud-grasp/health" << QByteArray() << QByteArray();
        // A missing session is sent as an explicit null rather than left out, and checkHealth
        // appears although the call passes no such argument. The delay of zero must read 0.0, not
        // 0.
        QTest::newRow("point-cloud scan, new session")
            << Call([device](Clients& c, QString b) {
                   return drop(c.pointCloud.startScan(b, device, std::nullopt, "assembly_review", 1, 0.0, 0.25));
               })
            << QByteArray("POST") << "/api/point-cloud-grasp/scan" << QByteArray()
            << QByteArray(R"({"deviceBaseUrl":"http://10.0.0.5:8894","sessionId":null,"sessionHint":"assembly_review",)"
                          R"("count":1,"intervalSeconds":0.0,"settleSeconds":0.25,"checkHealth":true})");
        QTest::newRow("point-cloud scan, same session")
            << Call([device](Clients& c, QString b) {
                   return drop(c.pointCloud.startScan(b, device, QStringLiteral("s-1"), "grasp", 8, 1.0, 0.5));
               })
            << QByteArray("POST") << "/api/point-cloud-grasp/scan" << QByteArray()
            << QByteArray(R"({"deviceBaseUrl":"http://10.0.0.5:8894","sessionId":"s-1","sessionHint":"grasp",)"
                          R"("count":8,"intervalSeconds":1.0,"settleSeconds":0.5,"checkHealth":true})");
        // The six box numbers go out as one flat array in the order given, and the trailing false
        // becomes removeTablePlane. The two true flags come from the client, not from the call.
        QTest::newRow("reconstruct")
            << Call([](Clients& c, QString b) {
                   return drop(c.pointCloud.reconstruct(b, "s-1", {-110.0, 115.0, 10.0, 100.0, 0.0, 165.0}, false));
               })
            << QByteArray("POST") << "/api/point-cloud-grasp/reconstruct" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","clipGripperPoints":true,"gripperExclusionBoxMm":[-110.0,115.0,10.0,100.0,0.0,165.0],)"
                          R"("removeTablePlane":false,"estimateNormals":true})");
        // Pins the values used when the caller names only the session: table plane removed, voxel
        // 3.0, cluster distance 14.0 and the six-number region. Changing a default in the client
        // must show up here.
        QTest::newRow("segment, defaults")
            << Call([](Clients& c, QString b) { return drop(c.pointCloud.segment(b, "s-1")); }) << QByteArray("POST")
            << "/api/point-cloud-grasp/segment" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","estimateNormals":true,"removeTablePlane":true,"voxelSizeMm":3.0,)"
                          R"("clusterEpsMm":14.0,"roi":[0.1,0.7,-0.3,0.42,0.0,0.3]})");
        // The integer 1 has to arrive as 1.0, so a whole value keeps the same number form as a
        // fractional one. The defaults after it stay as in the row above.
        QTest::newRow("segment, whole voxel")
            << Call([](Clients& c, QString b) { return drop(c.pointCloud.segment(b, "s-1", false, 1)); }) << QByteArray("POST")
            << "/api/point-cloud-grasp/segment" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","estimateNormals":true,"removeTablePlane":false,"voxelSizeMm":1.0,)"
                          R"("clusterEpsMm":14.0,"roi":[0.1,0.7,-0.3,0.42,0.0,0.3]})");
        // Quotes inside a path must be escaped for JSON: the file name part a "b".ply is sent as a
        // \"b\".ply, with its space untouched. The rank stays a plain integer, 2 and not 2.0.
        QTest::newRow("fit") << Call([](Clients& c, QString b) { return drop(c.pointCloud.fit(b, "s-1", "/m/a \"b\".ply", 2)); })
                             << QByteArray("POST") << "/api/point-cloud-grasp/fit" << QByteArray()
                             << QByteArray("{\"sessionId\":\"s-1\",\"modelPath\":\"/m/a \\\"b\\\".ply\",\"clusterRank\":2}");
        // The assembly client asks the point-cloud health path, not one under /api/assembly. That
        // is why statusAndBody queues its replies for that path.
        QTest::newRow("assembly health") << Call([](Clients& c, QString b) { return drop(c.assembly.fetchHealth(b)); })
                                         << QByteArray("GET") << "/api/point-cloud-grasp/health" << QByteArray() << QByteArray();
        QTest::newRow("parts") << Call([](Clients& c, QString b) { return drop(c.assembly.listParts(b)); }) << QByteArray("GET")
                               << "/api/assembly/parts" << QByteArray() << QByteArray();
        // Without a part the query is empty altogether; there must be no bare partId= left behind.
        QTest::newRow("processes, no part") << Call([](Clients& c, QString b) { return drop(c.assembly.listProcesses(b)); })
                                            << QByteArray("GET") << "/api/assembly/processes" << QByteArray() << QByteArray();
        // Characters with a meaning in a query must be percent-encoded: + becomes %2B, the space
        // %20 rather than +, & becomes %26, = becomes %3D, and é its two UTF-8 bytes %C3%A9. A
        // literal + could otherwise be read as a space by the receiver.
        QTest::newRow("processes, part")
            << Call([](Clients& c, QString b) { return drop(c.assembly.listProcesses(b, QStringLiteral("a+b c&d=é"))); })
            << QByteArray("GET") << "/api/assembly/processes" << QByteArray("partId=a%2Bb%20c%26d%3D%C3%A9") << QByteArray();
        // Only the rank 3 and the two ids come from the call. The unset detectionMode is kept as
        // null, unlike the poses of plan-process, which vanish when unset.
        QTest::newRow("estimate") << Call([](Clients& c, QString b) { return drop(c.assembly.estimatePose(b, "s-1", "p-1", 3)); })
                                  << QByteArray("POST") << "/api/assembly/estimate-pose" << QByteArray()
                                  << QByteArray(R"({"sessionId":"s-1","partId":"p-1","clusterRank":3,"autoSelectCluster":true,)"
                                                R"("cameraSource":"wrist","detectionMode":null})");
        // With no poses given, both keys are absent from the body instead of being null.
        QTest::newRow("plan, bare") << Call([](Clients& c, QString b) { return drop(c.assembly.planProcess(b, "s-1", "pr", "p")); })
                                    << QByteArray("POST") << "/api/assembly/plan-process" << QByteArray()
                                    << QByteArray(R"({"sessionId":"s-1","processId":"pr","partId":"p","cameraSource":"wrist"})");
        // Each pose is wrapped in an object with a matrix key holding four rows of four numbers.
        // The current pose comes before the override.
        QTest::newRow("plan, both poses")
            << Call([](Clients& c, QString b) { return drop(c.assembly.planProcess(b, "s-1", "pr", "p", kPose, kPose)); })
            << QByteArray("POST") << "/api/assembly/plan-process" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","processId":"pr","partId":"p","cameraSource":"wrist",)"
                          R"("currentEefPose":{"matrix":[[1.0,0.0,0.0,0.3],[0.0,-1.0,0.0,0.0],[0.0,0.0,-1.0,0.15],[0.0,0.0,0.0,1.0]]},)"
                          R"("placePoseOverride":{"matrix":[[1.0,0.0,0.0,0.3],[0.0,-1.0,0.0,0.0],[0.0,0.0,-1.0,0.15],[0.0,0.0,0.0,1.0]]}})");
        // Skipping the first pose with nullopt must drop only its own key; the second still lands
        // under placePoseOverride.
        QTest::newRow("plan, override only")
            << Call([](Clients& c, QString b) { return drop(c.assembly.planProcess(b, "s-1", "pr", "p", std::nullopt, kPose)); })
            << QByteArray("POST") << "/api/assembly/plan-process" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","processId":"pr","partId":"p","cameraSource":"wrist",)"
                          R"("placePoseOverride":{"matrix":[[1.0,0.0,0.0,0.3],[0.0,-1.0,0.0,0.0],[0.0,0.0,-1.0,0.15],[0.0,0.0,0.0,1.0]]}})");
        QTest::newRow("print health") << Call([](Clients& c, QString b) { return drop(c.printBed.fetchHealth(b)); })
                                      << QByteArray("GET") << "/api/print-bed-pickup/health" << QByteArray() << QByteArray();
        QTest::newRow("printers") << Call([](Clients& c, QString b) { return drop(c.printBed.listPrinters(b)); }) << QByteArray("GET")
                                  << "/api/print-bed-pickup/printers" << QByteArray() << QByteArray();
        QTest::newRow("recipes, no printer") << Call([](Clients& c, QString b) { return drop(c.printBed.listRecipes(b)); })
                                             << QByteArray("GET") << "/api/print-bed-pickup/recipes" << QByteArray() << QByteArray();
        // Same encoding rule as for partId, checked separately because this is another client: a+b
        // c becomes a%2Bb%20c.
        QTest::newRow("recipes, printer")
            << Call([](Clients& c, QString b) { return drop(c.printBed.listRecipes(b, QStringLiteral("a+b c"))); })
            << QByteArray("GET") << "/api/print-bed-pickup/recipes" << QByteArray("printerId=a%2Bb%20c") << QByteArray();
        QTest::newRow("check ready") << Call([](Clients& c, QString b) { return drop(c.printBed.checkReady(b, "pr-1")); })
                                     << QByteArray("POST") << "/api/print-bed-pickup/check-ready" << QByteArray()
                                     << QByteArray(R"({"printerId":"pr-1","robotBusy":false})");
        // The unset note is sent as null, while ready and robotBusy are filled in from defaults.
        QTest::newRow("mark ready") << Call([](Clients& c, QString b) { return drop(c.printBed.markReady(b, "pr-1")); })
                                    << QByteArray("POST") << "/api/print-bed-pickup/mark-ready" << QByteArray()
                                    << QByteArray(R"({"printerId":"pr-1","ready":true,"note":null,"robotBusy":false})");
        // Here too the new session is an explicit null, but it follows robotBusy near the end.
        // Body comparison is byte for byte, so key order counts.
        QTest::newRow("print scan")
            << Call([device](Clients& c, QString b) { return drop(c.printBed.startScan(b, "pr-1", "r-1", device, "print_bed")); })
            << QByteArray("POST") << "/api/print-bed-pickup/scan" << QByteArray()
            << QByteArray(R"({"printerId":"pr-1","recipeId":"r-1","deviceBaseUrl":"http://10.0.0.5:8894","robotBusy":false,)"
                          R"("sessionId":null,"sessionHint":"print_bed"})");
        QTest::newRow("print estimate")
            << Call([](Clients& c, QString b) { return drop(c.printBed.estimatePose(b, "s-1", "pr-1", "r-1")); })
            << QByteArray("POST") << "/api/print-bed-pickup/estimate-pose" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","printerId":"pr-1","recipeId":"r-1","cameraSource":"wrist"})");
        QTest::newRow("print plan, bare") << Call([](Clients& c, QString b) { return drop(c.printBed.plan(b, "s-1", "pr-1", "r-1")); })
                                          << QByteArray("POST") << "/api/print-bed-pickup/plan" << QByteArray()
                                          << QByteArray(R"({"sessionId":"s-1","printerId":"pr-1","recipeId":"r-1","robotBusy":false})");
        // The optional pose is appended after robotBusy, in the same matrix form the assembly
        // client uses.
        QTest::newRow("print plan, pose")
            << Call([](Clients& c, QString b) { return drop(c.printBed.plan(b, "s-1", "pr-1", "r-1", kPose)); })
            << QByteArray("POST") << "/api/print-bed-pickup/plan" << QByteArray()
            << QByteArray(R"({"sessionId":"s-1","printerId":"pr-1","recipeId":"r-1","robotBusy":false,)"
                          R"("currentEefPose":{"matrix":[[1.0,0.0,0.0,0.3],[0.0,-1.0,0.0,0.0],[0.0,0.0,-1.0,0.15],[0.0,0.0,0.0,1.0]]}})");
        QTest::newRow("execute") << Call([](Clients& c, QString b) { return drop(c.printBed.execute(b, "s-1", "pr-1", "r-1")); })
                                 << QByteArray("POST") << "/api/print-bed-pickup/execute" << QByteArray()
                                 << QByteArray(R"({"sessionId":"s-1","printerId":"pr-1","recipeId":"r-1","robotBusy":false})");
    }
    void endpoints()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        // No reply is queued, so the fake's own answer for the path has to satisfy the client's
        // model as well; a parse failure would be thrown through drop and fail the row.
        runTask(call(*_clients, base()));
        // Exactly one request: a client that checked health first or retried would fail here.
        QCOMPARE(_fake->server().requests().size(), 1);
        const auto& request = lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.query, query);
        QCOMPARE(request.body, body);
        // A POST must name exactly application/json, with no charset added, and a GET must carry
        // no Content-Type at all.
        QCOMPARE(request.header("Content-Type"), method == "POST" ? QByteArray("application/json") : QByteArray());
    }

    void baseUrlForms()
    {
        // Surrounding blanks, tabs and newlines are dropped along with one trailing slash, so all
        // three forms reach the same path.
        const QStringList same = {base(), "  " + base() + "/  ", "\t" + base() + "/\n"};
        for (const QString& form : same) {
            runTask(_clients->pointCloud.fetchHealth(form));
            QCOMPARE(lastRequest().path, QStringLiteral("/api/point-cloud-grasp/health"));
        }
        // Two slashes lose one: the path follows the other.
        const QUrl twice = _clients->pointCloud.requests().buildUri(base() + "//", "/api/point-cloud-grasp/health");
        QCOMPARE(twice.path(), QStringLiteral("//api/point-cloud-grasp/health"));
    }

    // Anything but an absolute http(s) address fails before a byte is sent.
    void badBaseSendsNothing_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("empty") << QString();
        // Blank text is non-empty until it is trimmed, so it tests that the check works on the
        // trimmed value.
        QTest::newRow("blank") << QStringLiteral("   ");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:8893");
        QTest::newRow("file") << QStringLiteral("file:///tmp");
        QTest::newRow("qrc") << QStringLiteral("qrc:/x");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:8893");
        QTest::newRow("no host") << QStringLiteral("http://");
        // 99999 lies above 65535, the highest port number.
        QTest::newRow("bad port") << QStringLiteral("http://127.0.0.1:99999");
        QTest::newRow("space in host") << QStringLiteral("http://127.0 .0.1:8893");
    }
    void badBaseSendsNothing()
    {
        QFETCH(QString, baseUrl);
        // The pose is a finite, valid one, so the base address is the only thing that can make
        // this POST fail.
        const QString message = failureOf([&] { runTask(_clients->printBed.plan(baseUrl, "s", "p", "r", kPose)); });
        // The wording is the same for all three clients and, unlike the HTTP failures, names no
        // particular service.
        QCOMPARE(message, QStringLiteral("工作站服务地址无效"));
        QCOMPARE(failureOf([&] { runTask(_clients->assembly.listParts(baseUrl)); }), QStringLiteral("工作站服务地址无效"));
        QCOMPARE(failureOf([&] { runTask(_clients->pointCloud.fetchHealth(baseUrl)); }), QStringLiteral("工作站服务地址无效"));
        QVERIFY(_fake->server().requests().isEmpty());
    }

    void statusAndBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // Nine bodies crossed with five statuses give 45 rows; the expected message is worked out
        // per pair below instead of being listed.
        const QList<std::pair<const char*, QByteArray>> bodies = {
            {"empty", QByteArray()},
            {"html", QByteArray("<html><body>Bad Gateway</body></html>")},
            {"bad utf8", QByteArray("{\"message\":\"\xff\xfe\"}")},
            {"array", QByteArray("[]")},
            {"message text", QByteArray(R"({"message":"工件不存在 <b>"})")},
            {"message number", QByteArray(R"({"message":42})")},
            {"message real", QByteArray(R"({"message":4.5})")},
            {"message false", QByteArray(R"({"message":false})")},
            {"message null", QByteArray(R"({"message":null})")},
        };
        for (const int status : {200, 204, 404, 500, 502}) {
            for (const auto& [name, body] : bodies) {
                QString message;
                // True for well-formed objects only. The bad utf8 body starts with the same prefix
                // but cannot be decoded, so its row name is used to exclude it.
                const bool object = body.startsWith("{\"message\":") && !QByteArray(name).startsWith("bad");
                if (status == 200 && object) {
                    message = QStringLiteral("缺少或非法字段: partCount");  // the object reaches the model
                } else if (status / 100 == 2) {
                    // Covers 200 with anything but an object, and 204 with every body, even a good
                    // object, since a 204 answer has no content to read.
                    message = QStringLiteral("装配服务返回了非法响应");
                } else if (object && !body.contains("null")) {
                    // Cuts the value out of the body: the prefix {"message": is 11 bytes and the
                    // closing brace one more. For {"message":42} that is 14 bytes, so mid(11, 2)
                    // gives 42. Removing the quotes turns the text case into its plain content;
                    // numbers and false are shown as written.
                    message = QString::fromUtf8(body.mid(11, body.size() - 12)).remove('"');
                } else {
                    // Reached when an error status brings no usable message: an empty, broken or
                    // non-object body, or a null message.
                    message = QStringLiteral("装配服务请求失败: HTTP ") + QString::number(status);
                }
                QTest::addRow("%d %s", status, name) << status << body << message;
            }
        }
    }
    void statusAndBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The reply claims to be latin1 HTML, yet the Chinese message must come out intact. The
        // client therefore has to decode the body as UTF-8 JSON whatever the header says.
        _fake->server().enqueue("/api/point-cloud-grasp/health", {status, body, "text/html; charset=latin1"});
        QCOMPARE(failureOf([&] { runTask(_clients->assembly.fetchHealth(base())); }), message);
    }

    // Each client throws only its own type, with its own service word.
    void ownExceptions()
    {
        // One queued reply serves one request, so the replies are queued just ahead of the call
        // that uses them.
        _fake->server().enqueue("/api/point-cloud-grasp/health", {404, ""});
        QVERIFY_THROWS_EXCEPTION(PointCloudGraspException, runTask(_clients->pointCloud.fetchHealth(base())));
        _fake->server().enqueue("/api/point-cloud-grasp/health", {500, ""});
        QCOMPARE(failureOf([&] { runTask(_clients->pointCloud.fetchHealth(base())); }), QStringLiteral("点云抓取服务请求失败: HTTP 500"));
        _fake->server().enqueue("/api/print-bed-pickup/health", {200, "not json"});
        QVERIFY_THROWS_EXCEPTION(PrintBedPickupServiceException, runTask(_clients->printBed.fetchHealth(base())));
        // Valid JSON, but an array: the top level must be an object, just as for text that does
        // not parse.
        _fake->server().enqueue("/api/print-bed-pickup/health", {200, "[1]"});
        QCOMPARE(failureOf([&] { runTask(_clients->printBed.fetchHealth(base())); }), QStringLiteral("打印板取件服务返回了非法响应"));
        _fake->server().enqueue("/api/assembly/parts", {404, R"({"message":"无零件"})"});
        QVERIFY_THROWS_EXCEPTION(AssemblyServiceException, runTask(_clients->assembly.listParts(base())));
        // Model failures come through as they are.
        _fake->server().enqueue("/api/point-cloud-grasp/scan", {200, R"({"captureCount":"8.0"})"});
        // A count given as the text "8.0" is refused by the model, and the error must not be
        // rewrapped as PointCloudGraspException.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, runTask(_clients->pointCloud.startScan(base(), "d", {}, "h", 1, 0, 0)));
    }

    void executeReadsSelectedPlan_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // An absent plan and a null one lead to the same complaint about a field inside the plan,
        // symmetryDeg, while a plan of the wrong type is reported under its own name,
        // selectedPlan.
        QTest::newRow("absent") << QByteArray(R"({"ok":true})") << QStringLiteral("缺少或非法字段: symmetryDeg");
        QTest::newRow("null") << QByteArray(R"({"selectedPlan":null})") << QStringLiteral("缺少或非法字段: symmetryDeg");
        QTest::newRow("text") << QByteArray(R"({"selectedPlan":"plan"})") << QStringLiteral("字段类型错误: selectedPlan");
        // The width arrives as the text "30" and is still accepted; the empty expected message
        // means the call succeeds.
        QTest::newRow("candidate") << QByteArray(R"({"selectedPlan":{"symmetryDeg":0,"score":1,"gripperWidthMm":"30"}})") << QString();
    }
    void executeReadsSelectedPlan()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        _fake->server().enqueue("/api/print-bed-pickup/execute", {200, body});
        QCOMPARE(failureOf([&] { runTask(_clients->printBed.execute(base(), "s", "p", "r")); }), message);
    }

    void fakeFollowsSessions()
    {
        // Nothing is queued here, so this tests the fake's own answers: the count asked for, 3,
        // must come back both as captureCount and as the number of captures.
        const auto first = runTask(_clients->pointCloud.startScan(base(), "d", std::nullopt, "h", 3, 0, 0));
        QCOMPARE(first.captureCount, 3);
        QCOMPARE(first.captures.size(), 3);
        QVERIFY(first.sessionId.startsWith("session-"));
        // Passing the earlier id continues that session; the nullopt call after it must open a
        // different one.
        const auto again = runTask(_clients->pointCloud.startScan(base(), "d", first.sessionId, "h", 1, 0, 0));
        QCOMPARE(again.sessionId, first.sessionId);
        const auto other = runTask(_clients->pointCloud.startScan(base(), "d", std::nullopt, "h", 1, 0, 0));
        QVERIFY(other.sessionId != first.sessionId);
        const auto scene = runTask(_clients->pointCloud.reconstruct(base(), other.sessionId, {}));
        QCOMPARE(scene.sessionId, other.sessionId);
        // The scene path must name a real file on this machine, so that code opening the returned
        // scene has something to read.
        QVERIFY(QFile::exists(scene.scenePath));
    }

    void deadlineAndTransport()
    {
        // Set before the first call so that it covers both slow cases below, and short enough to
        // keep the test quick.
        _clients->pointCloud.requests().deadline = std::chrono::milliseconds(300);
        _fake->server().enqueue("/api/point-cloud-grasp/health", {.behaviour = FakeHttpServer::Behaviour::hang});
        try {
            runTask(_clients->pointCloud.fetchHealth(base()));
            // Reached only if no exception came. QFAIL records the failure and returns, so the
            // later cases are skipped.
            QFAIL("a hanging service must time out");
        } catch (const HttpError& e) {
            QCOMPARE(e.kind(), HttpErrorKind::timeout);
        }
        // Bytes keep coming, but the whole exchange is bounded.
        _fake->server().enqueue("/api/point-cloud-grasp/health",
                                {.body = QByteArray(200, ' ') + "{}", .behaviour = FakeHttpServer::Behaviour::trickle, .intervalMs = 20});
        // The body is 202 bytes, and its leading spaces are legal JSON, so only the deadline can
        // make this call fail. At one byte per 20 ms it would take about 4 s against a limit of
        // 300 ms. A timeout restarted by each arriving byte would not catch this.
        try {
            runTask(_clients->pointCloud.fetchHealth(base()));
            QFAIL("a trickling service must time out");
        } catch (const HttpError& e) {
            QCOMPARE(e.kind(), HttpErrorKind::timeout);
        }
        // The peer dies mid-body.
        _fake->server().enqueue("/api/point-cloud-grasp/health",
                                {.body = R"({"ok":true})", .behaviour = FakeHttpServer::Behaviour::closeAfterHeaders});
        // Only the exception type is checked; the kind of error for a connection cut in the middle
        // of a body is left open.
        QVERIFY_THROWS_EXCEPTION(HttpError, runTask(_clients->pointCloud.fetchHealth(base())));

        // Listening without a port number lets the system pick a free one. The address is built
        // before close(), because serverPort() no longer returns the number afterwards; what
        // remains is a port where nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(testHost()));
        const QString closed = QStringLiteral("http://%1:%2").arg(testHost().toString()).arg(probe.serverPort());
        probe.close();
        try {
            runTask(_clients->assembly.listParts(closed));
            QFAIL("nothing listens there");
        } catch (const HttpError& e) {
            QCOMPARE(e.kind(), HttpErrorKind::network);
        }
    }

    void nonFiniteIsNeverSent()
    {
        AssemblyService::Matrix pose = kPose;
        // kPose is const, so a copy is spoiled. JSON has no way to write NaN or infinity as a
        // number, and one bad cell must stop the whole body.
        pose[0][3] = std::nan("");
        QVERIFY_THROWS_EXCEPTION(JsonWriteError, runTask(_clients->assembly.planProcess(base(), "s", "p", "q", pose)));
        QVERIFY_THROWS_EXCEPTION(JsonWriteError, runTask(_clients->pointCloud.segment(base(), "s", true, INFINITY)));
        // An empty log shows that the body is written in full before anything goes out.
        QVERIFY(_fake->server().requests().isEmpty());
    }

    void cellsShareAndDispose()
    {
        // Declared outside the scope on purpose: this pointer keeps the client object alive after
        // its provider scope has ended.
        std::shared_ptr<AssemblyService> kept;
        {
            ProviderScope scope;
            kept = scope.read(assemblyServiceProvider);
            // Reading the provider twice must give the same instance, not a second client.
            QCOMPARE(scope.read(assemblyServiceProvider), kept);
            QVERIFY(scope.read(pointCloudGraspServiceProvider));
            QVERIFY(scope.read(printBedPickupServiceProvider));
            // Proves the client works while the scope lives, and accounts for the single request
            // counted at the end.
            QCOMPARE(runTask(kept->listParts(base())).partCount, 1);
        }
        // The scope's end closed the client's HTTP client.
        try {
            runTask(kept->listParts(base()));
            QFAIL("a disposed client must not send");
        } catch (const HttpError& e) {
            // The object still exists, but its transport is closed, so the call ends as cancelled
            // rather than as a network failure or a timeout.
            QCOMPARE(e.kind(), HttpErrorKind::cancelled);
        }
        // Still the one request from inside the scope, so the late call never reached the service.
        QCOMPARE(_fake->server().requests().size(), 1);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
QUILLMOOR_TEST_MAIN(TestWorkstationClients)
#include "test_workstation_clients.moc"
