// The calibration runtime client against the fake arm's calibration runtime: replies a real arm
// and a real network give, the readiness wait, the control exchange and the bridge commands.
#include "services/camera_preview_service.h"
#include "services/hand_eye_calibration_service.h"
#include "support/calibration_arm.h"
#include "support/fake_arm.h"
#include "support/fake_arm_calibration.h"
#include "support/fake_arm_camera.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Reply = FakeHttpServer::Reply;
using Behaviour = FakeHttpServer::Behaviour;
using ListShape = FakeArmCalibration::ListShape;

// Written out again inside literals further down: the request text in controlAcks and the command
// frame in bridgeGolden, whose byte count of 44 also depends on its six characters. Change all of
// them together.
const QString serial = QStringLiteral("DEMO01");

// Waits that answers must beat stay long, so a loaded machine never turns a reply into a
// timeout; the rows about a wait running out shorten that one wait (`expiring`).
HandEyeCalibrationTimings shortTimings()
{
    // Starts from the defaults that timingsAsWritten checks, so a field not set here keeps its
    // production value. Tests then change single fields on the service's own copy.
    HandEyeCalibrationTimings t;
    t.controlReplyWait = std::chrono::milliseconds(5000);
    t.httpWait = std::chrono::milliseconds(5000);
    // Has to outlast the delayed readiness that init gives the fake, or the successful wait in
    // runtimeLifecycle would run out first.
    t.readyWait = std::chrono::milliseconds(8000);
    t.pollPause = std::chrono::milliseconds(50);
    t.bridgeOpenWait = std::chrono::milliseconds(3000);
    t.link.createDelay = std::chrono::milliseconds(20);
    return t;
}

// Long enough for a local exchange to get going, short enough to sit through. readinessWait
// doubles it to 1000 ms so that one hanging poll still ends inside the whole wait.
constexpr std::chrono::milliseconds expiring{500};

// "ok" when the task succeeds, "format:<message>" for a record's or the decoder's format error,
// else the calibration failure's text.
template <class T>
QString outcomeOf(QCoro::Task<T> task)
{
    // Handlers are tried from top to bottom, so the last one gets only those user-facing errors
    // that the first two did not take. Any other exception type passes through to the caller.
    try {
        // A QCoro task can be moved but not copied. The coroutine keeps its exception inside the
        // task, so a failure comes out here, within the try, although the service call was
        // evaluated before outcomeOf was entered.
        runTask(std::move(task));
    } catch (const JsonFormatError& e) {
        return QStringLiteral("format:") + e.message();
    } catch (const HandEyeCalibrationException& e) {
        return e.message();
    } catch (const UserFacingError& e) {
        return QStringLiteral("other:") + e.message();
    }
    return QStringLiteral("ok");
}

// Leaves the content type and behaviour of the reply at their defaults. Rows that need a hang, a
// reset, an image type or a body built by size write the Reply out in full.
Reply json(int status, const char* body)
{
    return Reply{status, QByteArray(body)};
}
}  // namespace

// Lets a Reply be a column of test data. The macro specialises a global Qt template, so it has to
// stand outside any namespace, after the anonymous one has closed and before the class uses it.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)

class TestHandEyeService : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeArm> _arm;
    // Members are destroyed in reverse order of declaration: calibration, then camera, then arm.
    // That is the order cleanup follows too, so keep the two in step when adding a fake.
    std::unique_ptr<FakeArmCamera> _camera;
    std::unique_ptr<FakeArmCalibration> _calibration;

    QString ip() const { return testHost().toString(); }

    // The arm with its camera and calibration runtimes; the calibration runtime started.
    HandEyeCalibrationService& started(HandEyeCalibrationService& service)
    {
        // An answer of "started" does not mean ready: a health request straight afterwards still
        // reports "starting". Tests that need readiness must go on to waitUntilRuntimeReady.
        const CalibrationRuntimeStatus status = runTask(service.startRuntime(ip(), serial));
        if (status.status != QLatin1String("started")) {
            // QVERIFY and QCOMPARE expand to a plain return, which does not compile in a function
            // that returns a reference. qFatal ends the whole test program instead of one row.
            qFatal("calibration runtime did not start");
        }
        return service;
    }

