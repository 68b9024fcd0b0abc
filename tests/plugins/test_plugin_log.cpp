#include "services/plugin_runtime_log.h"
#include "support/test_class.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lines of ASCII and of three- and four-byte characters, with bytes that are not UTF-8.
QByteArray mixedOutput()
{
    QByteArray text;
    for (int line = 0; line < 40; ++line) {
        text += "line " + QByteArray::number(line) + " 中文 \xF0\x9F\x98\x80 ";
        if (line % 7 == 3) {
            text += "bad:\xFF\xC3(\xE4\xB8:";  // a stray byte, a cut 2-byte and a cut 3-byte character
        }
        text += QByteArray(line * 3, 'x') + '\n';
    }
    return text;
}

const QByteArray repairedMixedPart = QByteArray("bad:\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD:");
}  // namespace

class TestPluginLog : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString logPath() const { return _dir->filePath("runtime.log"); }

    // The log of `text` delivered to one stream in pieces cut at `cuts`.
    QByteArray logged(const QByteArray& text, const QList<qsizetype>& cuts, qint64 cap = qint64(1) << 30)
    {
        QFile::remove(logPath());
        PluginRuntimeLog log(logPath(), cap);
        if (!log.open()) {
            return "<not opened>";
        }
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            log.append(PluginRuntimeLog::Stream::out, QByteArrayView(text).sliced(from, cut - from));
            from = cut;
        }
        log.append(PluginRuntimeLog::Stream::out, QByteArrayView(text).sliced(from));
        log.close();
        return fileBytes(logPath());
    }

