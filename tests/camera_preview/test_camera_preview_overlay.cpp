// The floating camera window's state and its layout file.
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/test_class.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Gives an empty array for a file that cannot be opened as well as for an empty one, so a
// comparison with expected content fails plainly instead of crashing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY leaves this helper and marks the test failed, but the calling test function
// runs on. The content is on disk when the helper returns, because the QFile closes as it goes out
// of scope.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Turns the event loop five times without sleeping, so work that was queued while building, and
// work queued by that work, gets its turn. It does not wait for a timer that still has time to
// run.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Address and serial stay the same from call to call, so the camera mode is the one thing that
// changes between two selections.
SelectedRobot robot(const QString& mode)
{
    return SelectedRobot{{QStringLiteral("ip"), QStringLiteral("10.0.0.7")},
                         {QStringLiteral("serial"), QStringLiteral("S1")},
                         {QStringLiteral("camera_connection_mode"), mode}};
}
}  // namespace

// The tests share one temporary folder but get a fresh provider scope each, so the layout file is
// the one thing that could carry over from test to test.
class TestCameraPreviewOverlay : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ProviderScope> _scope;

    QString filePath() const { return _dir.filePath(QStringLiteral("camera_preview_overlay.json")); }

    // The controller is reached through the scope. Tests call this as a bare statement to have it
    // built, and its restore queued, before they go on.
    CameraPreviewOverlayController& controller()
    {
        return _scope->get(cameraPreviewOverlayProvider);
    }

