// The preview controller against the fake arm's camera: when the runtime runs, what the
// state says, and what happens when the target changes under a request.
#include "controller_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_class.h"
#include "widgets/camera_preview_texts.h"

#include <QImage>
#include <QTest>

#include <algorithm>

using namespace controllertest;

class TestCameraPreviewController : public QObject, protected ControllerFixture {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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
