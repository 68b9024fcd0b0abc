// The preview controller when frames fail: pictures that do not decode, that are damaged or
// over the size cap, and how often such failures are logged. Megabytes of bad pictures through
// a sanitized decoder take a while, so these run apart from the controller's other tests.
#include "controller_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_class.h"
#include "widgets/camera_preview_texts.h"

#include <QImage>
#include <QTest>

using namespace controllertest;

class TestCameraFrameFailures : public QObject, protected ControllerFixture {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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
        const QString framePath = previewFramePath;
        FakeHttpServer& server = _a->camera->previewServer();
        FakeHttpServer::Reply garbage{200, body, "image/jpeg"};
        if (gzipped) {
            garbage.headers = {{"Content-Encoding", "gzip"}};
        }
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
        QVERIFY(liveFramesWithRate());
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
        const QString framePath = previewFramePath;
        FakeHttpServer& server = _a->camera->previewServer();
        const QByteArray frame = FakeArmCamera::frameJpeg(QSize(64, 48), 1);
        FakeHttpServer::Reply failure{200, frame.left(frame.size() / 2), "image/jpeg"};
        if (kind == QLatin1String("oversized")) {
            failure.body = QByteArray(50 << 20, '\xff');
            failure.announceLength = false;
        } else if (kind == QLatin1String("reset")) {
            failure.behaviour = FakeHttpServer::Behaviour::reset;
        }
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
        const QString framePath = previewFramePath;
        FakeHttpServer& server = _a->camera->previewServer();
        select(robot(testHost(), serialA));
        controller().setPageVisible(true);
        QTRY_COMPARE(state().statusMessage, QStringLiteral("末端画面已连接"));
        QVERIFY(liveFramesWithRate());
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
        const QString framePath = previewFramePath;
        FakeHttpServer& server = _a->camera->previewServer();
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
        QVERIFY(liveFramesWithRate());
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
};

QUILLMOOR_TEST_GUILESS_MAIN(TestCameraFrameFailures)
#include "test_camera_frame_failures.moc"