private slots:
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    // Whatever chunks the output arrives in, mid-line and mid-character included, the log holds
    // the same bytes: the text itself, with only what is not UTF-8 replaced.
    void chunkedOutput_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("2 bytes") << 2;
        QTest::newRow("3 bytes") << 3;
        QTest::newRow("5 bytes") << 5;
        QTest::newRow("61 bytes") << 61;
        QTest::newRow("4096 bytes") << 4096;
        QTest::newRow("random") << 0;
    }

    void chunkedOutput()
    {
        QFETCH(int, chunk);
        const QByteArray text = mixedOutput();
        QByteArray expected = text;
        expected.replace(QByteArray("bad:\xFF\xC3(\xE4\xB8:"), repairedMixedPart);
        QList<qsizetype> cuts;
        QRandomGenerator random(7);
        for (qsizetype at = chunk > 0 ? chunk : 1 + random.bounded(300); at < text.size();
             at += chunk > 0 ? chunk : 1 + random.bounded(300)) {
            cuts << at;
        }
        QCOMPARE(logged(text, cuts), expected);
    }

    // Bytes that are mostly not UTF-8 (a plug-in writing binary): valid UTF-8 comes out, the same
    // whatever the chunks.
    void binaryOutput()
    {
        QRandomGenerator random(11);
        QByteArray text(20000, Qt::Uninitialized);
        for (char& byte : text) {
            byte = char(random.bounded(256));
        }
        const QByteArray whole = logged(text, {});
        QVERIFY(whole.isValidUtf8());
        QList<qsizetype> cuts;
        for (qsizetype at = 1 + random.bounded(7); at < text.size(); at += 1 + random.bounded(7)) {
            cuts << at;
        }
        QCOMPARE(logged(text, cuts), whole);
    }

    // Every single cut through a four-byte character and its neighbours.
    void everyCutThroughACharacter()
    {
        const QByteArray text = "a\xF0\x9F\x98\x80z\xE4\xB8\xAD\n";
        for (qsizetype cut = 1; cut < text.size(); ++cut) {
            QCOMPARE(logged(text, {cut}), text);
        }
        // Cut off for good: what was waiting becomes one replacement character at the end.
        QCOMPARE(logged("end\xE4\xB8", {4}), QByteArray("end\xEF\xBF\xBD"));
    }

    // The two streams are repaired apart: a character split on one stream stays whole when the
    // other stream's output lands between its halves.
    void streamsApart()
    {
        PluginRuntimeLog log(logPath(), 1 << 20);
        QVERIFY(log.open());
        log.append(PluginRuntimeLog::Stream::out, "split:\xE4");
        log.append(PluginRuntimeLog::Stream::err, "err\n");
        log.append(PluginRuntimeLog::Stream::out, "\xB8\xAD:end\n");
        log.close();
        QCOMPARE(fileBytes(logPath()), QByteArray("split:err\n\xE4\xB8\xAD:end\n"));
    }

    // Large chunks against the cap: the file rotates before it would pass the cap, one older file
    // is kept, and of a chunk larger than the cap only its newest part is kept.
    void capAndRotation()
    {
        const qint64 cap = 1000;
        QByteArray text;
        for (int line = 0; text.size() < 5000; ++line) {
            text += "line:" + QByteArray::number(line).rightJustified(5, '0') + '\n';
        }
        PluginRuntimeLog log(logPath(), cap);
        QVERIFY(log.open());
        for (qsizetype from = 0; from < text.size(); from += 700) {
            log.append(PluginRuntimeLog::Stream::out, QByteArrayView(text).sliced(from, std::min<qsizetype>(700, text.size() - from)));
            QVERIFY(QFileInfo(logPath()).size() <= cap);
        }
        const QByteArray last = fileBytes(logPath());
        const QByteArray older = fileBytes(logPath() + ".1");
        QVERIFY(text.endsWith(older + last));
        log.append(PluginRuntimeLog::Stream::out, text);
        log.close();
        QCOMPARE(fileBytes(logPath()), text.right(cap));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), (QStringList{"runtime.log", "runtime.log.1"}));
    }

    // Output beyond the rate is dropped: the log ends with the last whole line that fitted, says
    // so once, and goes on at the start of a line once the rate allows more.
    void dropsBeyondTheRate()
    {
        std::chrono::steady_clock::time_point now{};
        PluginRuntimeLog log(logPath(), 1 << 20, {1000, [&now] { return now; }});
        QVERIFY(log.open());
        const auto lines = [](int from, int count) {
            QByteArray text;
            for (int line = from; line < from + count; ++line) {
                text += "line:" + QByteArray::number(line).rightJustified(4, '0') + '\n';  // 10 bytes
            }
            return text;
        };
        log.append(PluginRuntimeLog::Stream::out, lines(0, 150));  // a second's worth and more
        log.append(PluginRuntimeLog::Stream::out, lines(150, 50));
        now += std::chrono::milliseconds(500);
        log.append(PluginRuntimeLog::Stream::out, "0300\n" + lines(301, 30));  // resumes after the cut line
        log.append(PluginRuntimeLog::Stream::out, lines(331, 40));  // over again: not said twice
        log.close();
        const QByteArray notice = QStringLiteral("【能力中心】插件输出过快：超出每秒 0.001 MB 的部分未写入日志\n").toUtf8();
        QCOMPARE(fileBytes(logPath()), lines(0, 100) + notice + lines(301, 30) + lines(331, 20));
    }

    // Cut where no line ends (output without newlines, a character across the cut): the log stays
    // valid UTF-8 and the notice starts a line of its own.
    void dropsOutputWithoutLines()
    {
        std::chrono::steady_clock::time_point now{};
        PluginRuntimeLog log(logPath(), 1 << 20, {10, [&now] { return now; }});
        QVERIFY(log.open());
        log.append(PluginRuntimeLog::Stream::err, "abcdefgh\xE4\xB8\xAD\xFF more");
        now += std::chrono::seconds(1);
        log.append(PluginRuntimeLog::Stream::err, "\xB8\xADxyz");
        log.close();
        const QByteArray logged = fileBytes(logPath());
        QCOMPARE(logged, "abcdefgh\xEF\xBF\xBD\n"
                             + QStringLiteral("【能力中心】插件输出过快：超出每秒 1e-05 MB 的部分未写入日志\n").toUtf8()
                             + "\xEF\xBF\xBD\xEF\xBF\xBDxyz");
        QVERIFY(logged.isValidUtf8());
    }
};

QUILLMOOR_TEST_MAIN(TestPluginLog)
#include "test_plugin_log.moc"
