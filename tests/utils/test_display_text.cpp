#include "utils/display_text.h"
#include "support/test_class.h"

#include <QTest>

// What a peer announces is shown in the order it was sent, on one line, without boxes.
class TestDisplayText : public QObject {
    Q_OBJECT
private slots:
    void cleaned_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain and Chinese") << QStringLiteral("左臂 arm-01") << QStringLiteral("左臂 arm-01");
        QTest::newRow("right-to-left override") << QStringLiteral("SN\u202E1234") << QStringLiteral("SN1234");
        QTest::newRow("every embedding and override") << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee")
                                                      << QStringLiteral("abcde");
        QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069") << QStringLiteral("abc");
        QTest::newRow("marks and zero width") << QStringLiteral("a\u200Eb\u200Fc\u200Bd\uFEFF") << QStringLiteral("abcd");
        QTest::newRow("C0, delete and C1") << QString::fromUtf8("1.2\x07.3\x1b\x7f\xc2\x85\0", 11) << QStringLiteral("1.2.3");
        QTest::newRow("line breaks and tab") << QStringLiteral("a\nb\r\tc") << QStringLiteral("abc");
        QTest::newRow("unicode line separators") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("abc");
        QTest::newRow("lone surrogates") << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00)
                                         << QStringLiteral("a");
        QTest::newRow("emoji kept") << QStringLiteral("ok 🤖") << QStringLiteral("ok 🤖");
        QTest::newRow("tag characters outside the BMP") << QStringLiteral("a\U000E0041b") << QStringLiteral("ab");
        QTest::newRow("blanks stay") << QStringLiteral("  a  ") << QStringLiteral("  a  ");
    }
    void cleaned()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(displayText(text), shown);
    }
};

QUILLMOOR_TEST_APPLESS_MAIN(TestDisplayText)
#include "test_display_text.moc"
