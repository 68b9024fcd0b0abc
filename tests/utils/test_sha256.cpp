/*
 * Compares sha256Hex with fixed digests, and the incremental Sha256 object with Qt's own
 * implementation and with sha256Hex.
 */
#include "utils/sha256.h"
#include "support/test_class.h"

#include <QCryptographicHash>
#include <QTest>

class TestSha256 : public QObject {
    Q_OBJECT
private slots:
    void knownDigests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte
        // length, so the padding spills into a second block.
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << QStringLiteral("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    }
    void knownDigests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        QCOMPARE(sha256Hex(input), digest);
    }

    // Fed in uneven pieces, as a download arrives, the digest is the one of the whole; the
    // object then starts over for the next file.
    void incrementalMatchesWholeAndRestarts()
    {
        // The array starts uninitialized; the loop has to write every byte before it is hashed.
        QByteArray data(100'003, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        Sha256 hash;
        // The position advances by the old step before the next is computed: 1, 4, 13, 40, up to
        // 29524, then 23036 after the modulo. qMin cuts the last piece to what is left.
        for (qsizetype at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 65'537 + 1)
            hash.addData(QByteArrayView(data.constData() + at, qMin(step, data.size() - at)));
        QCOMPARE(hash.result(), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        // No reset is called here; result() must have left the object ready for new data.
        hash.addData("abc");
        QCOMPARE(hash.hexResult(), sha256Hex("abc"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestSha256)
#include "test_sha256.moc"
