// What the camera page and the viewport read from a preview state, the frame item's decoding
// and fit, and the page's wiring.
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/fake_arm_camera.h"
#include "support/qml_test_host.h"
#include "utils/clock.h"
#include "main/floating_camera_window.h"
#include "screens/camera_view_screen.h"
#include "widgets/camera_frame_item.h"
#include "widgets/camera_preview_texts.h"
#include "support/test_class.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace texts = camera_preview_texts;

namespace {
// All ages in the tables are counted back from this fixed instant, in milliseconds since the
// epoch. It is passed to the text functions as an argument, so the expected texts do not depend on
// when the test runs.
constexpr qint64 now = 1'700'000'000'000;

// One preview state in short form. The defaults describe an idle preview with the connected
// message but no frame, so a row names just what differs. Rows use designated initializers, which
// C++ requires in declaration order: a new or moved field has to keep the order the rows already
// use.
struct Case {
    bool frame = false;
    qint64 ageMs = -1;  // -1: no last-frame time
    bool starting = false;
    bool inFlight = false;
    bool paused = false;
    QString message = QStringLiteral("末端画面已连接");
    std::optional<double> fps{};
    bool damaged = false;
};

// Expands a Case into the state the text functions read. The frame bytes are a placeholder that
// stands for "a frame is there" and cannot be decoded, so tests that feed a frame item use
// FakeArmCamera::frameJpeg instead.
CameraPreviewViewState stateOf(const Case& c)
{
    CameraPreviewViewState s;
    if (c.frame) {
        s.frameBytes = QByteArray("jpeg");
    }
    // Zero is a real age and gives a frame received exactly at now; a negative age leaves the time
    // at its default. An age of 2500 gives 1'699'999'997'500.
    if (c.ageMs >= 0) {
        s.lastFrameReceivedAt = QDateTime::fromMSecsSinceEpoch(now - c.ageMs);
    }
    s.starting = c.starting;
    s.requestInFlight = c.inFlight;
    s.paused = c.paused;
    s.statusMessage = c.message;
    s.estimatedFps = c.fps;
    s.framesDamaged = c.damaged;
    return s;
}
}  // namespace

// Lets a test table carry Case as a column type. The macro specialises a Qt template, so it has to
// stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Case)

