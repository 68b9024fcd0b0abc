// The camera runtime clients against the fake arm: control acknowledgements, health, the
// readiness wait and frames, over the replies a real arm and a real network give.
#include "services/camera_preview_service.h"
#include "services/capture_runtime_service.h"
#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/fake_capture_runtime.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QElapsedTimer>
#include <QTest>

namespace {
using Reply = FakeHttpServer::Reply;
using Behaviour = FakeHttpServer::Behaviour;

// The same text stands in the expected requests and health bodies below; the serial check compares
// against it, so it has to change in all those places together.
const QString serial = QStringLiteral("DEMO01");

// The rows about a wait running out shorten that one wait of the usual long ones (`expiring`).
constexpr std::chrono::milliseconds expiring{400};

Json obj(const char* text)
{
    return Json::parse(text);
}

// The message of whatever the task throws; "" when it succeeds.
template <class T>
QString failureOf(QCoro::Task<T> task)
{
    // UserFacingError alone is caught. Any other exception leaves the helper and the test
    // function, so a failure without a text for the user cannot pass as a matching message.
    try {
        runTask(std::move(task));
    } catch (const UserFacingError& e) {
        return e.message();
    }
    return {};
}

// Names the exception type instead of its text, for failures whose wording is not the point. C++
// takes the first handler that fits, so a type derived from another one in this list has to stand
// before it.
template <class T>
QString failureKind(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const CameraPreviewException&) {
        return QStringLiteral("preview");
    } catch (const CaptureRuntimeException&) {
        return QStringLiteral("capture");
    } catch (const JsonFormatError&) {
        return QStringLiteral("format");
    } catch (const HttpError&) {
        return QStringLiteral("transport");
    } catch (const CommunicatorException&) {
        return QStringLiteral("link");
    }
    return QStringLiteral("none");
}
}  // namespace

// Lets QTest data columns and QFETCH carry these types. The macro specialises a Qt template and so
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)
Q_DECLARE_METATYPE(ControlStep)

class TestCameraRuntimeClients : public QObject {
    Q_OBJECT

private:
    // Stays null until a test calls arm(). The tests about a refused control port and invalid
    // addresses rely on that: they run with no control service listening.
    std::unique_ptr<FakeArm> _arm;

    // Starts the fake arm on first use and hands out the same one for the rest of the test.
    FakeArm& arm()
    {
        if (!_arm) {
            FakeArm::Options options;
            options.host = testHost();
            options.serial = serial;
            _arm = std::make_unique<FakeArm>(options);
            if (!_arm->start()) {
                // QVERIFY returns without a value and cannot be used in a function that returns a
                // reference, so a failed start ends the whole run.
                qFatal("fake arm: %s", qPrintable(_arm->errorString()));
            }
        }
        return *_arm;
    }

    // The control service and the HTTP servers of the tests share this host; the HTTP port is
    // handed to the services separately.
    QString ip() const { return testHost().toString(); }

private slots:
    void cleanup()
    {
        if (_arm) {
            // The clients have to close their control links after an exchange, whatever its
            // outcome. QTRY turns the event loop so that a close still under way gets through, and
            // the count has to be read before the arm is destroyed.
            QTRY_COMPARE(_arm->openControlClients(), 0);
        }
        _arm.reset();
    }

