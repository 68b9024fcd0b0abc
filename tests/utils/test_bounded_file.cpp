/*
 * Builds one kind of file system entry per row, always under the same path, and reads it with a
 * 64-byte cap. The data function names the kind, the link option and the expected outcome; the
 * test function turns the kind into a real entry before the read. Both the outcome and the
 * returned bytes are compared.
 */
#include "utils/bounded_file.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The reader of every file the station keeps: never blocks, never reads past its cap.
class TestBoundedFile : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("noFollow");
        QTest::addColumn<int>("outcome");
        using O = bounded_file::ReadResult::Outcome;
        QTest::newRow("regular") << "file" << false << int(O::ok);
        QTest::newRow("empty") << "empty" << false << int(O::ok);
        QTest::newRow("at the cap") << "cap" << false << int(O::ok);
        QTest::newRow("past the cap") << "big" << false << int(O::tooLarge);
        QTest::newRow("missing") << "none" << false << int(O::missing);
        // The link itself exists, but with following allowed the outcome is decided by its absent
        // target.
        QTest::newRow("dangling link") << "dangling" << false << int(O::missing);
        QTest::newRow("link to a file") << "link" << false << int(O::ok);
        // Same entry on disk as the row above; only noFollow turns ok into notRegular.
        QTest::newRow("link refused") << "link" << true << int(O::notRegular);
        // Nothing writes to this fifo, so an ordinary blocking open for reading would hang the
        // test instead of failing it.
        QTest::newRow("fifo") << "fifo" << false << int(O::notRegular);
        // The device never reaches an end, and following links is allowed here, so the refusal has
        // to come from what the link leads to.
        QTest::newRow("link to /dev/zero") << "zero" << false << int(O::notRegular);
        QTest::newRow("directory") << "dir" << false << int(O::notRegular);
    }

    void outcomes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, noFollow);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QString real = dir.filePath(QStringLiteral("real.json"));
        const auto write = [](const QString& to, const QByteArray& bytes) {
            QFile file(to);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        QByteArray expected;
        if (kind == "file" || kind == "link") {
            expected = "{\"a\":1}";
            write(kind == "file" ? path : real, expected);
            if (kind == "link") {
                QVERIFY(QFile::link(real, path));
            }
        } else if (kind == "empty") {
            write(path, {});
        } else if (kind == "cap" || kind == "big") {
            // The cap is inclusive: 64 bytes are returned whole, 65 give tooLarge.
            expected = QByteArray(kind == "cap" ? 64 : 65, 'x');
            write(path, expected);
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(real, path));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == "dir") {
            QVERIFY(QDir().mkpath(path));
        }
        const bounded_file::ReadResult read = bounded_file::read(path, {.maxBytes = 64, .noFollow = noFollow});
        QCOMPARE(int(read.outcome), outcome);
        // A failed read must hand back no bytes: for the 65-byte file the comparison is with an
        // empty array, not with a 64-byte prefix.
        QCOMPARE(read.bytes, read.ok() ? expected : QByteArray());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestBoundedFile)
#include "test_bounded_file.moc"
