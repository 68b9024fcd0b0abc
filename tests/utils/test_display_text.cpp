#include "utils/display_text.h"
#include "support/test_class.h"

#include <QSet>
#include <QTest>

// What a peer announces is shown in the order it was sent, on one line, without boxes; what it
// hid is shown as marks.
class TestDisplayText : public QObject {
    Q_OBJECT
private slots:
    // Each character that would act on the text or show as nothing is shown as its code point.
    void cleaned_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain and Chinese") << QStringLiteral("左臂 arm-01") << QStringLiteral("左臂 arm-01");
        QTest::newRow("right-to-left override") << QStringLiteral("SN\u202E1234") << QStringLiteral("SN‹U+202E›1234");
        QTest::newRow("every embedding and override")
            << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee")
            << QStringLiteral("‹U+202A›a‹U+202B›b‹U+202C›c‹U+202D›d‹U+202E›e");
        QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069")
                                  << QStringLiteral("‹U+2066›a‹U+2067›b‹U+2068›c‹U+2069›");
        QTest::newRow("marks and zero width") << QStringLiteral("a\u200Eb\u200Fc\u200Bd\uFEFF")
                                              << QStringLiteral("a‹U+200E›b‹U+200F›c‹U+200B›d‹U+FEFF›");
        QTest::newRow("C0, delete and C1") << QString::fromUtf8("1.2\x07.3\x1b\x7f\xc2\x85\0", 11)
                                           << QStringLiteral("1.2‹U+0007›.3‹U+001B›‹U+007F›‹U+0085›‹U+0000›");
        QTest::newRow("line breaks and tab") << QStringLiteral("a\nb\r\tc") << QStringLiteral("a‹U+000A›b‹U+000D›‹U+0009›c");
        QTest::newRow("unicode line separators") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a‹U+2028›b‹U+2029›c");
        QTest::newRow("lone surrogates") << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00)
                                         << QStringLiteral("‹U+D800›a‹U+DC00›");
        QTest::newRow("emoji kept") << QStringLiteral("ok 🤖") << QStringLiteral("ok 🤖");
        QTest::newRow("tag characters outside the BMP") << QStringLiteral("a\U000E0041b") << QStringLiteral("a‹U+E0041›b");
        QTest::newRow("blanks stay") << QStringLiteral("  a  ") << QStringLiteral("  a  ");
        QTest::newRow("a mark typed as text stays as it is") << QStringLiteral("a‹U+202E›b") << QStringLiteral("a‹U+202E›b");
    }
    void cleaned()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(displayText(text), shown);
        // What is shown goes through again unchanged (a name made of shown parts is shown once more).
        QCOMPARE(displayText(shown), shown);
        QVERIFY(!shown.contains(QChar(0x202E)) && !shown.contains(QLatin1Char('\n')));
    }

    // Two serials that differ only in a character that is not shown never look alike.
    void differentTextsLookDifferent()
    {
        const QStringList serials{QStringLiteral("SN-LIVE"), QStringLiteral("SN-\u202ELIVE"),
                                  QStringLiteral("SN-\u202DLIVE"), QStringLiteral("SN-\u200BLIVE"),
                                  QStringLiteral("SN-LIVE\u0000"), QStringLiteral("SN-\u2066LIVE\u2069")};
        QSet<QString> shown;
        for (const QString& serial : serials) {
            shown.insert(displayText(serial));
        }
        QCOMPARE(shown.size(), serials.size());
    }

    void visibleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blanks") << QStringLiteral(" \t ") << false;
        QTest::newRow("controls and blanks only") << QStringLiteral("\u202E \u2066\u0007") << false;
        QTest::newRow("a letter among controls") << QStringLiteral("\u202Ea") << true;
        QTest::newRow("an emoji") << QStringLiteral("🤖") << true;
    }
    void visibleText()
    {
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QCOMPARE(hasVisibleText(text), visible);
    }
};

QUILLMOOR_TEST_APPLESS_MAIN(TestDisplayText)
#include "test_display_text.moc"
