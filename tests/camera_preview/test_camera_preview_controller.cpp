// The preview controller against the fake arm's camera: when the runtime runs, what the
// state says, and what happens when the target changes under a request.
#include "camera_preview_fixture.h"
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_class.h"
#include "support/test_host.h"
#include "utils/clock.h"
#include "widgets/camera_preview_texts.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {
using Runtime = FakeArmCamera::Runtime;

const QString serialA = QStringLiteral("DEMO01");
const QString serialB = QStringLiteral("DEMO02");

QHostAddress hostB()
{
    // The next address of this program's block.
    return QHostAddress(testHost().toIPv4Address() + 1);
}

SelectedRobot robot(const QHostAddress& host, const QString& serial, const QString& mode = QStringLiteral("connected"))
{
    return SelectedRobot{{QStringLiteral("ip"), host.toString()},
                         {QStringLiteral("serial"), serial},
                         {QStringLiteral("ws_port"), QStringLiteral("8889")},
                         {QStringLiteral("camera_connection_mode"), mode}};
}

int countOf(const FakeArm& arm, const char* type)
{
    return int(arm.controlRequests(QString::fromLatin1(type)).size());
}

struct Arm {
    Arm(const QHostAddress& host, const QString& serial, int readyMs = 80)
    {
        FakeArm::Options options;
        options.host = host;
        options.serial = serial;
        arm = std::make_unique<FakeArm>(options);
        if (!arm->start()) {
            qFatal("fake arm: %s", qPrintable(arm->errorString()));
        }
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = readyMs;
        cameraOptions.frameSize = QSize(320, 180);
        camera = std::make_unique<FakeArmCamera>(*arm, cameraOptions);
    }
    std::unique_ptr<FakeArm> arm;
    std::unique_ptr<FakeArmCamera> camera;
};
}  // namespace