    // The control exchange of the preview start: the first acknowledgement or "error" decides,
    // other messages are skipped, and the wait counts from the send.
    void previewStart_data()
    {
        // A step is a JSON message, or raw text in its second field, with an optional delay in
        // milliseconds as the third. The row "noise then busy error" sends a status message,
        // broken JSON and then the error, and the third one decides.
        QTest::addColumn<QList<ControlStep>>("steps");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<QString>("expected");  // failure text, or "ok:<status>"

        const ControlStep noise{obj(R"({"type":"status","battery":80})")};
        const ControlStep notJson{{}, QStringLiteral("{not json")};
        QTest::newRow("noise then busy error")
            << QList<ControlStep>{noise, notJson, {obj(R"({"type":"error","reason":"busy"})")}} << false
            << QStringLiteral("设备当前忙碌，无法启动末端画面");
        QTest::newRow("started") << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":"started"})")}}
                                 << false << QStringLiteral("ok:started");
        // A missing reason reads as "not supported", whereas a reason that is not known, further
        // down, asks the user to try again later.
        QTest::newRow("rejected without reason")
            << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":"rejected"})")}} << false
            << QStringLiteral("当前设备暂不支持末端画面");
        QTest::newRow("rejected busy_by_calibration")
            << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":"rejected","reason":"busy_by_calibration"})")}}
            << false << QStringLiteral("手眼标定正在占用末端相机，请先退出标定");
        QTest::newRow("rejected unknown reason")
            << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":"rejected","reason":"x"})")}} << false
            << QStringLiteral("暂时无法启动末端画面，请稍后重试");
        // A reason that is present but not text counts as an unknown one, not as a missing one: 7
        // gives the try-again text, not the "not supported" text.
        QTest::newRow("error with numeric reason")
            << QList<ControlStep>{{obj(R"({"type":"error","reason":7})")}} << false
            << QStringLiteral("暂时无法启动末端画面，请稍后重试");
        QTest::newRow("no status") << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack"})")}} << false
                                   << QStringLiteral("控制消息缺少 preview status");
        QTest::newRow("empty status")
            << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":""})")}} << false
            << QStringLiteral("控制消息缺少 preview status");
        // A status that is a number is treated like a missing or empty one and is not converted to
        // text.
        QTest::newRow("status as number")
            << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":1})")}} << false
            << QStringLiteral("控制消息缺少 preview status");
        // The acknowledgement comes after 900 ms, while previewStart() cuts this row's wait to 400
        // ms.
        QTest::newRow("late ack") << QList<ControlStep>{{obj(R"({"type":"camera_preview_ack","status":"started"})"), {}, 900}}
                                  << false << QStringLiteral("等待设备准备末端画面超时");
        // A link closed by the arm gives the same time-out text as silence, not a link error of
        // its own.
        QTest::newRow("closed without reply") << QList<ControlStep>{} << true << QStringLiteral("等待设备准备末端画面超时");
        QTest::newRow("silence") << QList<ControlStep>{} << false << QStringLiteral("等待设备准备末端画面超时");
    }

    void previewStart()
    {
        QFETCH(QList<ControlStep>, steps);
        QFETCH(bool, closeAfter);
        QFETCH(QString, expected);
        // The script has to be in place before the service sends, since the arm answers as soon as
        // the request comes in.
        arm().script(QStringLiteral("start_camera_preview"), ControlScript{steps, closeAfter});
        CameraPreviewService service(shortCaptureRuntimeTimings());
        // The rows that wait for nothing are told by their expected text. The others keep the long
        // wait, so a slow machine does not turn their replies into time-outs.
        if (expected == QStringLiteral("等待设备准备末端画面超时")) {
            service.timings.controlReplyWait = expiring;
        }
        QString outcome;
        try {
            outcome = QStringLiteral("ok:") + runTask(service.startPreview(ip(), serial)).status;
        } catch (const UserFacingError& e) {
            outcome = e.message();
        }
        QCOMPARE(outcome, expected);
        const QList<Json> sent = arm().controlRequests();
        // One request whatever the outcome: a refusal or a time-out must not make the client send
        // again. The text comparison below also pins the order of the keys.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent[0].dump()), QStringLiteral(R"({"type":"start_camera_preview","sn":"DEMO01"})"));
    }

    // A rejected stop is handed back as a status, where a rejected start throws. The reply has no
    // "ok" field, and the status object reports false for it.
    void previewStopReturnsStatusUnchecked()
    {
        arm().scriptReply(QStringLiteral("stop_camera_preview"),
                          obj(R"({"type":"camera_preview_stop_ack","status":"rejected","reason":"not_running"})"));
        CameraPreviewService service(shortCaptureRuntimeTimings());
        const CameraPreviewRuntimeStatus status = runTask(service.stopPreview(ip(), serial));
        QCOMPARE(status.status, QStringLiteral("rejected"));
        QCOMPARE(status.ok, false);
        QCOMPARE(status.reason, QStringLiteral("not_running"));
    }

    // The capture runtime reads its acknowledgement more leniently than the preview: a missing
    // status is an error there but passes here as "unknown" and not ready. "busy" also has a
    // different text, one that names the calibration.
    void captureStart_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rejected without reason") << QString::fromUtf8(R"({"type":"capture_runtime_ack","status":"rejected"})")
                                                 << QStringLiteral("暂时无法开始抓取采集，请稍后重试");
        QTest::newRow("rejected busy") << QString::fromUtf8(R"({"type":"capture_runtime_ack","status":"rejected","reason":"busy"})")
                                       << QStringLiteral("手眼标定正在使用相机，请先退出标定");
        QTest::newRow("error unknown type") << QString::fromUtf8(R"({"type":"error","reason":"unknown_message_type"})")
                                            << QStringLiteral("当前设备暂不支持抓取采集 runtime");
        QTest::newRow("no status counts as started") << QString::fromUtf8(R"({"type":"capture_runtime_ack"})")
                                                     << QStringLiteral("ok:unknown,ready=0");
        // Numbers are turned into text: serial 42 and version 1.5 give "ok:ready,ready=1,42,1.5".
        QTest::newRow("numbers as text") << QString::fromUtf8(R"({"type":"capture_runtime_ack","status":"ready","serial":42,"version":1.5})")
                                         << QStringLiteral("ok:ready,ready=1,42,1.5");
    }

    void captureStart()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        arm().scriptReply(QStringLiteral("start_capture_runtime"), Json::parse(reply.toStdString()));
        CaptureRuntimeService service(shortCaptureRuntimeTimings());
        QString outcome;
        try {
            const CaptureRuntimeStatus status = runTask(service.startRuntime(ip(), serial));
            // The outcome puts the status and the ready flag, as 0 or 1, into one string. Serial
            // and version are added when the reply carried a serial, which keeps the expected text
            // of the other rows short.
            outcome = QStringLiteral("ok:%1,ready=%2").arg(status.status).arg(int(status.isReady()));
            if (!status.serial.isEmpty()) {
                outcome += QLatin1Char(',') + status.serial + QLatin1Char(',') + status.version;
            }
        } catch (const CaptureRuntimeException& e) {
            outcome = e.message();
        }
        QCOMPARE(outcome, expected);
    }

    // Nobody listens on the control port: the send fails with the link's own error at once,
    // long before the 8 s reply wait.
    void refusedControlServiceFailsWithoutWaiting()
    {
        // Starts from the default timings, not the test ones, so that the long reply wait is
        // really in force. The arm is not started, so the connection is refused.
        CameraRuntimeTimings timings;
        timings.link.createDelay = std::chrono::milliseconds(20);
        CameraPreviewService service(timings);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(failureKind(service.startPreview(ip(), serial)), QStringLiteral("link"));
        // Half of the 8 s reply wait: a client that waited for a reply after the failed connection
        // would go past it, while a slow machine still has room.
        QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // An empty text, a host with a path and an address with a port are refused by the control
    // calls and the HTTP calls alike. No arm is running, so the address text alone has to bring
    // the failure.
    void invalidAddressSendsNothing()
    {
        CameraPreviewService preview(shortCaptureRuntimeTimings());
        CaptureRuntimeService capture(shortCaptureRuntimeTimings());
        for (const QString& bad : {QStringLiteral(""), QStringLiteral("arm.local/x"), QStringLiteral("1.2.3.4:80")}) {
            QCOMPARE(failureOf(preview.startPreview(bad, serial)), QStringLiteral("设备地址无效"));
            QCOMPARE(failureOf(preview.fetchPreviewHealth(bad, serial)), QStringLiteral("设备地址无效"));
            QCOMPARE(failureOf(preview.fetchPreviewFrameBytes(bad)), QStringLiteral("设备地址无效"));
            QCOMPARE(failureOf(capture.startRuntime(bad, serial)), QStringLiteral("设备地址无效"));
        }
    }

    // One health reply of each runtime: the reading rules, the serial check and the mapping of
    // HTTP failures, time-out apart from reset.
    void health_data()
    {
        // Each reply is judged by both clients. The preview needs a boolean "ok" and a status and
        // is ready when they are true and "ready"; for the capture runtime either one of the two
        // is enough.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("preview");  // "ready", "not ready", or kind:text
        QTest::addColumn<QString>("capture");

        auto body = [](const char* text) { return Reply{200, QByteArray(text)}; };
        QTest::newRow("ready") << body(R"({"ok":true,"status":"ready","serial":"DEMO01"})") << QString::fromUtf8("ready") << QString::fromUtf8("ready");
        // The text "true" is not accepted as a boolean by the preview client. The capture client
        // is ready here through its status.
        QTest::newRow("ok as text") << body(R"({"ok":"true","status":"ready"})") << QString::fromUtf8("format:健康检查缺少 ok")
                                    << QString::fromUtf8("ready");
        QTest::newRow("ready without ok") << body(R"({"status":"ready"})") << QString::fromUtf8("format:健康检查缺少 ok") << QString::fromUtf8("ready");
        QTest::newRow("ok with other status") << body(R"({"ok":true,"status":"starting"})") << QString::fromUtf8("not ready")
                                              << QString::fromUtf8("ready");
        QTest::newRow("no status") << body(R"({"ok":true})") << QString::fromUtf8("format:健康检查缺少 preview status") << QString::fromUtf8("ready");
        // An empty serial skips the comparison with the expected one, as a missing serial does; a
        // different serial, in the next row, is a failure.
        QTest::newRow("blank serial passes") << body(R"({"ok":true,"status":"ready","serial":""})") << QString::fromUtf8("ready")
                                             << QString::fromUtf8("ready");
        QTest::newRow("other arm") << body(R"({"ok":true,"status":"ready","serial":"OTHER"})")
                                   << QString::fromUtf8("preview:当前设备信息已变化，请重新进入末端画面")
                                   << QString::fromUtf8("capture:当前设备信息已变化，请重新进入视觉抓取页面");
        // Valid JSON that is not an object is the client's own failure in both. Text that is not
        // JSON, in the next row, leaves the preview client as a format error, while the capture
        // client turns it into its own exception.
        QTest::newRow("list") << body("[1,2]") << QString::fromUtf8("preview:读取末端画面信息失败，请稍后重试")
                              << QString::fromUtf8("capture:读取抓取采集状态失败，请稍后重试");
        QTest::newRow("not json") << body("<html>") << QString::fromUtf8("format:") << QString::fromUtf8("capture:读取抓取采集状态失败，请稍后重试");
        QTest::newRow("404") << Reply{404, "{}"} << QString::fromUtf8("preview:当前设备暂不支持末端画面")
                             << QString::fromUtf8("capture:当前设备暂不支持抓取采集 runtime");
        QTest::newRow("500") << Reply{500, "{}"} << QString::fromUtf8("preview:读取末端画面信息失败，请稍后重试")
                             << QString::fromUtf8("capture:读取抓取采集状态失败，请稍后重试");
        // No answer gives the time-out text, and a dropped connection in the next row gives the
        // general read failure, so the two have to stay apart in the mapping.
        QTest::newRow("hang") << Reply{200, {}, "application/json", Behaviour::hang}
                              << QString::fromUtf8("preview:检查末端画面状态超时") << QString::fromUtf8("capture:检查抓取采集状态超时");
        QTest::newRow("reset") << Reply{200, {}, "application/json", Behaviour::reset}
                               << QString::fromUtf8("preview:读取末端画面信息失败，请稍后重试")
                               << QString::fromUtf8("capture:读取抓取采集状态失败，请稍后重试");
        // The body is a little over 2 MiB of spaces inside braces, which is not valid JSON either.
        // The preview gives its read failure and not "format:", so the body has to be refused for
        // its size before it is parsed.
        QTest::newRow("oversized") << body(QByteArray(2 << 20, ' ').prepend("{\"a\":").append("}").constData())
                                   << QString::fromUtf8("preview:读取末端画面信息失败，请稍后重试")
                                   << QString::fromUtf8("capture:读取抓取采集状态失败，请稍后重试");
    }

    void health()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, preview);
        QFETCH(QString, capture);
        FakeHttpServer server;
        QVERIFY(server.start(testHost()));
        server.route(QStringLiteral("/api/camera-preview/health"), reply);
        server.route(QStringLiteral("/api/capture/runtime/health"), reply);
        CameraRuntimeTimings timings = shortCaptureRuntimeTimings();
        // The other rows answer at once and keep the long wait, so they cannot time out on a slow
        // machine.
        if (reply.behaviour == Behaviour::hang) {
            timings.httpWait = expiring;
        }

        // The last argument points the HTTP calls at this test's server. Health needs no control
        // link, so the fake arm stays down.
        CameraPreviewService previewService(timings, {}, server.serverPort());
        QString previewOutcome;
        try {
            previewOutcome = runTask(previewService.fetchPreviewHealth(ip(), serial)).isReady()
                                 ? QStringLiteral("ready")
                                 : QStringLiteral("not ready");
        } catch (const CameraPreviewException& e) {
            previewOutcome = QStringLiteral("preview:") + e.message();
        } catch (const JsonFormatError& e) {
            // The decoder's own words are not pinned.
            previewOutcome = preview == QLatin1String("format:") ? preview : QStringLiteral("format:") + e.message();
        }
        QCOMPARE(previewOutcome, preview);

        CaptureRuntimeService captureService(timings, {}, server.serverPort());
        QString captureOutcome;
        // There is no handler for format errors here: the capture client has to turn them into its
        // own exception, and one that got through would break the test.
        try {
            captureOutcome = runTask(captureService.fetchRuntimeHealth(ip(), serial)).isReady()
                                 ? QStringLiteral("ready")
                                 : QStringLiteral("not ready");
        } catch (const CaptureRuntimeException& e) {
            captureOutcome = QStringLiteral("capture:") + e.message();
        }
        QCOMPARE(captureOutcome, capture);

        // The server has seen the requests of both clients by now, so one loop checks the header
        // for the two of them.
        for (const FakeHttpServer::Request& request : server.requests()) {
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        }
    }

    // The readiness wait: the last remembered client failure beats the time-out text, a
    // not-ready reply does not clear it, and a failure of another kind ends the wait at once.
    void wait_data()
    {
        QTest::addColumn<QList<Reply>>("first");  // queued before the default
        QTest::addColumn<Reply>("then");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("capture");
        const Reply notReady{200, R"({"ok":false,"status":"starting"})"};
        // Qt sends an idempotent request again once when the connection drops before the reply.
        const Reply reset{200, {}, "application/json", Behaviour::reset};
        // A single poll uses up both resets, the second through Qt's own repeat. The not-ready
        // replies after it must not wipe the remembered failure, so the read failure is reported
        // and not the time-out.
        QTest::newRow("refused once, then never ready")
            << QList<Reply>{reset, reset} << notReady
            << QString::fromUtf8("读取末端画面信息失败，请稍后重试") << QString::fromUtf8("读取抓取采集状态失败，请稍后重试");
        QTest::newRow("never ready") << QList<Reply>{} << notReady << QString::fromUtf8("等待末端画面准备完成超时")
                                     << QString::fromUtf8("等待抓取采集准备完成超时");
        // A wrong serial does not end the wait. It is remembered like other client failures, and
        // its text comes out once the time is up.
        QTest::newRow("other arm throughout") << QList<Reply>{} << Reply{200, R"({"ok":true,"status":"ready","serial":"X"})"}
                                              << QString::fromUtf8("当前设备信息已变化，请重新进入末端画面")
                                              << QString::fromUtf8("当前设备信息已变化，请重新进入视觉抓取页面");
        QTest::newRow("ready after two polls") << QList<Reply>{notReady, notReady}
                                               << Reply{200, R"({"ok":true,"status":"ready"})"} << QString::fromUtf8("ready") << QString::fromUtf8("ready");
        // The two clients part here: the format error ends the preview's wait at the first poll,
        // while the capture client sees a failure of its own kind and polls on until its wait runs
        // out.
        QTest::newRow("not json") << QList<Reply>{} << Reply{200, "nope"} << QString::fromUtf8("format")
                                  << QString::fromUtf8("读取抓取采集状态失败，请稍后重试");
    }

    void wait()
    {
        QFETCH(QList<Reply>, first);
        QFETCH(Reply, then);
        QFETCH(QString, preview);
        QFETCH(QString, capture);
        FakeHttpServer server;
        QVERIFY(server.start(testHost()));
        // Each path gets its own queue, so the polls of the preview do not eat up the replies
        // meant for the capture runtime. Once a queue is empty, the routed reply answers.
        for (const QString& path : {QStringLiteral("/api/camera-preview/health"), QStringLiteral("/api/capture/runtime/health")}) {
            for (const Reply& reply : first) {
                server.enqueue(path, reply);
            }
            server.route(path, then);
        }
        CameraRuntimeTimings timings = shortCaptureRuntimeTimings();
        if (preview != QLatin1String("ready") && preview != QLatin1String("format")) {
            // The wait runs out; only the text it leaves counts.
            timings.readyWait = expiring;
        }
        CameraPreviewService previewService(timings, {}, server.serverPort());
        QString previewOutcome = QStringLiteral("ready");
        try {
            runTask(previewService.waitUntilPreviewReady(ip(), serial));
        } catch (const CameraPreviewException& e) {
            previewOutcome = e.message();
        } catch (const JsonFormatError&) {
            previewOutcome = QStringLiteral("format");
        }
        QCOMPARE(previewOutcome, preview);
        // Has to be checked before the capture client polls the same server. This row queues
        // nothing first, so the count must be 0 + 1 = 1.
        if (preview == QLatin1String("format")) {
            // Ended at the first poll.
            QCOMPARE(server.requests().size(), first.size() + 1);
        }
        // Decided again for the capture client because its rows end differently: "not json" kept
        // the long wait for the preview but runs out its time here.
        if (capture != QLatin1String("ready")) {
            timings.readyWait = expiring;
        }
        CaptureRuntimeService captureService(timings, {}, server.serverPort());
        QString captureOutcome = QStringLiteral("ready");
        try {
            runTask(captureService.waitUntilRuntimeReady(ip(), serial));
        } catch (const CaptureRuntimeException& e) {
            captureOutcome = e.message();
        }
        QCOMPARE(captureOutcome, capture);
    }

    void frames_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("preview");  // "bytes", "none", kind:text
        QTest::addColumn<QString>("capture");
        QTest::newRow("200") << Reply{200, "JPEG", "image/jpeg"} << QString::fromUtf8("bytes") << QString::fromUtf8("bytes");
        // A 404 means that there is no frame yet and gives an empty optional, not an exception,
        // even though its body carries a reason.
        QTest::newRow("404") << Reply{404, R"({"reason":"preview_not_ready"})"} << QString::fromUtf8("none") << QString::fromUtf8("none");
        // A success code without a picture is a failure, so an empty body is not passed on as a
        // frame.
        QTest::newRow("204") << Reply{204, {}} << QString::fromUtf8("preview:获取末端画面失败，请稍后重试")
                             << QString::fromUtf8("capture:读取抓取采集画面失败，请稍后重试");
        // The clients weigh reason and message differently. The preview goes by the reason and
        // shows the message when there is no reason; the capture client shows a message that is
        // not blank and looks at the reason after that.
        QTest::newRow("not ready with message") << Reply{503, R"({"reason":"preview_not_ready","message":"m"})"}
                                                << QString::fromUtf8("preview:末端相机画面暂未就绪") << QString::fromUtf8("capture:m");
        QTest::newRow("message only") << Reply{500, R"({"message":"相机掉线"})"} << QString::fromUtf8("preview:相机掉线")
                                      << QString::fromUtf8("capture:相机掉线");
        // The reason "x" is unknown to the preview client and still keeps "m" from being shown, so
        // its general text appears.
        QTest::newRow("other reason and message") << Reply{500, R"({"reason":"x","message":"m"})"}
                                                  << QString::fromUtf8("preview:获取末端画面失败，请稍后重试") << QString::fromUtf8("capture:m");
        // A message of spaces counts as none, so the capture client falls back to the text for
        // "busy".
        QTest::newRow("blank message, busy") << Reply{500, R"({"message":"  ","reason":"busy"})"}
                                             << QString::fromUtf8("preview:获取末端画面失败，请稍后重试")
                                             << QString::fromUtf8("capture:手眼标定正在使用相机，请先退出标定");
        QTest::newRow("not json") << Reply{500, "<html>"} << QString::fromUtf8("preview:获取末端画面失败，请稍后重试")
                                  << QString::fromUtf8("capture:读取抓取采集画面失败，请稍后重试");
        QTest::newRow("hang") << Reply{200, {}, "image/jpeg", Behaviour::hang} << QString::fromUtf8("preview:获取末端画面超时")
                              << QString::fromUtf8("capture:获取抓取预览画面超时");
        // A dropped connection leaves both clients as the raw HttpError, unlike in the health
        // check, where it is turned into a text for the user. A time-out does get a text here too.
        QTest::newRow("reset") << Reply{200, {}, "image/jpeg", Behaviour::reset} << QString::fromUtf8("transport") << QString::fromUtf8("transport");
        // The headers arrive but the body does not. The clients must report this and not return a
        // partial picture as a frame.
        QTest::newRow("cut short") << Reply{200, "JPEG", "image/jpeg", Behaviour::closeAfterHeaders} << QString::fromUtf8("transport")
                                   << QString::fromUtf8("transport");
    }

    void frames()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, preview);
        QFETCH(QString, capture);
        FakeHttpServer server;
        QVERIFY(server.start(testHost()));
        server.route(QStringLiteral("/api/camera-preview/frame.jpg"), reply);
        server.route(QStringLiteral("/api/capture/preview/frame.jpg"), reply);
        CameraRuntimeTimings timings = shortCaptureRuntimeTimings();
        if (reply.behaviour == Behaviour::hang) {
            timings.httpWait = expiring;
        }
        // The parameter is generic because the two services are called with the same checks. The
        // prefix tells which service's exception it was, and the comparison with the reply's body
        // shows up altered or shortened bytes.
        const auto outcome = [&reply](auto task, const QString& prefix) -> QString {
            try {
                const std::optional<QByteArray> bytes = runTask(std::move(task));
                return bytes ? (*bytes == reply.body ? QStringLiteral("bytes") : QStringLiteral("other bytes"))
                             : QStringLiteral("none");
            } catch (const CameraPreviewException& e) {
                return prefix + e.message();
            } catch (const CaptureRuntimeException& e) {
                return prefix + e.message();
            } catch (const HttpError&) {
                return QStringLiteral("transport");
            }
        };
        CameraPreviewService previewService(timings, {}, server.serverPort());
        QCOMPARE(outcome(previewService.fetchPreviewFrameBytes(ip()), QStringLiteral("preview:")), preview);
        CaptureRuntimeService captureService(timings, {}, server.serverPort());
        QCOMPARE(outcome(captureService.fetchPreviewFrameBytes(ip()), QStringLiteral("capture:")), capture);
        // Asked of both clients' requests: a cached answer would show an old picture, since the
        // frame path stays the same from request to request.
        for (const FakeHttpServer::Request& request : server.requests()) {
            QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
        }
    }

    // The whole road against the fake arm's camera model: the runtime listens only once
    // started, becomes ready, serves numbered frames, and stops listening when stopped.
    void previewRoadAgainstTheFake()
    {
        FakeArmCamera::Options options;
        // Leaves a gap between the accepted start and readiness, so that the wait below has
        // something to wait for.
        options.readyDelayMs = 150;
        options.frameSize = QSize(320, 180);
        // Attaches the camera model to the arm, which this call also starts. The service gets no
        // port of its own here, so it uses its usual one.
        FakeArmCamera camera(arm(), options);
        CameraPreviewService service(shortCaptureRuntimeTimings());

        // Nothing listens before the start. The health call turns the refused connection into the
        // preview's own exception, whereas the frame call after the stop lets the same refusal
        // through as a transport error.
        QCOMPARE(failureKind(service.fetchPreviewHealth(ip(), serial)), QStringLiteral("preview"));
        QCOMPARE(runTask(service.startPreview(ip(), serial)).serial, serial);
        QCOMPARE(runTask(service.waitUntilPreviewReady(ip(), serial)).status, QStringLiteral("ready"));
        const std::optional<QByteArray> frame = runTask(service.fetchPreviewFrameBytes(ip()));
        QVERIFY(frame);
        // The number is read back from the picture itself. With the list of served frames it shows
        // that this was the first frame and that neither the start nor the readiness wait fetched
        // one.
        QCOMPARE(FakeArmCamera::frameNumber(QImage::fromData(*frame, "JPEG")), 1);
        QCOMPARE(camera.servedFrames(), QList<int>{1});

        QCOMPARE(runTask(service.stopPreview(ip(), serial)).status, QStringLiteral("stopped"));
        QCOMPARE(camera.previewRuntime(), FakeArmCamera::Runtime::off);
        QCOMPARE(failureKind(service.fetchPreviewFrameBytes(ip())), QStringLiteral("transport"));

        // Set after the stop, so the refusal comes from the calibration and not from a preview
        // that is still running.
        camera.setCalibrationHoldsCamera(true);
        QCOMPARE(failureOf(service.startPreview(ip(), serial)), QStringLiteral("手眼标定正在占用末端相机，请先退出标定"));

        // Request types the arm does not know.
        ControlExchange unknown{obj(R"({"type":"mystery","sn":"DEMO01"})"), {QStringLiteral("error")},
                                std::chrono::milliseconds(2000)};
        // Goes below the services and uses the bare exchange, which returns the arm's "error"
        // message as JSON instead of throwing. This pins the fake's answer to an unknown type.
        const std::optional<Json> reply = runTask(controlLinkExchange(ip(), serial, unknown, shortCaptureRuntimeTimings().link));
        QVERIFY(reply);
        QCOMPARE(QString::fromStdString(reply->dump()), QStringLiteral(R"({"type":"error","reason":"unknown_message_type"})"));
    }

    // For the preview no reason and an empty reason mean the same, "not supported". The capture
    // client reads a missing reason as a passing trouble and asks to try again, so the two tables
    // cannot be merged.
    void humanizedReasons()
    {
        QCOMPARE(CameraPreviewService::humanizeControlReason(std::nullopt), QStringLiteral("当前设备暂不支持末端画面"));
        QCOMPARE(CameraPreviewService::humanizeControlReason(QString()), QStringLiteral("当前设备暂不支持末端画面"));
        QCOMPARE(CameraPreviewService::humanizeControlReason(QStringLiteral("busy")),
                 QStringLiteral("设备当前忙碌，无法启动末端画面"));
        QCOMPARE(CaptureRuntimeService::humanizeControlReason(std::nullopt),
                 QStringLiteral("暂时无法开始抓取采集，请稍后重试"));
        QCOMPARE(CaptureRuntimeService::humanizeControlReason(QStringLiteral("busy")),
                 QStringLiteral("手眼标定正在使用相机，请先退出标定"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestCameraRuntimeClients)
#include "test_camera_runtime_clients.moc"
