/*
 * Runs a table of strings through logText and compares the escaped result, then reports an error
 * through guarded_zone and checks the message that reaches Qt's log. The message handler is a
 * plain function without state of its own, so it passes what it receives to the test through the
 * shared list captured. The list must be empty and the handler installed before the report is
 * made.
 */
#include "utils/guarded_zone.h"
#include "utils/log_text.h"
#include "support/test_class.h"

#include <QTest>

namespace {
QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured << message;
}
}  // namespace

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain and Chinese") << QStringLiteral("机械臂 arm-01") << QStringLiteral("机械臂 arm-01");
        QTest::newRow("forged line") << QStringLiteral("busy\n[ERROR] forged") << QStringLiteral("busy\\n[ERROR] forged");
        QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << QStringLiteral("a\\rb\\tc");
        // The input is a real backslash followed by n. Doubling the backslash keeps it apart from
        // an escaped line break, which yields a single one.
        QTest::newRow("backslash stays readable") << QStringLiteral("a\\nb") << QStringLiteral("a\\\\nb");
        // The length 7 counts ESC, [, 2, J, x, nul and y; without it the conversion would stop at
        // the nul.
        QTest::newRow("escape and nul") << QString::fromUtf8("\x1b[2Jx\0y", 7) << QStringLiteral("\\u001b[2Jx\\u0000y");
        QTest::newRow("delete and C1 next line") << QStringLiteral("a\u007fb\u0085c") << QStringLiteral("a\\u007fb\\u0085c");
        QTest::newRow("unicode line separators") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\\u2028b\\u2029c");
        QTest::newRow("bidi override") << QStringLiteral("a\u202Eb\u2066c") << QStringLiteral("a\\u202eb\\u2066c");
        QTest::newRow("emoji kept") << QStringLiteral("ok 🤖") << QStringLiteral("ok 🤖");
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(logText(text), logged);
    }

    // An error carrying the arm's text stays one line of the log.
    void reportedErrorStaysOneLine()
    {
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        guarded_zone::report(QStringLiteral("Expected number, got \"1\n[ERROR] forged\""));
        // Restored before the comparison, because a failing QCOMPARE leaves the function and
        // capture would stay installed.
        qInstallMessageHandler(previous);
        QCOMPARE(captured, QStringList{QStringLiteral("[ERROR] Expected number, got \"1\\n[ERROR] forged\"")});
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestLogText)
#include "test_log_text.moc"
