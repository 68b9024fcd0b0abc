/*
 * Writes go into a fresh temporary directory, and the result is judged by its emptiness: an empty
 * one means success, a filled one carries the stage that failed. Where content matters, the bytes
 * are read back from disk, so a success report alone does not pass.
 */
#include "utils/atomic_file.h"
#include "support/test_class.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The one file writer: whole files or nothing, and never through a link.
class TestAtomicFile : public QObject {
    Q_OBJECT
private slots:
    void replacesTheWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(!atomic_file::replace(path, "first"));
        QVERIFY(!atomic_file::replace(path, "second"));
        QCOMPARE(read(path), QByteArray("second"));
    }

    void refusesALinkAndLeavesItsTargetAlone()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(!atomic_file::replace(target, "kept"));
        const QString link = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(QFile::link(target, link));

        const auto failure = atomic_file::replace(link, "overwritten");
        QVERIFY(failure);
        QCOMPARE(failure->stage, atomic_file::Failure::Stage::open);
        QCOMPARE(read(target), QByteArray("kept"));
        // Intact target bytes are not enough: swapping the link for a regular file would also
        // leave them alone.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    void aMissingFolderFailsAtOpen()
    {
        QTemporaryDir dir;
        const auto failure = atomic_file::replace(dir.filePath(QStringLiteral("no/such/settings.json")), "x");
        QVERIFY(failure);
        QCOMPARE(failure->stage, atomic_file::Failure::Stage::open);
    }

private:
    // A file that can't be opened reads as empty, which fails against the non-empty bytes expected
    // here.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomic_file.moc"