class TestCameraPreviewController : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    ManualClock _clock;
    std::unique_ptr<ProviderScope> _scope;
    std::unique_ptr<Arm> _a;

    CameraPreviewController& controller() { return _scope->get(cameraPreviewControllerProvider); }
    const CameraPreviewViewState& state() { return controller().value(); }

    // Also builds the controller and lets its first sync run, as the status bar does long
    // before a page shows the preview.
    void select(const std::optional<SelectedRobot>& record)
    {
        _scope->set(selectedRobotProvider, record);
        controller();
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        _a = std::make_unique<Arm>(testHost(), serialA);
        _scope = std::make_unique<ProviderScope>();
        _scope->setClock(&_clock);
        _scope->set(settingsDirProvider, _dir.path());
        _scope->set(cameraPreviewServiceProvider, std::make_shared<CameraPreviewService>(patientPreviewTimings()));
        CameraPreviewControllerTimings timings;
        timings.idleShutdown = std::chrono::milliseconds(500);
        // Failed requests are asked again at the frame period unless a test looks at the back-off.
        timings.failureBackoff = timings.failureBackoffMax = std::chrono::milliseconds(1);
        _scope->set(cameraPreviewControllerTimingsProvider, timings);
    }

    void cleanup()
    {
        _scope.reset();
        QTest::qWait(50);
        _a.reset();
    }

    // The whole life: shown -> start, ready, numbered frames with one request at a time;
    // hidden -> polling stops at once and the runtime is stopped after the idle time.
    void showHideAndIdleStop()
    {
        select(robot(testHost(), serialA));
        controller();
        QTest::qWait(10);
        QCOMPARE(state().statusMessage, QStringLiteral("正在准备末端画面服务..."));
        controller().setPageVisible(true);
        QCOMPARE(state().statusMessage, QStringLiteral("正在打开末端画面..."));
        QVERIFY(state().starting);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QTRY_VERIFY(_a->camera->servedFrames().size() >= 5);
        QVERIFY(FakeArmCamera::frameNumber(QImage::fromData(*state().frameBytes, "JPEG")) >= 1);
        QCOMPARE(_a->camera->peakFramesInFlight(), 1);
        QVERIFY(!state().starting);

        // The arm saw exactly this.
        const QList<Json> control = _a->arm->controlRequests();
        QCOMPARE(QString::fromStdString(control.value(0).dump()),
                 QStringLiteral(R"({"type":"start_camera_preview","sn":"DEMO01"})"));
        for (const FakeHttpServer::Request& request : _a->camera->previewServer().requests()) {
            if (request.path.endsWith(QLatin1String("health"))) {
                QCOMPARE(request.header("Accept"), QByteArray("application/json"));
            } else {
                QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
            }
        }

        controller().setPageVisible(false);
        QVERIFY(!controller().frameLoopRunning());
        QVERIFY(controller().idleStopArmed());
        const qsizetype served = _a->camera->previewServer().requests().size();
        QTest::qWait(200);
        QVERIFY(_a->camera->previewServer().requests().size() <= served + 1);
        QCOMPARE(countOf(*_a->arm, "stop_camera_preview"), 0);
        QTRY_COMPARE(countOf(*_a->arm, "stop_camera_preview"), 1);
        QCOMPARE(QString::fromStdString(_a->arm->controlRequests().last().dump()),
                 QStringLiteral(R"({"type":"stop_camera_preview","sn":"DEMO01"})"));
        QTRY_VERIFY(state().paused);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已暂停，重新打开即可继续"));
        QVERIFY(!state().frameBytes && !state().lastFrameReceivedAt && !state().estimatedFps);
        QCOMPARE(_a->camera->previewRuntime(), Runtime::off);

        // Shown again: a new start.
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QCOMPARE(countOf(*_a->arm, "start_camera_preview"), 2);
    }

    // Hidden and shown again within the idle time: the stop is cancelled, polling resumes
    // without a new start; the same value twice changes nothing.
    void reopenWithinIdleTime()
    {
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        controller().setPageVisible(false);
        controller().setPageVisible(false);
        QTest::qWait(300);
        controller().setPageVisible(true);
        QVERIFY(!controller().idleStopArmed());
        QVERIFY(controller().frameLoopRunning());
        QTest::qWait(400);
        QCOMPARE(countOf(*_a->arm, "start_camera_preview"), 1);
        QCOMPARE(countOf(*_a->arm, "stop_camera_preview"), 0);
    }

    // No frame yet after ready: still opening within 2 s of ready, then the not-ready text
    // (by camera mode); the window's time is the injected clock's.
    void startupGrace_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("after");
        QTest::newRow("connected") << QStringLiteral("connected") << QStringLiteral("正在打开末端画面...")
                                   << QStringLiteral("末端相机画面暂未就绪");
        QTest::newRow("auto detect") << QStringLiteral("auto_detect") << QStringLiteral("正在打开末端画面并检测相机...")
                                     << QStringLiteral("当前没有检测到可用末端相机");
    }

    void startupGrace()
    {
        QFETCH(QString, mode);
        QFETCH(QString, opening);
        QFETCH(QString, after);
        _a.reset();
        FakeArm::Options options;
        options.host = testHost();
        options.serial = serialA;
        FakeArm arm(options);
        QVERIFY(arm.start());
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = 20;
        cameraOptions.noFrameAfterReadyMs = 60'000;
        FakeArmCamera camera(arm, cameraOptions);

        select(robot(testHost(), serialA, mode));
        controller().setPageVisible(true);
        QTRY_VERIFY(camera.previewServer().requests().size() > 5);  // frames answered 404
        _clock.advance(1500);
        QTest::qWait(100);
        QCOMPARE(state().statusMessage, opening);
        QVERIFY(state().starting);
        _clock.advance(600);
        QTRY_COMPARE(state().statusMessage, after);
        QVERIFY(!state().starting);
        QVERIFY(!state().frameBytes);
        _scope.reset();
        QTest::qWait(50);
    }

    void fpsEstimator()
    {
        FpsEstimator fps;
        std::optional<double> shown;
        std::optional<qint64> last;
        qint64 now = 1000;
        // First frame: no rate.
        shown = fps.onFrame(last, now, shown, 500);
        QVERIFY(!shown);
        last = now;
        now += 40;
        shown = fps.onFrame(last, now, shown, 500);
        QCOMPARE(*shown, 25.0);  // published at once
        last = now;
        now += 20;  // 50/s: smoothed 0.7 * 25 + 0.3 * 50, not published within 500 ms
        shown = fps.onFrame(last, now, shown, 500);
        QCOMPARE(*shown, 25.0);
        QCOMPARE(*fps.smoothed, 32.5);
        last = now;
        shown = fps.onFrame(last, now, shown, 500);  // same millisecond: no sample
        QCOMPARE(*fps.smoothed, 32.5);
        now = 1040 + 500;
        shown = fps.onFrame(last, now, shown, 500);
        QCOMPARE(*shown, *fps.smoothed);
    }

    void calibrationHoldsTheCamera()
    {
        _a->camera->setCalibrationHoldsCamera(true);
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("手眼标定正在占用末端相机，请先退出标定"));
        QVERIFY(!state().starting && !state().frameBytes);
        QTest::qWait(200);
        QCOMPARE(countOf(*_a->arm, "start_camera_preview"), 1);  // nothing retries by itself
        _a->camera->setCalibrationHoldsCamera(false);
        runTask(controller().refreshPreview());
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
    }

    // After frames were shown a failing request keeps the last frame and the status.
    void frameFailureKeepsTheFrame()
    {
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        for (int i = 0; i < 20; ++i) {
            _a->camera->previewServer().enqueue(QStringLiteral("/api/camera-preview/frame.jpg"),
                                                {200, {}, "image/jpeg", FakeHttpServer::Behaviour::reset});
        }
        QTest::qWait(300);
        QVERIFY(state().frameBytes);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
    }

    // Frames that do not decode are no frames: before the first picture they end the opening
    // like failed requests; after it they keep the last picture, its time and its rate (frozen),
    // and the status never claims a live picture.
    void undecodableFrames_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("gzipped");
        // Garbage frames served before the good ones; fewer where each one is megabytes for a
        // sanitized decoder, whose pace still leaves the checks in between time to look.
        QTest::addColumn<int>("batch");
        QByteArray huge = FakeArmCamera::frameJpeg(QSize(64, 48), 1);
        // The frame's own size in its SOF0 segment: height then width, big-endian.
        const qsizetype sof = huge.indexOf("\xff\xc0");
        const QByteArray claimed("\xff\xdc\xff\xdc", 4);
        huge.replace(sof + 5, 4, claimed);
        QByteArray noise(16 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i) {
            noise[i] = char((i * 2654435761u) >> 13);
        }
        QTest::newRow("random bytes") << noise.left(4000) << false << 60;
        QTest::newRow("JPEG claiming 65500x65500") << huge << false << 60;
        QTest::newRow("16 MiB of noise") << noise << false << 16;
        QTest::newRow("gzip of 12 MiB of zeros") << FakeHttpServer::gzip(QByteArray(12 << 20, '\0')) << true << 16;
        // Both decode in part: the decoder greys out what it could not read.
        const QByteArray whole = FakeArmCamera::frameJpeg(QSize(64, 48), 1);
        QTest::newRow("JPEG cut short") << whole.left(whole.size() / 2) << false << 60;
        QTest::newRow("JPEG cut short, then its end marker") << whole.left(whole.size() / 2) + "\xff\xd9" << false << 60;
    }
    void undecodableFrames()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, gzipped);
        QFETCH(int, batch);
        const QString framePath = QStringLiteral("/api/camera-preview/frame.jpg");
        FakeHttpServer& server = _a->camera->previewServer();
        FakeHttpServer::Reply garbage{200, body, "image/jpeg"};
        if (gzipped) {
            garbage.headers = {{"Content-Encoding", "gzip"}};
        }
        const auto framesServed = [&] {
            return std::count_if(server.requests().begin(), server.requests().end(),
                                 [&](const FakeHttpServer::Request& r) { return r.path == framePath; });
        };
        const auto enqueueGarbage = [&](int n) {
            for (int i = 0; i < n; ++i) {
                server.enqueue(framePath, garbage);
            }
        };
        enqueueGarbage(batch);
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_VERIFY(framesServed() >= 5);
        QCOMPARE(state().statusMessage, QStringLiteral("正在打开末端画面..."));
        QVERIFY(!state().frameBytes && !state().lastFrameReceivedAt && !state().estimatedFps);
        _clock.advance(2100);  // past the start-up window
        QTRY_COMPARE(state().statusMessage, QStringLiteral("暂时无法获取末端画面，请稍后重试"));
        QVERIFY(!state().frameBytes && !state().lastFrameReceivedAt && !state().estimatedFps);
        // What the page makes of it.
        QVERIFY(camera_preview_texts::cardBadge(state(), _clock.nowMs()) != QStringLiteral("画面正常"));
        QCOMPARE(camera_preview_texts::cardFreshness(state(), _clock.nowMs()), QStringLiteral("暂无更新"));
        QVERIFY(camera_preview_texts::rateText(state()).isEmpty());

        // Real frames once the garbage is used up, then garbage again: the last picture stays.
        QTRY_VERIFY_WITH_TIMEOUT(framesServed() > batch, 30000);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        for (int i = 0; i < 3; ++i) {
            _clock.advance(40);
            const qsizetype before = framesServed();
            QTRY_VERIFY(framesServed() > before);
        }
        QTRY_VERIFY(state().estimatedFps);
        enqueueGarbage(batch / 2);
        const qsizetype queuedAt = framesServed();
        QTRY_VERIFY(framesServed() >= queuedAt + 3);  // garbage is being served by now
        const QByteArray lastFrame = *state().frameBytes;
        const QDateTime lastTime = *state().lastFrameReceivedAt;
        QVERIFY(!QImage::fromData(lastFrame, "JPEG").isNull());
        _clock.advance(1000);
        // More pictures of up to 16 MiB each through a sanitized decoder (a third of the run is
        // left as a margin before good frames come back): a busy machine needs more than the
        // default 5 s, and this waits for their arrival, not speed.
        QTRY_VERIFY_WITH_TIMEOUT(framesServed() >= queuedAt + batch / 3, 30000);
        QCOMPARE(*state().frameBytes, lastFrame);
        QCOMPARE(*state().lastFrameReceivedAt, lastTime);
        QVERIFY(!state().estimatedFps);  // no rate for pictures that were not shown
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        _clock.advance(1100);
        QVERIFY(camera_preview_texts::isFrozen(state(), _clock.nowMs()));
        QVERIFY(camera_preview_texts::cardBadge(state(), _clock.nowMs()) != QStringLiteral("画面正常"));
        QVERIFY(camera_preview_texts::cardFreshness(state(), _clock.nowMs()) != QStringLiteral("刚刚更新"));
    }

    // Failures for a while, good frames, then failures again: one log line each time a kind of
    // failure starts, not one per request (the HTTP layer writes none of its own for them).
    void oneLogLinePerFailureRun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("line");
        QTest::newRow("cut frames") << QStringLiteral("cut") << 10
                                    << QStringLiteral("【末端画面】画面帧不可用: 数据不完整（缺少结束标记）");
        QTest::newRow("frames of 50 MB") << QStringLiteral("oversized") << 3
                                         << QStringLiteral("【末端画面】画面帧不可用: 画面超过 16 MiB 上限，已丢弃");
        QTest::newRow("connection reset")
            << QStringLiteral("reset") << 10
            << QStringLiteral("【末端画面】获取画面失败（%1）: 网络连接失败").arg(testHost().toString());
    }
    void oneLogLinePerFailureRun()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        QFETCH(QString, line);
        LogCapture log({QStringLiteral("【末端画面】"), QStringLiteral("【HTTP】")});
        const QString framePath = QStringLiteral("/api/camera-preview/frame.jpg");
        FakeHttpServer& server = _a->camera->previewServer();
        const QByteArray frame = FakeArmCamera::frameJpeg(QSize(64, 48), 1);
        FakeHttpServer::Reply failure{200, frame.left(frame.size() / 2), "image/jpeg"};
        if (kind == QLatin1String("oversized")) {
            failure.body = QByteArray(50 << 20, '\xff');
            failure.announceLength = false;
        } else if (kind == QLatin1String("reset")) {
            failure.behaviour = FakeHttpServer::Behaviour::reset;
        }
        const auto framesServed = [&] {
            return std::count_if(server.requests().begin(), server.requests().end(),
                                 [&](const FakeHttpServer::Request& r) { return r.path == framePath; });
        };
        for (int i = 0; i < count; ++i) {
            server.enqueue(framePath, failure);
        }
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE_WITH_TIMEOUT(state().statusMessage, QStringLiteral("末端画面已连接"), 30000);
        for (int i = 0; i < count; ++i) {
            server.enqueue(framePath, failure);
        }
        const qsizetype queuedAt = framesServed();
        QTRY_VERIFY_WITH_TIMEOUT(framesServed() >= queuedAt + count + 2, 30000);
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        QCOMPARE(lines[1], lines[0]);
    }

    // Pictures over the 16 MiB cap, with or without a length announced: the last picture stays
    // without a rate, the views say the pictures arrive damaged, the next request waits for the
    // back-off (not the 33 ms period), and one line says why. A refresh asks at once, and a good
    // frame brings the period back.
    void oversizedFramesBackOff_data()
    {
        QTest::addColumn<bool>("announceLength");
        QTest::newRow("length announced") << true;
        QTest::newRow("no length") << false;
    }
    void oversizedFramesBackOff()
    {
        QFETCH(bool, announceLength);
        CameraPreviewControllerTimings timings;
        timings.failureBackoff = std::chrono::seconds(60);
        timings.failureBackoffMax = std::chrono::seconds(120);
        _scope->set(cameraPreviewControllerTimingsProvider, timings);
        LogCapture log({QStringLiteral("【末端画面】"), QStringLiteral("【HTTP】")});
        const QString framePath = QStringLiteral("/api/camera-preview/frame.jpg");
        FakeHttpServer& server = _a->camera->previewServer();
        const auto framesServed = [&] {
            return std::count_if(server.requests().begin(), server.requests().end(),
                                 [&](const FakeHttpServer::Request& r) { return r.path == framePath; });
        };
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        for (int i = 0; i < 3; ++i) {
            _clock.advance(40);
            const qsizetype before = framesServed();
            QTRY_VERIFY(framesServed() > before);
        }
        QTRY_VERIFY(state().estimatedFps);
        QCOMPARE(controller().framePause(), std::chrono::milliseconds(33));

        FakeHttpServer::Reply oversized{200, QByteArray(50 << 20, '\xff'), "image/jpeg"};
        oversized.announceLength = announceLength;
        server.enqueue(framePath, oversized);
        QTRY_VERIFY_WITH_TIMEOUT(state().framesDamaged, 30000);
        const qsizetype served = framesServed();
        QVERIFY(state().frameBytes);
        QVERIFY(!state().estimatedFps);
        const QString damaged = QStringLiteral("相机传来的画面已损坏，无法显示，建议检查相机或稍后再刷新一次。");
        _clock.advance(2500);
        QCOMPARE(camera_preview_texts::cardBadge(state(), _clock.nowMs()), QStringLiteral("画面损坏"));
        QCOMPARE(camera_preview_texts::cardSummary(state(), _clock.nowMs()), damaged);
        QVERIFY(camera_preview_texts::rateText(state()).isEmpty());
        QTest::qWait(1000);  // some thirty periods
        QCOMPARE(framesServed(), served);
        QCOMPARE(controller().framePause(), std::chrono::seconds(60));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("【末端画面】画面帧不可用: 画面超过 16 MiB 上限，已丢弃")});

        runTask(controller().refreshPreview());
        QCOMPARE(framesServed(), served + 1);
        QVERIFY(!state().framesDamaged);
        QCOMPARE(controller().framePause(), std::chrono::milliseconds(33));
        QTRY_VERIFY(framesServed() >= served + 3);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
    }

    // Damaged pictures (cut short, garbage, empty) say so: before the first picture, and after
    // pictures were shown, where the last one stays without its rate and, once it is old, the
    // views do not send the operator to the cable or the network while pictures keep arriving.
    void damagedFramesSaySo_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray whole = FakeArmCamera::frameJpeg(QSize(64, 48), 1);
        QTest::newRow("cut short") << whole.left(whole.size() / 2);
        QTest::newRow("garbage") << QByteArray(3000, 'x');
        QTest::newRow("empty") << QByteArray();
    }
    void damagedFramesSaySo()
    {
        QFETCH(QByteArray, body);
        const QString framePath = QStringLiteral("/api/camera-preview/frame.jpg");
        FakeHttpServer& server = _a->camera->previewServer();
        const auto framesServed = [&] {
            return std::count_if(server.requests().begin(), server.requests().end(),
                                 [&](const FakeHttpServer::Request& r) { return r.path == framePath; });
        };
        const auto enqueueDamaged = [&] {
            for (int i = 0; i < 40; ++i) {
                server.enqueue(framePath, {200, body, "image/jpeg"});
            }
        };
        const QString damaged = QStringLiteral("相机传来的画面已损坏，无法显示，建议检查相机或稍后再刷新一次。");
        const auto now = [this] { return _clock.nowMs(); };

        enqueueDamaged();
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_VERIFY(framesServed() >= 3);
        _clock.advance(2100);  // past the start-up window
        QTRY_COMPARE(camera_preview_texts::cardBadge(state(), now()), QStringLiteral("画面损坏"));
        QCOMPARE(camera_preview_texts::cardSummary(state(), now()), damaged);
        QCOMPARE(camera_preview_texts::centreMessage(state()), QStringLiteral("画面已损坏，无法显示"));
        QVERIFY(!state().frameBytes);

        QTRY_COMPARE_WITH_TIMEOUT(state().statusMessage, QStringLiteral("末端画面已连接"), 30000);
        for (int i = 0; i < 3; ++i) {
            _clock.advance(40);
            const qsizetype before = framesServed();
            QTRY_VERIFY(framesServed() > before);
        }
        QTRY_VERIFY(state().estimatedFps);
        QCOMPARE(camera_preview_texts::cardBadge(state(), now()), QStringLiteral("画面正常"));
        QVERIFY(!camera_preview_texts::rateText(state()).isEmpty());

        enqueueDamaged();
        QTRY_COMPARE(camera_preview_texts::cardBadge(state(), now()), QStringLiteral("画面损坏"));
        QVERIFY(state().frameBytes);
        QVERIFY(!state().estimatedFps);
        QVERIFY(camera_preview_texts::rateText(state()).isEmpty());
        QCOMPARE(camera_preview_texts::cardSummary(state(), now()), damaged);
        _clock.advance(2500);
        QVERIFY(camera_preview_texts::isFrozen(state(), now()));
        QCOMPARE(camera_preview_texts::cardSummary(state(), now()), damaged);
        QCOMPARE(camera_preview_texts::viewportBadge(state(), now()), QStringLiteral("画面损坏"));
    }

    // The time constants as the station runs them.
    void defaultTimings()
    {
        const CameraPreviewControllerTimings t;
        QCOMPARE(t.framePeriod, std::chrono::milliseconds(33));
        QCOMPARE(t.idleShutdown, std::chrono::milliseconds(12000));
        QCOMPARE(t.startupGrace, std::chrono::milliseconds(2000));
        QCOMPARE(t.fpsPublishInterval, std::chrono::milliseconds(500));
        QCOMPARE(t.failureBackoff, std::chrono::milliseconds(250));
        QCOMPARE(t.failureBackoffMax, std::chrono::milliseconds(2000));
    }

    // Another arm while the preview runs: the old arm gets its stop, the state starts over
    // and the new arm's preview starts; a camera mode of "disconnected" stops and starts
    // nothing, but the refresh still asks the arm.
    void targetAndModeSwitch()
    {
        Arm b(hostB(), serialB);
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));

        select(robot(hostB(), serialB));
        QCOMPARE(state().serial, serialB);
        QVERIFY(!state().frameBytes);
        QTRY_COMPARE(countOf(*_a->arm, "stop_camera_preview"), 1);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QCOMPARE(countOf(*b.arm, "start_camera_preview"), 1);

        select(robot(hostB(), serialB, QStringLiteral("disconnected")));
        QCOMPARE(state().statusMessage, QStringLiteral("当前设备配置为未连接末端相机"));
        QTRY_COMPARE(countOf(*b.arm, "stop_camera_preview"), 1);
        QTest::qWait(200);
        QCOMPARE(countOf(*b.arm, "start_camera_preview"), 1);
        QVERIFY(!controller().frameLoopRunning());
        runTask(controller().refreshPreview());
        QCOMPARE(countOf(*b.arm, "start_camera_preview"), 2);
        _scope.reset();
        QTest::qWait(100);
    }

    // A start that is answered after the target moved on: dropped, and the arm that is no
    // longer targeted is told to stop. A -> B -> A: the old start's result does not count for
    // the new round, and the new round's first frame does not wait for the old request.
    void staleStart()
    {
        Arm b(hostB(), serialB);
        Json ack = Json::object();
        ack["type"] = "camera_preview_ack";
        ack["status"] = "started";
        _a->arm->scriptReply(QStringLiteral("start_camera_preview"), ack, 400);
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(countOf(*_a->arm, "start_camera_preview"), 1);
        select(robot(hostB(), serialB));
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QCOMPARE(state().serial, serialB);
        QTRY_COMPARE(countOf(*_a->arm, "stop_camera_preview"), 1);

        // A -> B -> A with A's start slow: the state follows the last A round only.
        _a->arm->clearScripts();
        _a->camera->reset();
        select(robot(testHost(), serialA));
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QCOMPARE(state().serial, serialA);
        QCOMPARE(countOf(*_a->arm, "stop_camera_preview"), 1);
        _scope.reset();
        QTest::qWait(100);
    }

    // A -> B -> A while A's first start is still unanswered: that start's late refusal belongs
    // to the abandoned round and never shows; the last A round's own start brings the preview up.
    void slowStartAcrossABA()
    {
        Arm b(hostB(), serialB);
        Json refused = Json::object();
        refused["type"] = "camera_preview_ack";
        refused["status"] = "rejected";
        refused["reason"] = "preview_start_failed";
        _a->arm->scriptReply(QStringLiteral("start_camera_preview"), refused, 900);
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(countOf(*_a->arm, "start_camera_preview"), 1);
        _a->arm->clearScripts();  // later starts are answered by the camera model at once
        QStringList shown;
        connect(&controller(), &CellBase::changed, this, [this, &shown] { shown << state().statusMessage; });

        select(robot(hostB(), serialB));
        select(robot(testHost(), serialA));
        QTRY_COMPARE(countOf(*_a->arm, "start_camera_preview"), 2);
        QTRY_VERIFY(state().frameBytes);
        QCOMPARE(state().serial, serialA);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        // Long enough for the abandoned start's refusal to have come in.
        QTest::qWait(1200);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QVERIFY(state().frameBytes);
        QVERIFY2(!shown.contains(QStringLiteral("准备末端画面失败，请稍后重试")), qPrintable(shown.join(QLatin1Char('|'))));
        QCOMPARE(countOf(*_a->arm, "start_camera_preview"), 2);
        disconnect(&controller(), nullptr, this, nullptr);
        _scope.reset();
        QTest::qWait(100);
    }

    // A's frame request hangs (its wait is far longer than the test's) when B is chosen: B's
    // first frame is shown without waiting for it.
    void oldFrameRequestDoesNotHoldUpTheNewArm()
    {
        Arm b(hostB(), serialB);
        CameraRuntimeTimings patient = patientPreviewTimings();
        patient.httpWait = std::chrono::milliseconds(60'000);
        _scope->set(cameraPreviewServiceProvider, std::make_shared<CameraPreviewService>(patient));
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_VERIFY(state().frameBytes);
        FakeHttpServer& previewA = _a->camera->previewServer();
        FakeHttpServer::Reply hang;
        hang.behaviour = FakeHttpServer::Behaviour::hang;
        const QString framePath = QStringLiteral("/api/camera-preview/frame.jpg");
        const auto framesAsked = [&previewA, &framePath] {
            return std::count_if(previewA.requests().cbegin(), previewA.requests().cend(),
                                 [&framePath](const FakeHttpServer::Request& r) { return r.path == framePath; });
        };
        const auto before = framesAsked();
        previewA.enqueue(framePath, hang);
        QTRY_VERIFY(framesAsked() > before);  // the hanging one

        select(robot(hostB(), serialB));
        QTRY_VERIFY_WITH_TIMEOUT(state().frameBytes && state().serial == serialB, 15'000);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QVERIFY(!b.camera->servedFrames().isEmpty());
        _scope.reset();
        QTest::qWait(100);
    }

    void overlayWhileCameraUnavailable()
    {
        select(robot(testHost(), serialA, QStringLiteral("disconnected")));
        controller();
        _scope->get(cameraPreviewOverlayProvider).show();
        QVERIFY(!controller().overlayVisible());
        QTest::qWait(200);
        QCOMPARE(countOf(*_a->arm, "start_camera_preview"), 0);

        select(robot(testHost(), serialA));
        QVERIFY(controller().overlayVisible());
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
    }

    void recoveryWhileNothingShows()
    {
        select(robot(testHost(), serialA));
        controller();
        QTest::qWait(10);
        runTask(controller().recoverAfterCalibrationExit());
        QVERIFY(state().paused);
        QCOMPARE(state().statusMessage, QStringLiteral("末端画面已暂停，重新打开即可继续"));
        QCOMPARE(countOf(*_a->arm, "start_camera_preview"), 0);
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
    }

    // Disposal sends the stop for a running preview.
    void disposalStopsTheRuntime()
    {
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        _scope.reset();
        QTRY_COMPARE(countOf(*_a->arm, "stop_camera_preview"), 1);
    }

    void humanizedErrors()
    {
        QCOMPARE(CameraPreviewController::humanizeRuntimeError(
                     std::make_exception_ptr(CameraPreviewException(QStringLiteral(" 设备当前忙碌 ")))),
                 QStringLiteral("设备当前忙碌"));
        QCOMPARE(CameraPreviewController::humanizeRuntimeError(std::make_exception_ptr(std::runtime_error("Exception: x"))),
                 QStringLiteral("x"));
        QCOMPARE(CameraPreviewController::humanizeRuntimeError(std::make_exception_ptr(std::runtime_error("  "))),
                 QStringLiteral("准备末端画面失败，请稍后重试"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestCameraPreviewController)
#include "test_camera_preview_controller.moc"