class TestCameraViews : public QObject {
    Q_OBJECT

private slots:
    // Badge (card / viewport), summary, centre message, helper line, colour: one row for each
    // state the preview can be in, as the operator sees it.
    void statusTable_data()
    {
        // statusTable() fetches these columns by name and type, so a rename here needs the same
        // rename in its QFETCH lines. Each row streams its values in this column order.
        QTest::addColumn<Case>("input");
        QTest::addColumn<QString>("cardBadge");
        QTest::addColumn<QString>("viewportBadge");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("centre");
        QTest::addColumn<bool>("helper");
        QTest::addColumn<QString>("colour");

        // Shared by the four rows that just wait: no arm, not ready, preparing service, and the
        // markup row.
        const QString waitingSummary = QStringLiteral("还没有收到画面，通常稍等一下就会出现。");
        const QString unavailable = QStringLiteral("当前暂时拿不到末端画面，可以稍后再刷新一次。");
        // No flag is set here, so the status message alone separates this row from "not ready"
        // below: badge and summary are the same, but the centre text is its own and the helper
        // line appears.
        QTest::newRow("no arm") << Case{.message = QStringLiteral("请先连接机械臂后再查看末端画面")} << QString::fromUtf8("等待中")
                                << QString::fromUtf8("等待中") << waitingSummary << QString::fromUtf8("请先连接设备") << true << QString::fromUtf8("white");
        QTest::newRow("camera disabled") << Case{.message = QStringLiteral("当前设备配置为未连接末端相机")} << QString::fromUtf8("未启用")
                                         << QString::fromUtf8("未启用") << QString::fromUtf8("这台设备当前没有启用末端相机。") << QString::fromUtf8("这台设备未启用末端相机")
                                         << true << QString::fromUtf8("white");
        // The starting flag is what moves the badge from waiting to preparing; the message goes to
        // the centre unchanged.
        QTest::newRow("opening") << Case{.starting = true, .message = QStringLiteral("正在打开末端画面...")} << QString::fromUtf8("准备中")
                                 << QString::fromUtf8("准备中") << QString::fromUtf8("正在打开末端画面，第一帧到达后会自动稳定显示。")
                                 << QString::fromUtf8("正在打开末端画面...") << false << QString::fromUtf8("white");
        // With a healthy picture the card and the viewport word their badges differently; in the
        // other states of this table both show the same text. The rate is set but none of these
        // columns shows it.
        QTest::newRow("frames flowing") << Case{.frame = true, .ageMs = 100, .fps = 24.6} << QString::fromUtf8("画面正常") << QString::fromUtf8("实时")
                                        << QString::fromUtf8("画面正常，可以直接通过小窗或当前页面查看末端视角。") << QString::fromUtf8("末端画面已连接")
                                        << false << QString::fromUtf8("cyan");
        // This row and the next bracket the freeze limit: an age of 2000 ms still counts as live,
        // 2500 ms does not. The centre text keeps the connected message, since the freeze is
        // reported by badge, summary and colour.
        QTest::newRow("frozen at 2.5 s") << Case{.frame = true, .ageMs = 2500} << QString::fromUtf8("画面冻结") << QString::fromUtf8("画面冻结")
                                         << QString::fromUtf8("画面暂时停住了，建议检查相机连接或网络状态。") << QString::fromUtf8("末端画面已连接") << false
                                         << QString::fromUtf8("orange");
        QTest::newRow("not frozen at 2.0 s") << Case{.frame = true, .ageMs = 2000} << QString::fromUtf8("画面正常") << QString::fromUtf8("实时")
                                             << QString::fromUtf8("画面正常，可以直接通过小窗或当前页面查看末端视角。")
                                             << QString::fromUtf8("末端画面已连接") << false << QString::fromUtf8("cyan");
        // Of the orange rows, this is the one that also shows the helper line.
        QTest::newRow("no camera detected") << Case{.message = QStringLiteral("当前没有检测到可用末端相机")} << QString::fromUtf8("未检测到")
                                            << QString::fromUtf8("未检测到") << QString::fromUtf8("暂时还没有检测到末端相机，建议检查相机连接或稍后重试。")
                                            << QString::fromUtf8("暂时没有检测到相机") << true << QString::fromUtf8("orange");
        QTest::newRow("not ready") << Case{.message = QStringLiteral("末端相机画面暂未就绪")} << QString::fromUtf8("等待中") << QString::fromUtf8("等待中")
                                   << waitingSummary << QString::fromUtf8("正在等待画面...") << false << QString::fromUtf8("white");
        // Same message as the row above. The outstanding request changes the badge and the
        // summary, while centre, helper and colour stay as they were.
        QTest::newRow("not ready, request out")
            << Case{.inFlight = true, .message = QStringLiteral("末端相机画面暂未就绪")} << QString::fromUtf8("连接中") << QString::fromUtf8("连接中")
            << QString::fromUtf8("正在尝试获取最新画面，请稍等一下。") << QString::fromUtf8("正在等待画面...") << false << QString::fromUtf8("white");
        // For this failure and the next, the message itself becomes the centre text, while the
        // badge and the summary are common to both.
        QTest::newRow("start failed") << Case{.message = QStringLiteral("准备末端画面失败，请稍后重试")} << QString::fromUtf8("暂不可用")
                                      << QString::fromUtf8("暂不可用") << unavailable << QString::fromUtf8("准备末端画面失败，请稍后重试") << false << QString::fromUtf8("orange");
        QTest::newRow("cannot fetch") << Case{.message = QStringLiteral("暂时无法获取末端画面，请稍后重试")} << QString::fromUtf8("暂不可用")
                                      << QString::fromUtf8("暂不可用") << unavailable << QString::fromUtf8("暂时无法获取末端画面，请稍后重试") << false
                                      << QString::fromUtf8("orange");
        // The pause has its own centre text in place of the longer status message, and it is the
        // one state in the table drawn in grey.
        QTest::newRow("paused") << Case{.paused = true, .message = QStringLiteral("末端画面已暂停，重新打开即可继续"), .fps = 20}
                                << QString::fromUtf8("已暂停") << QString::fromUtf8("已暂停") << QString::fromUtf8("当前预览已暂停，重新打开后会继续显示画面。") << QString::fromUtf8("预览已暂停")
                                << true << QString::fromUtf8("grey");
        QTest::newRow("preparing service") << Case{.message = QStringLiteral("正在准备末端画面服务...")} << QString::fromUtf8("等待中")
                                           << QString::fromUtf8("等待中") << waitingSummary << QString::fromUtf8("正在等待画面...") << false << QString::fromUtf8("white");
        // Pictures arrive but cannot be shown: said as such, not blamed on the connection.
        const QString damagedSummary = QStringLiteral("相机传来的画面已损坏，无法显示，建议检查相机或稍后再刷新一次。");
        // Damage outranks freezing: the same frame and age without the flag give the frozen badge
        // in the "frozen at 2.5 s" row. It also replaces the connected message in the centre.
        QTest::newRow("damaged, last picture kept and frozen")
            << Case{.frame = true, .ageMs = 2500, .damaged = true} << QString::fromUtf8("画面损坏")
            << QString::fromUtf8("画面损坏") << damagedSummary << QString::fromUtf8("画面已损坏，无法显示") << false
            << QString::fromUtf8("orange");
        // Damage outranks a failure message too: without the flag this message gives the "cannot
        // fetch" row.
        QTest::newRow("damaged before any picture")
            << Case{.message = QStringLiteral("暂时无法获取末端画面，请稍后重试"), .damaged = true}
            << QString::fromUtf8("画面损坏") << QString::fromUtf8("画面损坏") << damagedSummary
            << QString::fromUtf8("画面已损坏，无法显示") << false << QString::fromUtf8("orange");
        // Starting outranks damage, so every expected value equals that of the "opening" row.
        QTest::newRow("damaged while opening")
            << Case{.starting = true, .message = QStringLiteral("正在打开末端画面..."), .damaged = true}
            << QString::fromUtf8("准备中") << QString::fromUtf8("准备中")
            << QString::fromUtf8("正在打开末端画面，第一帧到达后会自动稳定显示。")
            << QString::fromUtf8("正在打开末端画面...") << false << QString::fromUtf8("white");
        // A message that matches no known state falls back to the waiting badge and summary and
        // reaches the centre character for character, with its tags neither removed nor escaped.
        QTest::newRow("markup is just text") << Case{.message = QStringLiteral("<b>x</b>")} << QString::fromUtf8("等待中") << QString::fromUtf8("等待中")
                                             << waitingSummary << QString::fromUtf8("<b>x</b>") << false << QString::fromUtf8("white");
    }

