// Judging a fetched preview frame: only a whole JPEG passes; a frame the decoder can only
// decode in part fails, and the decoder's complaint stays out of the log.
#include "support/fake_arm_camera.h"
#include "support/test_class.h"
#include "utils/preview_frame_check.h"

#include <QStringList>
#include <QTest>

Q_DECLARE_METATYPE(PreviewFrameCheck)

namespace {
QStringList logged;
QtMessageHandler before = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    logged << message;
    before(type, context, message);
}

QByteArray whole()
{
    return FakeArmCamera::frameJpeg(QSize(320, 180), 7);
}
}  // namespace

class TestPreviewFrameCheck : public QObject {
    Q_OBJECT
private slots:
    // Behind the check's own filter, which is put in place by its first call.
    void initTestCase() { before = qInstallMessageHandler(capture); }
    void cleanupTestCase() { qInstallMessageHandler(before); }

    void frames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<PreviewFrameCheck>("expected");
        const QByteArray frame = whole();
        const QByteArray half = frame.left(frame.size() / 2);
        QTest::newRow("whole") << frame << PreviewFrameCheck::whole;
        QTest::newRow("whole, zero padding after the end marker") << frame + QByteArray(64, '\0')
                                                                  << PreviewFrameCheck::whole;
        QTest::newRow("cut in half") << half << PreviewFrameCheck::truncated;
        QTest::newRow("cut one byte short") << frame.chopped(1) << PreviewFrameCheck::truncated;
        QTest::newRow("cut in half, end marker added") << half + "\xff\xd9" << PreviewFrameCheck::damaged;
        QTest::newRow("empty") << QByteArray() << PreviewFrameCheck::undecodable;
        QTest::newRow("not a JPEG") << QByteArray(4000, 'x') << PreviewFrameCheck::undecodable;
    }
    void frames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(PreviewFrameCheck, expected);
        logged.clear();
        QCOMPARE(checkPreviewFrame(bytes), expected);
        // The decoder's warnings are the check's to judge, not the log's.
        QVERIFY2(!logged.join(QLatin1Char('\n')).contains(QStringLiteral("JPEG"), Qt::CaseInsensitive),
                 qPrintable(logged.join(QLatin1Char('\n'))));
        QCOMPARE(previewFrameFailureText(expected).isEmpty(), expected == PreviewFrameCheck::whole);
    }

    // Warnings on other threads, or outside a check, still reach the log.
    void otherWarningsPass()
    {
        QCOMPARE(checkPreviewFrame(whole()), PreviewFrameCheck::whole);
        logged.clear();
        qWarning("an unrelated warning");
        QCOMPARE(logged, QStringList{QStringLiteral("an unrelated warning")});
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPreviewFrameCheck)
#include "test_preview_frame_check.moc"