private slots:
    void init()
    {
        // The folder outlives the single test, so a layout left by the previous one would be
        // restored here. With no file there the removal just returns false, which is ignored.
        QFile::remove(filePath());
        _scope = std::make_unique<ProviderScope>();
        // Has to be set before the controller is first asked for, so that its file lands in the
        // temporary folder.
        _scope->set(settingsDirProvider, _dir.path());
    }

    void cleanup() { _scope.reset(); }

    // Offset and tier are read independently: a bad offset falls back to (24, 120) without losing
    // the tier, and a bad tier falls back to medium without losing the offset.
    void fileTable_data()
    {
        QTest::addColumn<QByteArray>("content");  // "-" for no file
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QString>("tier");
        const QPointF fallback(24, 120);
        QTest::newRow("no file") << QByteArray("-") << fallback << QStringLiteral("medium");
        QTest::newRow("empty") << QByteArray("  \n") << fallback << QStringLiteral("medium");
        QTest::newRow("a list") << QByteArray("[1,2]") << fallback << QStringLiteral("medium");
        QTest::newRow("invalid json") << QByteArray("{\"offset\":") << fallback << QStringLiteral("medium");
        QTest::newRow("dx as text, dy as number")
            << QByteArray(R"({"offset":{"dx":"40.5","dy":200},"sizeTier":"small"})") << QPointF(40.5, 200) << QStringLiteral("small");
        // The offset counts as a whole: dx 40 is dropped because dy is missing, and the result is
        // (24, 120), not (40, 120).
        QTest::newRow("dy missing, tier still read")
            << QByteArray(R"({"offset":{"dx":40},"sizeTier":"large"})") << fallback << QStringLiteral("large");
        // Tier names are matched with their case, so "LARGE" gives medium while the offset (1, 2)
        // of the same file holds.
        QTest::newRow("capital tier") << QByteArray(R"({"offset":{"dx":1,"dy":2},"sizeTier":"LARGE"})") << QPointF(1, 2)
                                      << QStringLiteral("medium");
        // Text is accepted as a number, as "40.5" above shows, but it has to be finite; the good
        // dy of 2 goes with the bad dx.
        QTest::newRow("NaN") << QByteArray(R"({"offset":{"dx":"NaN","dy":2}})") << fallback << QStringLiteral("medium");
        QTest::newRow("Infinity") << QByteArray(R"({"offset":{"dx":3,"dy":"Infinity"}})") << fallback << QStringLiteral("medium");
        // 1e400 is valid JSON syntax but lies beyond the largest double, about 1.8e308.
        QTest::newRow("overflowing number") << QByteArray(R"({"offset":{"dx":1e400,"dy":2}})") << fallback << QStringLiteral("medium");
        QTest::newRow("offset not an object") << QByteArray(R"({"offset":[1,2],"sizeTier":"small"})") << fallback
                                              << QStringLiteral("small");
    }

    void fileTable()
    {
        QFETCH(QByteArray, content);
        QFETCH(QPointF, offset);
        QFETCH(QString, tier);
        if (content != "-") {
            writeFile(filePath(), content);
        }
        CameraPreviewOverlayStorageService storage(_dir.path());
        const CameraPreviewOverlayLayoutState layout = storage.loadState();
        QCOMPARE(layout.offset, offset);
        QCOMPARE(overlay_size_tier::name(layout.sizeTier), tier);
    }

    // Show, then a burst of moves: one write, 180 ms after the last change, of the latest
    // layout, in the file's exact form.
    void burstIsWrittenOnceAfterQuiet()
    {
        // The three moves come about 30, 60 and 90 ms after show(), inside the 180 ms, so a file
        // seen in the loop would mean that a change was written straight away.
        controller();
        settle();  // the restore has run
        controller().show();
        QVERIFY(controller().writePending());
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(30);
            controller().setOffset(QPointF(24, 100 + 10 * i));
            QVERIFY(!QFile::exists(filePath()));
        }
        controller().setOffset(QPointF(24, 120));
        QTRY_VERIFY(QFile::exists(filePath()));
        QVERIFY(!controller().writePending());
        // Whole numbers are written with a decimal point, and neither the enabled flag nor the
        // camera's availability goes into the file.
        QCOMPARE(readFile(filePath()), QByteArray(R"({"offset":{"dx":24.0,"dy":120.0},"sizeTier":"medium"})"));
    }

    void sameTierWritesNothingSameOffsetWrites()
    {
        controller();
        settle();
        // With no file the tier is already medium, so this sets the current value and must not
        // start the write delay. Setting the current offset does start it.
        controller().setSizeTier(CameraPreviewOverlaySizeTier::medium);
        QVERIFY(!controller().writePending());
        controller().setOffset(controller().value().offset);
        QVERIFY(controller().writePending());
        controller().setSizeTier(CameraPreviewOverlaySizeTier::large);
        QCOMPARE(controller().value().sizeTier, CameraPreviewOverlaySizeTier::large);
    }

    // The restore runs after building and overwrites a change made before it; the window
    // starts closed whatever the file says.
    void restoreOverwritesAndNeverOpens()
    {
        writeFile(filePath(), R"({"offset":{"dx":50,"dy":60},"sizeTier":"large","enabled":true})");
        // This first call builds the controller and changes it before the event loop has turned,
        // so the restore is still to come and replaces (1, 1) with the file's (50, 60).
        controller().setOffset(QPointF(1, 1));
        settle();
        QCOMPARE(controller().value().offset, QPointF(50, 60));
        QCOMPARE(controller().value().sizeTier, CameraPreviewOverlaySizeTier::large);
        QVERIFY(!controller().value().enabled);
    }

    // Quitting within 180 ms of a drag still saves it.
    void disposalRunsThePendingWrite()
    {
        controller();
        // Without this the restore would still be queued when the offset is set, and the test
        // would not be about a settled controller.
        settle();
        controller().setOffset(QPointF(300, 400));
        // Dropping the scope disposes of the controller. The file is read on the next line with no
        // event loop in between, so the write has to happen during disposal itself.
        _scope.reset();
        QVERIFY(readFile(filePath()).contains(R"("dx":300.0,"dy":400.0)"));
    }

    // The checks follow each selection without turning the event loop, so availability has to
    // change within the set() call. No selected robot counts as no camera.
    void availabilityFollowsTheArmAndKeepsEnabled()
    {
        _scope->set(selectedRobotProvider, robot(QStringLiteral("auto_detect")));
        controller().show();
        QVERIFY(controller().value().cameraAvailable);
        _scope->set(selectedRobotProvider, robot(QStringLiteral("disconnected")));
        QVERIFY(!controller().value().cameraAvailable);
        QVERIFY(controller().value().enabled);
        _scope->set(selectedRobotProvider, robot(QStringLiteral("connected")));
        QVERIFY(controller().value().cameraAvailable);
        _scope->set(selectedRobotProvider, std::nullopt);
        QVERIFY(!controller().value().cameraAvailable);
    }

    // A file that cannot be written is ignored and tried again at the next change.
    void failedWriteIsIgnored()
    {
        // A regular file takes the place of the parent folder, so the folder "sub" cannot be
        // created beneath it.
        const QString blocked = _dir.filePath(QStringLiteral("blocked"));
        writeFile(blocked, "a file where the folder should be");
        CameraPreviewOverlayTimings timings;
        timings.persistDelay = std::chrono::milliseconds(1);
        auto storage = std::make_shared<CameraPreviewOverlayStorageService>(blocked + QStringLiteral("/sub"));
        // Built directly instead of through the provider, to give it the blocked folder and a 1 ms
        // delay. As a local it is destroyed before cleanup() drops the scope it refers to.
        CameraPreviewOverlayController overlay(QStringLiteral("overlay"), *_scope, storage, timings);
        settle();
        overlay.setOffset(QPointF(5, 5));
        // The pending flag clears although the write failed, and the new offset stays in memory.
        QTRY_VERIFY(!overlay.writePending());
        QCOMPARE(overlay.value().offset, QPointF(5, 5));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestCameraPreviewOverlay)
#include "test_camera_preview_overlay.moc"