    // Runs once per row and checks all six outputs against one state. centreMessage() and
    // showHelperText() are not given the time, so the age of a frame cannot alter them; the
    // badges, the summary and the colour do get it.
    void statusTable()
    {
        QFETCH(Case, input);
        QFETCH(QString, cardBadge);
        QFETCH(QString, viewportBadge);
        QFETCH(QString, summary);
        QFETCH(QString, centre);
        QFETCH(bool, helper);
        QFETCH(QString, colour);
        const CameraPreviewViewState s = stateOf(input);
        QCOMPARE(texts::cardBadge(s, now), cardBadge);
        QCOMPARE(texts::viewportBadge(s, now), viewportBadge);
        QCOMPARE(texts::cardSummary(s, now), summary);
        QCOMPARE(texts::centreMessage(s), centre);
        QCOMPARE(texts::showHelperText(s), helper);
        const QColor c = texts::viewportColor(s, now);
        // Reduces the colour to a name, and the order of the tests matters. White also has full
        // red, so orange needs the check on green as well. What is left is split by alpha: a
        // translucent colour is called white and an opaque one grey, so an opaque white would be
        // reported as grey.
        const QString name = c == QColor(0x18, 0xFF, 0xFF) ? QStringLiteral("cyan")
                             : c.red() == 0xFF && c.green() < 0xC0 ? QStringLiteral("orange")
                             : c.alpha() < 255 ? QStringLiteral("white")
                                               : QStringLiteral("grey");
        QCOMPARE(name, colour);
    }

