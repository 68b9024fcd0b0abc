#include "main/after_first_frame.h"
#include "support/test_class.h"

#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;

// Start-up work deferred behind the window's first frame: it runs exactly once, whichever of the
// frame and the fallback comes first, never before the frame, and never for a context that is gone.
class TestAfterFirstFrame : public QObject {
    Q_OBJECT
private slots:
    void runsOnce_data()
    {
        QTest::addColumn<bool>("frame");      // the window swaps a frame
        QTest::addColumn<bool>("keepOwner");  // the context outlives the wait
        QTest::addColumn<int>("expected");
        QTest::newRow("first frame") << true << true << 1;
        QTest::newRow("no frame, fallback") << false << true << 1;
        QTest::newRow("owner gone before the frame") << true << false << 0;
        QTest::newRow("owner gone, no frame") << false << false << 0;
    }
    void runsOnce()
    {
        QFETCH(bool, frame);
        QFETCH(bool, keepOwner);
        QFETCH(int, expected);
        QQuickWindow window;
        auto context = std::make_unique<QObject>();
        int runs = 0;
        // A frame case must not reach its fallback; a no-frame case must.
        const std::chrono::milliseconds fallback = frame ? 1h : 1ms;
        runAfterFirstFrame(window, *context, fallback, [&runs] { ++runs; });
        QCOMPARE(runs, 0);  // never at once, even with a frame already due

        if (!keepOwner) {
            context.reset();
        }
        if (frame) {
            emit window.frameSwapped();
            emit window.frameSwapped();
        }
        // The second frame and a late fallback find nothing left to run.
        if (expected > 0) {
            QTRY_COMPARE(runs, expected);
        }
        QTest::qWait(20);
        if (frame && keepOwner) {
            emit window.frameSwapped();
            QCoreApplication::processEvents();
        }
        QCOMPARE(runs, expected);
    }

    void runsAfterARealFrame()
    {
        QQuickWindow window;
        window.resize(64, 64);
        std::atomic<int> frames = 0;  // counted on the render thread
        connect(&window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; }, Qt::DirectConnection);
        int runsAt = -1;
        runAfterFirstFrame(window, window, 1h, [&] { runsAt = frames.load(); });
        window.show();
        QTRY_VERIFY(runsAt != -1);
        QCOMPARE(runsAt, 1);
    }

    void waitsForTheFrame()
    {
        QQuickWindow window;
        QObject context;
        int runs = 0;
        runAfterFirstFrame(window, context, 1h, [&runs] { ++runs; });
        QTest::qWait(50);
        QCOMPARE(runs, 0);
        emit window.frameSwapped();
        QTRY_COMPARE(runs, 1);
    }
};

QUILLMOOR_TEST_MAIN(TestAfterFirstFrame)
#include "test_after_first_frame.moc"