private slots:
    void init()
    {
        // Qt Test calls init before each test function and again before each data row, so queued
        // replies, recorded requests and samples never carry over from one row to the next.
        CalibrationArm fakes;
        // Ready only well after the first health request, however slow the machine.
        QVERIFY(fakes.start(serial, 1500));
        // The local bundle dies when init returns. Moving the three pointers into members keeps
        // the fakes alive for the test and lets a test drop one of them by itself.
        _arm = std::move(fakes.arm);
        _camera = std::move(fakes.camera);
        _calibration = std::move(fakes.calibration);
    }

    void cleanup()
    {
        // Runs the event loop while it checks, so that sockets the test has just let go can finish
        // closing before the arm they are connected to is destroyed.
        QTRY_COMPARE(_arm->openControlClients(), 0);
        _calibration.reset();
        // Already empty after runtimeLifecycle, which drops the camera itself; resetting an empty
        // pointer does nothing.
        _camera.reset();
        _arm.reset();
    }

    // The fake runtime as the station sees it: not listening while off, ready after starting,
    // holding the camera while it runs.
    void runtimeLifecycle()
    {
        HandEyeCalibrationService service(shortTimings());
        // Nothing listens yet, so the connection fails outright. The text is the general read
        // failure, not the health timeout that a silent server gives.
        QCOMPARE(outcomeOf(service.fetchRuntimeHealth(ip(), serial)), QStringLiteral("读取标定信息失败，请稍后重试"));
        started(service);
        // This is the first health request the runtime answers, and the fake counts its delay from
        // it. That is why "starting" can be expected here without a race.
        QCOMPARE(runTask(service.fetchRuntimeHealth(ip(), serial)).status, QStringLiteral("starting"));
        const CalibrationRuntimeStatus ready = runTask(service.waitUntilRuntimeReady(ip(), serial));
        QVERIFY(ready.isReady());
        QCOMPARE(ready.serial, serial);
        CameraPreviewService preview;
        preview.timings = HandEyeCalibrationTimings(shortTimings()).runtime();
        // The prefix "other:" shows that the preview service fails with a user-facing error that
        // is not a calibration exception. The same call succeeds below once the runtime has
        // stopped, which proves that the camera was released.
        QCOMPARE(outcomeOf(preview.startPreview(ip(), serial)), QStringLiteral("other:手眼标定正在占用末端相机，请先退出标定"));
        QCOMPARE(runTask(service.stopRuntime(ip(), serial)).status, QStringLiteral("stopped"));
        QCOMPARE(_calibration->runtime(), FakeArmCalibration::Runtime::off);
        QCOMPARE(outcomeOf(service.fetchCameras(ip())), QStringLiteral("读取标定信息失败，请稍后重试"));
        QCOMPARE(runTask(preview.startPreview(ip(), serial)).status, QStringLiteral("started"));
        // Takes the fake camera away while the preview client, a local of this function, still
        // exists; the client is destroyed only when the function returns.
        _camera->reset();
    }

    void listShapes_data()
    {
        // An expected "1/3/2" stands for one camera, three profiles and two boards, in the order
        // in which listShapes fetches them. The other values are the service's error text.
        QTest::addColumn<ListShape>("shape");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << ListShape::named << QStringLiteral("1/3/2");
        QTest::newRow("items") << ListShape::items << QStringLiteral("1/3/2");
        QTest::newRow("data") << ListShape::data << QStringLiteral("1/3/2");
        // A null under the named key counts as absent, so the reader goes on to "items". In the
        // next row the named key holds an object: that is present but wrong, and it fails even
        // though "items" could be read.
        QTest::newRow("named null, items read") << ListShape::nullNamed << QStringLiteral("1/3/2");
        QTest::newRow("named object beats items") << ListShape::objectNamed << QStringLiteral("手眼标定列表响应格式错误");
        // One bad element fails the whole list with a text about the item; it is not skipped to
        // return the remaining records.
        QTest::newRow("a number among the records") << ListShape::numberItem << QStringLiteral("手眼标定列表项格式错误");
    }

    void listShapes()
    {
        QFETCH(ListShape, shape);
        QFETCH(QString, expected);
        HandEyeCalibrationService service(shortTimings());
        started(service);
        _calibration->setListShape(shape);
        QString outcome;
        try {
            const auto cameras = runTask(service.fetchCameras(ip()));
            const auto profiles = runTask(service.fetchProfiles(ip()));
            const auto boards = runTask(service.fetchBoards(ip()));
            outcome = QStringLiteral("%1/%2/%3").arg(cameras.size()).arg(profiles.size()).arg(boards.size());
            // Reached only when all three fetches succeeded. It checks that fields were really
            // read from the records, which the counts alone would not show.
            QCOMPARE(cameras.at(0).defaultProfileId, QStringLiteral("profile-2"));
            QCOMPARE(boards.at(0).squaresX, 7);
        } catch (const HandEyeCalibrationException& e) {
            // Keeps the bare message without a prefix, so the expected column of this test holds
            // plain text, unlike those of the tests that go through outcomeOf.
            outcome = e.message();
        }
        QCOMPARE(outcome, expected);
    }

    // Scripted replies of one path: what each operation makes of them.
    void replies_data()
    {
        // The operation picks both the path that gets the scripted reply and the service call. An
        // expected value is "ok" with details, a bare calibration message, or a text starting with
        // "format:" or "other:".
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        const QString notSupported = QStringLiteral("当前设备暂不支持手眼标定，或标定功能尚未准备好");
        const QString readFailed = QStringLiteral("读取标定信息失败，请稍后重试");
        const QString failed = QStringLiteral("操作失败，请稍后重试");
        QTest::newRow("cameras 404") << "cameras" << json(404, "{}") << notSupported;
        // Reading the cameras ignores the reason in an error body: "no_camera" still gives the
        // general read failure. The frame operation does translate the same reason, as its row
        // below shows.
        QTest::newRow("cameras 500") << "cameras" << json(500, R"({"reason":"no_camera"})") << readFailed;
        // For cameras a body that is not JSON surfaces as a format error, while valid JSON of the
        // wrong kind, the list in the next row, becomes the general read failure. Samples, session
        // and solve turn undecodable bodies into their general failure instead.
        QTest::newRow("cameras not json") << "cameras" << json(200, "<html>") << "format:";
        QTest::newRow("cameras a list") << "cameras" << json(200, "[]") << readFailed;
        QTest::newRow("cameras reset") << "cameras" << Reply{200, {}, "application/json", Behaviour::reset} << readFailed;
        QTest::newRow("cameras hang") << "cameras" << Reply{200, {}, "application/json", Behaviour::hang}
                                      << QStringLiteral("读取标定信息超时");
        QTest::newRow("cameras record fails") << "cameras" << json(200, R"({"cameras":[{"cameraId":"c"}]})")
                                              << QStringLiteral("format:相机缺少 backend");
        // One hundred thousand open brackets: the decoder has to answer with a format error
        // instead of running out of stack.
        QTest::newRow("cameras deeply nested") << "cameras" << Reply{200, QByteArray(100000, '[')} << "format:";
        // A 404 has no single meaning. For samples it is an empty list, for session, result and
        // frame it is "none", and for cameras, solve and health it means calibration is not
        // supported.
        QTest::newRow("samples 404") << "samples" << json(404, "{}") << QStringLiteral("ok:0");
        QTest::newRow("samples not json") << "samples" << json(200, "{") << readFailed;
        QTest::newRow("samples hang") << "samples" << Reply{200, {}, "application/json", Behaviour::hang}
                                      << QStringLiteral("读取标定信息超时");
        QTest::newRow("session 404") << "session" << json(404, "{}") << QStringLiteral("ok:none");
        QTest::newRow("session whole reply") << "session" << json(200, R"({"sessionId":"s7","status":"open"})")
                                             << QStringLiteral("ok:s7");
        QTest::newRow("session not json") << "session" << json(200, "nope") << readFailed;
        QTest::newRow("result 404") << "result" << json(404, "") << QStringLiteral("ok:none");
        // The count comes as the string "6" and is still read as the number 6. The middle 0 says
        // that the reply held no matrix, which is allowed.
        QTest::newRow("result under key") << "result" << json(200, R"({"result":{"resultId":"r2","sampleCount":"6"}})")
                                          << QStringLiteral("ok:r2,0,6");
        // Known reasons have texts of their own. An unknown one, a number in place of a string and
        // a body that is not JSON all end in the general failure.
        QTest::newRow("solve not ready") << "solve" << json(400, R"({"reason":"result_not_ready"})")
                                         << QStringLiteral("当前还没有可用的标定结果");
        QTest::newRow("solve other reason") << "solve" << json(409, R"({"reason":"weird"})") << failed;
        QTest::newRow("solve error not json") << "solve" << json(500, "boom") << failed;
        QTest::newRow("solve numeric reason") << "solve" << json(400, R"({"reason":5})") << failed;
        QTest::newRow("solve session not started") << "solve" << json(400, R"({"reason":"session_not_started"})")
                                                   << QStringLiteral("请先开始标定");
        // The status is looked at before the reason: with 404 the answer is "not supported",
        // although this same reason has its own text under 400.
        QTest::newRow("solve 404") << "solve" << json(404, R"({"reason":"result_not_ready"})") << notSupported;
        QTest::newRow("solve 200 list") << "solve" << json(200, "[1]") << failed;
        QTest::newRow("solve 200 not json") << "solve" << json(200, "{") << failed;
        QTest::newRow("solve hang") << "solve" << Reply{200, {}, "application/json", Behaviour::hang}
                                    << QStringLiteral("操作超时，请稍后重试");
        QTest::newRow("solve reset") << "solve" << Reply{200, {}, "application/json", Behaviour::reset} << failed;
        QTest::newRow("apply inner id only") << "apply" << json(200, R"({"result":{"resultId":"r1"}})")
                                             << QStringLiteral("ok:r1,0,0");
        QTest::newRow("apply whole reply") << "apply" << json(200, R"({"resultId":"r1"})") << QStringLiteral("ok:r1,0,0");
        // "result" is a string here, not an object, so the whole reply is read as the result
        // instead. Its id " r9 " loses the blanks around it and becomes "r9".
        QTest::newRow("apply result not an object") << "apply" << json(200, R"({"result":"r1","resultId":" r9 "})")
                                                    << QStringLiteral("ok:r9,0,0");
        // The server's own message is shown when no reason comes with it. In the next row a known
        // reason wins and the message "m" is dropped.
        QTest::newRow("frame 503 message") << "frame" << json(503, R"({"message":"相机重启中"})") << QStringLiteral("相机重启中");
        QTest::newRow("frame no camera") << "frame" << json(503, R"({"reason":"no_camera","message":"m"})")
                                         << QStringLiteral("当前没有可用相机");
        // A 204 has no picture and counts as a failure, whereas a 404 gives an empty optional that
        // the caller can treat as no frame.
        QTest::newRow("frame 204") << "frame" << Reply{204, {}, {}} << QStringLiteral("获取实时画面失败，请稍后重试");
        QTest::newRow("frame 404") << "frame" << json(404, "{}") << QStringLiteral("ok:none");
        QTest::newRow("frame hang") << "frame" << Reply{200, {}, "image/jpeg", Behaviour::hang}
                                    << QStringLiteral("获取实时画面超时");
        // 17 << 20 is 17,825,792 bytes, more than the client accepts for a frame. The refusal is
        // not a calibration exception, hence "other:".
        QTest::newRow("frame too big") << "frame" << Reply{200, QByteArray(17 << 20, 'x'), "image/jpeg"} << "other:";
        // The runtime claims to be ready, but for "B2" while "DEMO01" was asked for, so the status
        // is not accepted. A serial of blanks only, in the next row, counts as not given and
        // passes.
        QTest::newRow("health other serial ready") << "health" << json(200, R"({"status":"ready","ok":true,"serial":"B2"})")
                                                   << QStringLiteral("当前设备信息已变化，请重新进入标定页面");
        QTest::newRow("health blank serial") << "health" << json(200, R"({"status":"ready","ok":true,"serial":"  "})")
                                             << QStringLiteral("ok:ready");
        QTest::newRow("health 404") << "health" << json(404, "{}") << notSupported;
        QTest::newRow("health hang") << "health" << Reply{200, {}, "application/json", Behaviour::hang}
                                     << QStringLiteral("检查设备状态超时");
    }

    void replies()
    {
        QFETCH(QString, operation);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        HandEyeCalibrationService service(shortTimings());
        started(service);
        // Shortened after the runtime has started and only for hanging rows, so every other reply
        // keeps the long wait.
        if (reply.behaviour == Behaviour::hang) {
            service.timings.httpWait = expiring;
        }
        static const QHash<QString, QString> paths{
            {"cameras", "/api/calibration/cameras"},         {"samples", "/api/calibration/samples"},
            {"session", "/api/calibration/session/current"}, {"result", "/api/calibration/result/current"},
            {"solve", "/api/calibration/solve"},             {"apply", "/api/calibration/result/apply"},
            {"frame", "/api/calibration/preview/frame.jpg"}, {"health", "/api/calibration/runtime/health"},
        };
        // Three times: the HTTP client tries a dropped connection once more.
        for (int i = 0; i < 3; ++i) {
            // Copies that are not used do no harm, because init builds a new fake server for the
            // next row.
            _calibration->server().enqueue(paths.value(operation), reply);
        }
        // Shows a result as id, matrix flag and sample count: id "r2" without a matrix and with
        // six samples becomes "ok:r2,0,6".
        const auto describe = [](const std::optional<CalibrationResult>& r) {
            return r ? QStringLiteral("ok:%1,%2,%3").arg(r->resultId).arg(int(r->gripperToCameraMatrix.has_value())).arg(r->sampleCount)
                     : QStringLiteral("ok:none");
        };
        QString outcome;
        try {
            // An operation name missing from this chain leaves the outcome empty, so the
            // comparison at the end fails instead of passing unnoticed.
            if (operation == QLatin1String("cameras")) {
                runTask(service.fetchCameras(ip()));
                outcome = QStringLiteral("ok");
            } else if (operation == QLatin1String("samples")) {
                outcome = QStringLiteral("ok:%1").arg(runTask(service.fetchSamples(ip())).size());
            } else if (operation == QLatin1String("session")) {
                const auto session = runTask(service.fetchCurrentSession(ip()));
                outcome = QStringLiteral("ok:") + (session ? session->sessionId : QStringLiteral("none"));
            } else if (operation == QLatin1String("result")) {
                outcome = describe(runTask(service.fetchCurrentResult(ip())));
            } else if (operation == QLatin1String("solve")) {
                outcome = describe(runTask(service.solve(ip())));
            } else if (operation == QLatin1String("apply")) {
                outcome = describe(runTask(service.applyResult(ip())));
            } else if (operation == QLatin1String("frame")) {
                const auto frame = runTask(service.fetchPreviewFrameBytes(ip()));
                outcome = frame ? QStringLiteral("ok:%1").arg(frame->size()) : QStringLiteral("ok:none");
            } else if (operation == QLatin1String("health")) {
                outcome = QStringLiteral("ok:") + runTask(service.fetchRuntimeHealth(ip(), serial)).status;
            }
        } catch (const JsonFormatError& e) {
            outcome = QStringLiteral("format:") + e.message();
        } catch (const HandEyeCalibrationException& e) {
            outcome = e.message();
        } catch (const UserFacingError&) {
            // Drops the message, so rows that expect "other:" check only the kind of error, not
            // its wording.
            outcome = QStringLiteral("other:");
        }
        // "format:" alone: any format error (the decoder's own text).
        if (expected == QLatin1String("format:")) {
            QVERIFY2(outcome.startsWith(expected), qPrintable(outcome));
        } else {
            QCOMPARE(outcome, expected);
        }
    }

    // The wait keeps the last failure of its own kind over later not-ready replies, ends at
    // once on a malformed reply, and gives its own text only when no poll failed.
    void readinessWait_data()
    {
        // Replies are listed in the order the polls receive them; readinessWait repeats the last
        // one to fill the rest of the wait.
        QTest::addColumn<QList<Reply>>("replies");
        QTest::addColumn<QString>("expected");
        const Reply starting = json(200, R"({"status":"starting","ok":true})");
        // Two resets make one failed poll, because the HTTP client tries a dropped connection a
        // second time. With a single reset the retry would get "starting" and no failure would be
        // remembered.
        QTest::newRow("refused once then not ready")
            << QList<Reply>{Reply{200, {}, "application/json", Behaviour::reset},
                            Reply{200, {}, "application/json", Behaviour::reset}, starting}
            << QStringLiteral("读取标定信息失败，请稍后重试");
        // The second reply would keep the wait going until it timed out. Getting the format error
        // instead shows that the first reply ended it.
        QTest::newRow("no status ends at once") << QList<Reply>{json(200, R"({"ok":true})"), starting}
                                                << QStringLiteral("format:健康检查缺少 calibration status");
        QTest::newRow("every poll hangs") << QList<Reply>{Reply{200, {}, "application/json", Behaviour::hang}}
                                          << QStringLiteral("检查设备状态超时");
        QTest::newRow("not ready throughout")
            << QList<Reply>{starting}
            << QStringLiteral("等待标定准备完成超时");
        QTest::newRow("ready on a later poll") << QList<Reply>{starting, json(200, R"({"status":"ready","ok":true})")}
                                               << QStringLiteral("ok");
    }

    void readinessWait()
    {
        QFETCH(QList<Reply>, replies);
        QFETCH(QString, expected);
        HandEyeCalibrationService service(shortTimings());
        started(service);
        // The wait runs out before the queued replies do; a hanging poll runs out before the wait.
        service.timings.readyWait = 2 * expiring;
        if (replies.last().behaviour == Behaviour::hang) {
            service.timings.httpWait = expiring;
        }
        // The last reply repeats, so that the fake's own model never answers within the wait.
        QList<Reply> queue = replies;
        // With a wait of 1000 ms and a pause of 50 ms between polls there is room for about 20
        // polls, so 40 extra replies are enough. Raising the wait or cutting the pause calls for
        // more.
        for (int i = 0; i < 40; ++i) {
            queue.append(replies.last());
        }
        for (const Reply& reply : queue) {
            _calibration->server().enqueue(QStringLiteral("/api/calibration/runtime/health"), reply);
        }
        QCOMPARE(outcomeOf(service.waitUntilRuntimeReady(ip(), serial)), expected);
    }

    void controlAcks_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("reply");  // "silence": none
        QTest::addColumn<QString>("expected");
        // A refused start is an exception with a text for its reason. An acknowledgement with
        // status "error", two rows down, is returned to the caller as a status with ok false,
        // shown as "ok:error,0".
        QTest::newRow("start busy") << "start" << R"({"type":"calibration_runtime_ack","status":"rejected","reason":"busy"})"
                                    << QStringLiteral("设备当前忙碌，无法启动手眼标定");
        QTest::newRow("start rejected camera disabled")
            << "start" << R"({"type":"calibration_runtime_ack","status":"rejected","reason":"camera_disabled"})"
            << QStringLiteral("当前设备配置为未连接末端相机");
        QTest::newRow("start status error") << "start" << R"({"type":"calibration_runtime_ack","status":"error"})"
                                            << QStringLiteral("ok:error,0");
        // A message of type "error" does raise an exception on start. Without a reason it is read
        // as calibration not being supported; with an unknown reason it gives the general text.
        QTest::newRow("start error without reason") << "start" << R"({"type":"error"})"
                                                    << QStringLiteral("当前设备暂不支持手眼标定");
        QTest::newRow("start error other reason") << "start" << R"({"type":"error","reason":"overheated"})"
                                                  << QStringLiteral("暂时无法开始标定，请稍后重试");
        QTest::newRow("start without status") << "start" << R"({"type":"calibration_runtime_ack"})"
                                              << QStringLiteral("format:控制消息缺少 calibration status");
        QTest::newRow("start silence") << "start" << "silence" << QStringLiteral("等待设备准备标定超时");
        // Stop hands a rejection back as a status, whereas start turns it into an exception.
        QTest::newRow("stop rejected returned") << "stop"
                                                << R"({"type":"calibration_runtime_stop_ack","status":"rejected","reason":"not_running"})"
                                                << QStringLiteral("ok:rejected,0");
        QTest::newRow("stop silence") << "stop" << "silence" << QStringLiteral("结束标定超时");
    }

    void controlAcks()
    {
        QFETCH(QString, operation);
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        HandEyeCalibrationService service(shortTimings());
        const QString type = operation == QLatin1String("start") ? QStringLiteral("start_calibration_runtime")
                                                                 : QStringLiteral("stop_calibration_runtime");
        if (reply == QLatin1String("silence")) {
            service.timings.controlReplyWait = expiring;
            // An empty script makes the arm take the command and send nothing back, so only the
            // shortened reply wait can end the exchange.
            _arm->script(type, ControlScript{});
        } else {
            _arm->scriptReply(type, Json::parse(reply.toStdString()));
        }
        QString outcome;
        try {
            // Only the chosen branch of the conditional is evaluated, so just one command is sent.
            const CalibrationRuntimeStatus status = runTask(operation == QLatin1String("start")
                                                                ? service.startRuntime(ip(), serial)
                                                                : service.stopRuntime(ip(), serial));
            outcome = QStringLiteral("ok:%1,%2").arg(status.status).arg(int(status.ok));
        } catch (const JsonFormatError& e) {
            outcome = QStringLiteral("format:") + e.message();
        } catch (const HandEyeCalibrationException& e) {
            outcome = e.message();
        }
        QCOMPARE(outcome, expected);
        // Checked for failing rows as well. The test does not go through started, so the request
        // at index 0 is the one under test. It is compared as text, so key order counts and an
        // extra field would fail.
        QCOMPARE(QString::fromStdString(_arm->controlRequests().value(0).dump()),
                 QStringLiteral(R"({"type":"%1","sn":"DEMO01"})").arg(type));
    }

    void sessionStartBody()
    {
        HandEyeCalibrationService service(shortTimings());
        started(service);
        const CalibrationSessionState session =
            runTask(service.startSession(ip(), QStringLiteral("wrist"), QStringLiteral("profile-2"), QStringLiteral("board-1")));
        QCOMPARE(session.sessionId, QStringLiteral("session-1"));
        // The newest request the server recorded, so it has to be looked at before the service
        // makes its next call.
        const auto& request = _calibration->server().requests().constLast();
        QCOMPARE(request.body, QByteArray(R"({"cameraId":"wrist","profileId":"profile-2","boardId":"board-1"})"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Without accepted samples the runtime has nothing to solve; with one it has.
        QCOMPARE(outcomeOf(service.solve(ip())), QStringLiteral("当前还没有可用的标定结果"));
        // Puts an accepted sample straight into the fake's state. The same solve that was refused
        // a moment ago now succeeds and counts exactly this one.
        _calibration->takeSample(true);
        const CalibrationResult result = runTask(service.solve(ip()));
        QCOMPARE(result.sampleCount, 1);
        QVERIFY(result.gripperToCameraMatrix);
        QCOMPARE(runTask(service.applyResult(ip())).resultId, result.resultId);
        // Closing clears the samples along with the session: the session then reads as none and
        // the sample list as empty.
        runTask(service.closeSession(ip()));
        QVERIFY(!runTask(service.fetchCurrentSession(ip())));
        QCOMPARE(runTask(service.fetchSamples(ip())).size(), size_t(0));
        runTask(service.sendRuntimeHeartbeat(ip()));
        QCOMPARE(_calibration->heartbeats(), 1);
    }

    // The zero-gravity command goes on a link of its own: serial frame, one binary command frame,
    // held at least the pause, then closed.
    void bridgeGolden()
    {
        HandEyeCalibrationService service(shortTimings());
        service.timings.bridgeHold = std::chrono::milliseconds(120);
        // A spy records only signals sent after it was made, so it has to exist before the command
        // opens its link.
        QSignalSpy closed(_calibration.get(), &FakeArmCalibration::linkClosed);
        runTask(service.enterZeroGravityMode(ip(), serial));
        QTRY_COMPARE(closed.size(), 1);
        const FakeArmCalibration::BridgeLink link = _calibration->links().value(0);
        QCOMPARE(link.serial, serial);
        QCOMPARE(_arm->linkTextFrames(), QStringList{serial});
        // The length is given because the frame has a zero byte inside and would otherwise be cut
        // there: 15 bytes of "commands_DEMO01", the zero, and 28 bytes of JSON make 44.
        QCOMPARE(_arm->commandFrames(), QList<QByteArray>{QByteArray("commands_DEMO01\0{\"type\":\"zero_gravity_mode\"}", 44)});
        QVERIFY2(link.openMs >= 120, qPrintable(QString::number(link.openMs)));
        // A second command gets a second link instead of reusing the first, so the count of closed
        // links goes to 2.
        runTask(service.enableHoldCurrent(ip(), serial));
        QTRY_COMPARE(closed.size(), 2);
        QCOMPARE(_calibration->linksWith(QStringLiteral("enable_hold_current")).size(), 1);
        // Neither command may show up on the control channel; both go over the bridge only. The
        // calibration runtime was not started for them either.
        QCOMPARE(_arm->controlRequests().size(), 0);
    }

    void bridgeRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero gravity") << "zero" << QStringLiteral("切换零重力模式失败，请确认设备连接正常");
        QTest::newRow("hold") << "hold" << QStringLiteral("恢复普通保持模式失败，请手动切回普通模式");
    }

    void bridgeRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        // With the arm stopped no link can be opened, and each command has to report its own text
        // instead of a shared one.
        _arm->stop();
        HandEyeCalibrationService service(shortTimings());
        service.timings.bridgeOpenWait = expiring;
        QCOMPARE(outcomeOf(command == QLatin1String("zero") ? service.enterZeroGravityMode(ip(), serial)
                                                            : service.enableHoldCurrent(ip(), serial)),
                 expected);
        // Runs in both rows with the zero-gravity command. An address that cannot be parsed gives
        // the same text as a failed connection.
        QCOMPARE(outcomeOf(service.enterZeroGravityMode(QStringLiteral("not-an-ip"), serial)),
                 QStringLiteral("切换零重力模式失败，请确认设备连接正常"));
    }

    // Events arrive as text frames and parse; a frame beyond 1 MiB ends the channel.
    void eventChannel()
    {
        HandEyeCalibrationService service(shortTimings());
        started(service);
        QSignalSpy opened(_calibration.get(), &FakeArmCalibration::eventClientOpened);
        std::unique_ptr<QWebSocket> channel = service.connectEventChannel(ip());
        // Both spies are attached before the event loop runs again, so no signal of the new socket
        // can be missed. The caller owns the socket and closes the channel by destroying it.
        QSignalSpy texts(channel.get(), &QWebSocket::textMessageReceived);
        QSignalSpy disconnected(channel.get(), &QWebSocket::disconnected);
        // Both ends have to be connected before the fake sends anything: first the server has seen
        // the client, then the client's handshake is complete.
        QTRY_COMPARE(opened.size(), 1);
        QTRY_COMPARE(channel->state(), QAbstractSocket::ConnectedState);
        _calibration->takeSample(false, {QStringLiteral("blur"), QStringLiteral(" ")}, std::nullopt, false);
        QTRY_COMPARE(texts.size(), 1);
        const CalibrationRuntimeEvent event = HandEyeCalibrationService::parseEventMessage(texts.at(0).at(0).toString());
        QCOMPARE(event.type, QStringLiteral("sample_rejected"));
        // Two reasons were sent, "blur" and a single blank; parsing drops the blank one.
        QCOMPARE(event.sample->reasons, QStringList{"blur"});
        QCOMPARE(event.sample->accepted, false);
        // 2 << 20 is 2,097,152 characters of one byte each, twice the limit. The channel closes
        // and the frame is never delivered as text, so the count of texts stays at 1.
        _calibration->sendEventText(QString(2 << 20, QLatin1Char('a')));
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(texts.size(), 1);
    }

    void eventParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Valid JSON that is not an object gets the fixed event text. Input that the decoder
        // itself refuses is expected as "syntax".
        QTest::newRow("list") << "[1]" << QStringLiteral("手眼标定事件格式错误");
        QTest::newRow("number") << "7" << QStringLiteral("手眼标定事件格式错误");
        QTest::newRow("not json") << "{type" << QStringLiteral("syntax");
        QTest::newRow("nested deep") << QString(5000, QLatin1Char('[')) << QStringLiteral("syntax");
        // The type comes back exactly as sent, with the markup neither removed nor escaped, so
        // whoever displays it has to treat it as plain text.
        QTest::newRow("markup type") << R"({"type":"<b>x</b>"})" << QStringLiteral("ok:<b>x</b>");
        // 1e308 lies just below the largest double. Such values must not make the parse fail; only
        // the type is compared here.
        QTest::newRow("huge number") << R"({"type":"preview_metrics","sharpness":1e308,"detectedCorners":1e308})"
                                     << QStringLiteral("ok:preview_metrics");
    }

    void eventParsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QString outcome;
        try {
            outcome = QStringLiteral("ok:") + HandEyeCalibrationService::parseEventMessage(text).type;
        } catch (const JsonFormatError& e) {
            // The decoder's wording belongs to the JSON library and may differ between its
            // versions, so anything but the fixed event text is reduced to "syntax".
            outcome = e.message() == QStringLiteral("手眼标定事件格式错误") ? e.message() : QStringLiteral("syntax");
        }
        QCOMPARE(outcome, expected);
    }

    void timingsAsWritten()
    {
        // Pins the production defaults, which the other tests mostly replace through shortTimings.
        // A default changed by mistake would otherwise go unnoticed.
        const HandEyeCalibrationTimings t;
        QCOMPARE(t.readyWait, std::chrono::milliseconds(12000));
        QCOMPARE(t.pollPause, std::chrono::milliseconds(800));
        QCOMPARE(t.controlReplyWait, std::chrono::milliseconds(8000));
        QCOMPARE(t.httpWait, std::chrono::milliseconds(8000));
        QCOMPARE(t.link.createDelay, std::chrono::milliseconds(500));
        QCOMPARE(t.bridgeHold, std::chrono::milliseconds(120));
        QCOMPARE(t.heartbeatPeriod, std::chrono::milliseconds(20000));
        QCOMPARE(t.framePeriod, std::chrono::milliseconds(33));
        // The tests above leave the port alone, so they too reach the fake runtime through this
        // default.
        QCOMPARE(HandEyeCalibrationService().port, quint16(8891));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated moc file has to be included
// at the end; without it the class's meta-object code would have no definition and linking would
// fail.
QUILLMOOR_TEST_GUILESS_MAIN(TestHandEyeService)
#include "test_hand_eye_service.moc"