    void freshnessAndRate_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("viewport");
        QTest::addColumn<QString>("compact");
        // An age of -1 means the state has a frame but no time for it, which must read as no
        // update rather than as a very old one.
        QTest::newRow("none") << qint64(-1) << QString::fromUtf8("暂无更新") << QString::fromUtf8("暂无更新") << QString::fromUtf8("暂无更新");
        QTest::newRow("1199 ms") << qint64(1199) << QString::fromUtf8("刚刚更新") << QString::fromUtf8("刚刚更新") << QString::fromUtf8("刚刚");
        // The part of a second is dropped from the text: 45'400 ms reads as 45. From here on the
        // card spells out the unit, while both viewport forms use the short one.
        QTest::newRow("45 s") << qint64(45'400) << QString::fromUtf8("45 秒前") << QString::fromUtf8("45s 前") << QString::fromUtf8("45s 前");
        // Past the range of second counts the text becomes a wall-clock time. The expected string
        // is formatted from the same instant, in local time, so the row holds in whatever time
        // zone the test runs.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(now - 75'000);
        const QString clock = at.toString(QStringLiteral("HH:mm:ss"));
        QTest::newRow("75 s") << qint64(75'000) << clock << clock << clock;
    }

    // The last argument of viewportFreshness() selects the compact wording, which differs from the
    // full one in the "1199 ms" row.
    void freshnessAndRate()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QString, card);
        QFETCH(QString, viewport);
        QFETCH(QString, compact);
        const CameraPreviewViewState s = stateOf(Case{.frame = true, .ageMs = ageMs, .fps = 24.6});
        QCOMPARE(texts::cardFreshness(s, now), card);
        QCOMPARE(texts::viewportFreshness(s, now, false), viewport);
        QCOMPARE(texts::viewportFreshness(s, now, true), compact);
        QCOMPARE(texts::rateText(s), QStringLiteral("24.6 fps"));
        // A rate without a frame gives an empty text, even though the estimate is set.
        QCOMPARE(texts::rateText(stateOf(Case{.ageMs = ageMs, .fps = 24.6})), QString());
        // No rate for pictures that were not shown.
        QCOMPARE(texts::rateText(stateOf(Case{.frame = true, .ageMs = ageMs, .fps = 24.6, .damaged = true})),
                 QString());
        // The first flag off means closed. With it on, the second flag decides between showing now
        // and showing after the page is left. These three checks do not use the row's data and
        // simply repeat for each row.
        QCOMPARE(texts::windowChip(true, true), QStringLiteral("小窗显示中"));
        QCOMPARE(texts::windowChip(true, false), QStringLiteral("离开本页后显示小窗"));
        QCOMPARE(texts::windowChip(false, false), QStringLiteral("小窗已关闭"));
    }

    void fitIsCentredAndNeverEnlarges_data()
    {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<QRectF>("drawn");
        // The tighter side sets the scale: 640/1280 = 0.5 against 640/720 = 0.89, so the picture
        // becomes 640 x 360 and the spare 280 of height is halved into a top margin of 140.
        QTest::newRow("larger: scaled down") << QSizeF(1280, 720) << QSizeF(640, 640) << QRectF(0, 140, 640, 360);
        // Both ratios are above 1 here, so the scale stops at 1 and the margins are (640 - 320)/2
        // = 160 and (400 - 180)/2 = 110.
        QTest::newRow("smaller: natural size") << QSizeF(320, 180) << QSizeF(640, 400) << QRectF(160, 110, 320, 180);
        // Width is the limit: 200/400 = 0.5 gives 200 x 200, with (800 - 200)/2 = 300 above it.
        QTest::newRow("tall box") << QSizeF(400, 400) << QSizeF(200, 800) << QRectF(0, 300, 200, 200);
    }

    void fitIsCentredAndNeverEnlarges()
    {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, box);
        QFETCH(QRectF, drawn);
        QCOMPARE(CameraFrameItem::fitRect(image, box), drawn);
    }

    // Decoding happens at the drawn size (a reduced decode), keeps the numbers readable,
    // and refuses what is not a JPEG or would be too large.
    void decode()
    {
        // The frame carries a number that frameNumber() reads back from the pixels. That checks
        // the picture's content after decoding and scaling, not just its size.
        const QByteArray jpeg = FakeArmCamera::frameJpeg(QSize(1280, 720), 4711);
        QSize source;
        // A box larger than the picture leaves it at 1280 x 720. The source size is reported
        // separately because the decoded size can be smaller, as in the next call.
        const QImage full = CameraFrameItem::decode(jpeg, QSize(4000, 4000), &source);
        QCOMPARE(full.size(), QSize(1280, 720));
        QCOMPARE(source, QSize(1280, 720));
        QCOMPARE(FakeArmCamera::frameNumber(full), 4711);
        const QImage small = CameraFrameItem::decode(jpeg, QSize(640, 640));
        QCOMPARE(small.size(), QSize(640, 360));
        QCOMPARE(FakeArmCamera::frameNumber(small), 4711);
        // A null image is the failure result in three cases: bytes that are no JPEG, a JPEG cut
        // off after 200 bytes, and the same good bytes as above with the limit in the fourth
        // argument lowered to 1.
        QVERIFY(CameraFrameItem::decode("not a jpeg", QSize(100, 100)).isNull());
        QVERIFY(CameraFrameItem::decode(jpeg.left(200), QSize(100, 100)).isNull());
        QVERIFY(CameraFrameItem::decode(jpeg, QSize(4000, 4000), nullptr, 1).isNull());
        // A picture handed back is decoded into: the next frame in the same memory.
        QImage spare = CameraFrameItem::decode(jpeg, QSize(640, 640));
        // Taken with constBits(), which does not detach, and before the move below, after which
        // spare must not be relied on.
        const uchar* memory = spare.constBits();
        // The picture is moved in, not copied: QImage shares its data between copies, and writing
        // to a shared one would detach into new memory. Both frames decode to 640 x 360, so the
        // old buffer fits the new picture.
        const QImage next =
            CameraFrameItem::decode(FakeArmCamera::frameJpeg(QSize(1280, 720), 99), QSize(640, 640), nullptr, 64, std::move(spare));
        QCOMPARE(next.constBits(), memory);
        QCOMPARE(next.format(), QImage::Format_RGBX8888);
        // The equal address above shows that the memory was reused; the number shows that it now
        // holds frame 99 and not the old 4711.
        QCOMPARE(FakeArmCamera::frameNumber(next), 99);
    }

    // On the item: a new frame is swapped in after its decode, an undecodable one keeps the
    // last picture, and frames that come faster than decodes do are skipped to the newest.
    void frameItemKeepsTheLastGoodPicture()
    {
        CameraFrameItem item;
        item.setSize(QSizeF(320, 180));
        item.setFrameBytes(FakeArmCamera::frameJpeg(QSize(320, 180), 1));
        // The decode finishes after setFrameBytes() has returned, so the test has to wait for the
        // picture.
        QTRY_VERIFY(item.hasPicture());
        QCOMPARE(FakeArmCamera::frameNumber(item.picture()), 1);
        item.setFrameBytes("garbage");
        // A failed decode leaves nothing to poll for, so the test gives it a fixed time and then
        // checks that frame 1 is still there.
        QTest::qWait(100);
        QCOMPARE(FakeArmCamera::frameNumber(item.picture()), 1);
        const int before = item.picturesShown();
        // Eight frames are set without going back to the event loop in between. The newest has to
        // win, and fewer than eight pictures shown proves that at least one was skipped.
        for (int n = 2; n <= 9; ++n) {
            item.setFrameBytes(FakeArmCamera::frameJpeg(QSize(320, 180), n));
        }
        QTRY_COMPARE(FakeArmCamera::frameNumber(item.picture()), 9);
        QVERIFY(item.picturesShown() - before < 8);
        // Empty bytes are not treated like garbage: they clear the picture, and at once, since the
        // check below does not wait.
        item.setFrameBytes({});
        QVERIFY(!item.hasPicture());
    }

    // In a window, under whichever scene graph this run has: the window shows each new picture
    // as decoded, and under OpenGL one texture takes them all.
    void frameItemShowsEachPictureInAWindow()
    {
        // Window, item and frames share one size, so a picture is drawn at its natural size and
        // fills the window. The pixel comparison below depends on that, because scaling or a
        // margin would change the grabbed image.
        const QSize size(320, 180);
        QQuickWindow window;
        window.resize(size);
        auto* item = new CameraFrameItem(window.contentItem());
        item->setSize(QSizeF(size));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::ms(5000)));
        constexpr int kFrames = 3;
        for (int n = 1; n <= kFrames; ++n) {
            // Counted before the frame is set, so each pass waits for its own picture. Without it
            // the grab could still catch the one from the pass before.
            const int shown = item->picturesShown();
            item->setFrameBytes(FakeArmCamera::frameJpeg(size, n));
            QTRY_VERIFY(item->picturesShown() > shown);
            // Both images are brought to RGB32 before they are compared, since QImage equality
            // would otherwise depend on the format each came in.
            const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(FakeArmCamera::frameNumber(item->picture()), n);
            QVERIFY2(shot == item->picture().convertToFormat(QImage::Format_RGB32), qPrintable(QString::number(n)));
        }
        const bool gl = window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
        const QString asked = qEnvironmentVariable("QUILLMOOR_SCENE_GRAPH");
        // Without the variable either kind of renderer is accepted. With it, "opengl" demands
        // OpenGL and another value demands that OpenGL is not in use.
        if (!asked.isEmpty()) {
            QCOMPARE(gl, asked == u"opengl");  // a run that fell back would check one path twice
        }
        // For the three frames, OpenGL must have made one texture and reused it; the other path
        // makes one for each frame, so three.
        QCOMPARE(item->texturesMade(), gl ? 1 : kFrames);
    }

    // The page state hands each frame to a frame item that follows it (no JavaScript in
    // between), and a frame request going out and coming back announces only what changed:
    // the spinner flag twice and the frame once, the title and the badge not again.
    void pageStateFeedsTheFrameItemAndAnnouncesOnlyChanges()
    {
        // Clock, settings folder and robot are in place before the page state is built. The
        // temporary folder keeps the test away from real settings.
        QTemporaryDir dir;
        ManualClock clock(now);
        ProviderScope scope;
        scope.setClock(&clock);
        scope.set(settingsDirProvider, dir.path());
        scope.set(selectedRobotProvider, SelectedRobot{{QStringLiteral("ip"), QStringLiteral("127.0.0.69")},
                                                       {QStringLiteral("serial"), QStringLiteral("S1")},
                                                       {QStringLiteral("camera_connection_mode"),
                                                        QStringLiteral("connected")}});
        // The item follows the page by pointer. Declared after it, the item is destroyed first.
        CameraViewScreenState page;
        CameraFrameItem item;
        item.setSize(QSizeF(320, 180));
        item.setFrameSource(&page);
        CameraPreviewController& preview = scope.get(cameraPreviewControllerProvider);
        // The spies are attached after the setup, so their counts start with the first state set
        // below.
        QSignalSpy title(&page, &CameraViewScreenState::titleChanged);
        QSignalSpy badge(&page, &CameraViewScreenState::cardBadgeChanged);
        QSignalSpy spinner(&page, &CameraViewScreenState::showSpinnerChanged);
        QSignalSpy frame(&page, &CameraViewScreenState::frameChanged);

        // The test works on a copy of the controller's state and hands the whole copy back with
        // set(). Later steps edit the same copy, so fields they do not touch stay equal and must
        // not be announced again.
        CameraPreviewViewState state = preview.value();
        state.frameBytes = FakeArmCamera::frameJpeg(QSize(320, 180), 1);
        state.statusMessage = QStringLiteral("末端画面已连接");
        state.starting = false;
        // Received exactly at the clock's time, so the age is zero and the picture counts as live.
        state.lastFrameReceivedAt = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
        preview.set(state);
        QTRY_COMPARE(FakeArmCamera::frameNumber(item.picture()), 1);
        QCOMPARE(page.title(), QStringLiteral("实时画面"));
        QCOMPARE(title.count(), 1);
        QCOMPARE(frame.count(), 1);
        // Badge and spinner counts are noted rather than asserted, because just the changes after
        // this point matter.
        const int badges = badge.count();
        const int spins = spinner.count();

        // Plays one request: out with the old frame still there, then back with a new one. The
        // flag goes on and off, which gives two spinner signals, and the badge stays because a
        // live picture is held throughout.
        state.requestInFlight = true;
        preview.set(state);
        state.requestInFlight = false;
        state.frameBytes = FakeArmCamera::frameJpeg(QSize(320, 180), 2);
        preview.set(state);
        QTRY_COMPARE(FakeArmCamera::frameNumber(item.picture()), 2);
        QCOMPARE(spinner.count() - spins, 2);
        QCOMPARE(frame.count(), 2);
        QCOMPARE(title.count(), 1);
        QCOMPARE(badge.count(), badges);

        // Without a source the item holds no picture.
        item.setFrameSource(nullptr);
        QVERIFY(!item.hasPicture());
    }

    // The mini window's size per device type and tier (design units scaled by the window).
    void windowMetrics_data()
    {
        // Tier is the enum's number: 0 small, 1 medium, 2 large.
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<int>("tier");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("previewHeight");
        QTest::addColumn<double>("totalHeight");
        // The base case: the preview is 0.6 of the width, 280 x 0.6 = 168, and the total adds 66
        // for the rest of the mini window.
        QTest::newRow("desktop medium") << QSizeF(1200, 800) << 1 << 280.0 << 168.0 << 234.0;
        QTest::newRow("desktop small") << QSizeF(1200, 800) << 0 << 235.2 << 141.12 << 207.12;
        // Width and height scale separately. 1800 is 1.5 times 1200, so the width is 330.4 x 1.5 =
        // 495.6; the window's height is unchanged, so the preview stays at 330.4 x 0.6 = 198.24.
        QTest::newRow("desktop large, wider window") << QSizeF(1800, 800) << 2 << 330.4 * 1.5 << 198.24 << 264.24;
        // Here the height is what stretches: 240 x 0.6 = 144 before scaling becomes 216, and the
        // total adds 93 rather than 66.
        QTest::newRow("tablet medium, taller window") << QSizeF(800, 900) << 1 << 240.0 << 216.0 << 309.0;
        QTest::newRow("mobile large") << QSizeF(400, 800) << 2 << 236.0 << 141.6 << 199.6;
    }

    void windowMetrics()
    {
        QFETCH(QSizeF, window);
        QFETCH(int, tier);
        QFETCH(double, width);
        QFETCH(double, previewHeight);
        QFETCH(double, totalHeight);
        // The device type comes from the row's window width, so changing a width can also move the
        // row to another type.
        const OverlayMetrics m = floating_camera_window::overlayMetrics(
            ResponsiveHelper::deviceTypeFor(window.width()), CameraPreviewOverlaySizeTier(tier),
            DesignScale::forWindow(window));
        QVERIFY2(qAbs(m.width - width) < 1e-9, qPrintable(QString::number(m.width)));
        QVERIFY(qAbs(m.previewHeight - previewHeight) < 1e-9);
        QVERIFY(qAbs(m.totalHeight - totalHeight) < 1e-9);
    }

    // Snapping on a desktop window: 28 px from a bound snaps, 29 stays; a window too small
    // to hold the mini window (max = min) lands on the minimum.
    void snap()
    {
        const auto type = ResponsiveHelper::DeviceType::desktop;
        const DesignScale scale = DesignScale::forWindow(QSizeF(1200, 800));
        const OverlayMetrics m = floating_camera_window::overlayMetrics(type, CameraPreviewOverlaySizeTier::medium, scale);
        // At this size the right bound is 1200 - 280 - 16 = 904, and the lower one, 486, leaves 80
        // below a mini window 234 high.
        const OverlayBounds b = floating_camera_window::overlayBounds(type, m, scale, 1200, 800);
        QCOMPARE(b.minX, 16.0);
        QCOMPARE(b.maxX, 904.0);
        QCOMPARE(b.minY, 96.0);
        QCOMPARE(b.maxY, 486.0);
        const double d = floating_camera_window::snapDistance(type);
        // 44 is 28 from the left bound and snaps; 45 is 29 away and stays. The height of 300 is
        // far from both 96 and 486.
        QCOMPARE(floating_camera_window::snapOverlayOffset(QPointF(44, 300), b, d), QPointF(16, 300));
        QCOMPARE(floating_camera_window::snapOverlayOffset(QPointF(45, 300), b, d), QPointF(45, 300));
        // Each axis snaps by itself, here both at once: 904 - 880 = 24 and 486 - 470 = 16.
        QCOMPARE(floating_camera_window::snapOverlayOffset(QPointF(880, 470), b, d), QPointF(904, 486));

        // The mini window keeps its 280 width, so 300 - 280 - 16 = 4 would put the maximum below
        // the minimum of 16. It is raised to the minimum, and the same happens vertically.
        const OverlayBounds squeezed = floating_camera_window::overlayBounds(type, m, scale, 300, 300);
        QCOMPARE(squeezed.maxX, squeezed.minX);
        QCOMPARE(squeezed.maxY, squeezed.minY);
        QCOMPARE(floating_camera_window::snapOverlayOffset(QPointF(20, 100), squeezed, d), QPointF(16, 96));
    }

    // A window made smaller: the stored position is drawn clamped and then stored clamped;
    // a drag applies the pointer's moves and snaps at release.
    void windowStateClampsDragsAndSnaps()
    {
        QTemporaryDir dir;
        ProviderScope scope;
        scope.set(settingsDirProvider, dir.path());
        scope.set(selectedRobotProvider, SelectedRobot{{QStringLiteral("ip"), QStringLiteral("127.0.0.69")},
                                                       {QStringLiteral("serial"), QStringLiteral("S1")}});
        FloatingCameraWindowState window;
        window.setWindowWidth(1200);
        window.setWindowHeight(800);
        CameraPreviewOverlayController& overlay = scope.get(cameraPreviewOverlayProvider);
        // Setting the offset before the restore had run would risk having it replaced by the
        // restored one.
        QTest::qWait(10);  // the restore has run
        // Just inside the bounds of 904 and 486, and well within snapping distance. It is still
        // drawn unchanged, because showing a position clamps it but does not snap it.
        overlay.setOffset(QPointF(900, 480));
        overlay.show();
        QVERIFY(window.shown());
        QCOMPARE(QPointF(window.x(), window.y()), QPointF(900, 480));

        window.setWindowWidth(1024);
        // Mini window and margin shrink with the window: 1024 - 238.93 - 13.65 = about 771.41, so
        // the stored 900 is now out of range.
        const double maxX = 1024 - 280 * 1024 / 1200.0 - 16 * 1024 / 1200.0;
        // The drawn position is right at once, while the stored one follows later, hence the
        // waiting check after it.
        QVERIFY(qAbs(window.x() - maxX) < 1e-6);
        QTRY_VERIFY(qAbs(overlay.value().offset.x() - maxX) < 1e-6);

        // Widening the window does not bring 900 back: the drag starts from the stored 771.41.
        window.setWindowWidth(1200);
        window.dragBy(-200, 0);
        window.dragBy(-100, -10);
        // Moves add up: -200 and -100 make -300, and 480 - 10 = 470. That height is 16 from the
        // lower bound but does not snap while the drag goes on.
        QCOMPARE(overlay.value().offset, QPointF(maxX - 300, 470));
        // At release the height snaps from 470 to 486, while x, at about 471.41, is far from both
        // side bounds and stays.
        window.dragEnded();
        QCOMPARE(overlay.value().offset, QPointF(maxX - 300, 486));
        // A move past the edge is clamped during the drag itself, without waiting for the release.
        window.dragBy(-5000, 0);
        QCOMPARE(overlay.value().offset.x(), 16.0);
        QCOMPARE(window.sizeTip(), QStringLiteral("切换小窗尺寸（当前 中档）"));
        // The index follows the order of tierLabels(), so 2 is the large tier.
        window.selectSizeTier(2);
        QCOMPARE(window.sizeTip(), QStringLiteral("切换小窗尺寸（当前 大档）"));
        QCOMPARE(window.tierLabels(), (QStringList{QStringLiteral("小档"), QStringLiteral("中档"), QStringLiteral("大档")}));
        window.close();
        QVERIFY(!window.shown());
    }

    // The page in QML: the texts reach the view, the buttons follow the state, and the
    // preview counts as shown only once the page has been drawn.
    void pageWiring()
    {
        QTemporaryDir dir;
        ManualClock clock(now);
        ProviderScope scope;
        scope.setClock(&clock);
        scope.set(settingsDirProvider, dir.path());
        scope.set(selectedRobotProvider, SelectedRobot{{QStringLiteral("ip"), QStringLiteral("127.0.0.69")},
                                                       {QStringLiteral("serial"), QStringLiteral("S1")},
                                                       {QStringLiteral("camera_connection_mode"),
                                                        QStringLiteral("disconnected")}});
        QmlTestHost host;
        QQuickWindow* window = host.loadWindow(R"(
            import QtQuick
            import Quillmoor
            Window { width: 1200; height: 800; CameraViewScreen { anchors.fill: parent } }
        )");
        QVERIFY(window);
        // Looks an item up by name at each call, so it reads the current text and can be used
        // again after the state has changed.
        auto text = [&host](const char* name) { return host.item(QString::fromLatin1(name))->property("text").toString(); };
        QCOMPARE(text("centreMessage"), QStringLiteral("这台设备未启用末端相机"));
        QCOMPARE(host.item(QStringLiteral("cardBadge"))->property("value").toString(), QStringLiteral("未启用"));
        QVERIFY(host.item(QStringLiteral("helperText"))->isVisible() || !window->isVisible());
        // With the camera disabled a refresh can still be asked for, but there is nothing to open
        // in a window.
        QVERIFY(host.item(QStringLiteral("refreshButton"))->isEnabled());
        QVERIFY(!host.item(QStringLiteral("windowButton"))->isEnabled());
        QCOMPARE(text("windowButton"), QStringLiteral("打开小窗"));
        QVERIFY(!host.item(QStringLiteral("featureBack"))->isVisible());

        // Camera on: the window can be opened from here.
        scope.set(selectedRobotProvider, SelectedRobot{{QStringLiteral("ip"), QStringLiteral("127.0.0.69")},
                                                       {QStringLiteral("serial"), QStringLiteral("S1")},
                                                       {QStringLiteral("camera_connection_mode"),
                                                        QStringLiteral("connected")}});
        // The robot is replaced while the page is live, so this also checks that the button's
        // state is updated and not just read once at load.
        QTRY_VERIFY(host.item(QStringLiteral("windowButton"))->isEnabled());
        // Emits the button's signal directly rather than sending a mouse event, so the result does
        // not depend on where the button is laid out.
        QMetaObject::invokeMethod(host.item(QStringLiteral("windowButton")), "clicked");
        QTRY_VERIFY(scope.read(cameraPreviewOverlayProvider).enabled);
        QCOMPARE(text("windowButton"), QStringLiteral("关闭小窗"));
        // The text for a window that is enabled and showing, the first of the windowChip() cases
        // checked above.
        QCOMPARE(host.item(QStringLiteral("windowChip"))->property("value").toString(), QStringLiteral("小窗显示中"));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its generated .moc has to be included
// after the class, as the next line does.
QUILLMOOR_TEST_MAIN(TestCameraViews)
#include "test_camera_views.moc"
