// The interface font the build cuts from the CJK font: drawn exactly as the full font draws, it
// holds every character of the station's texts, and the full font draws what it lacks.
#include "main/station_fonts.h"
#include "support/test_class.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

namespace {
const QString cutFamily = QStringLiteral("Quillmoor UI Sans");
const QString fullFamily = QStringLiteral("Noto Sans CJK SC");

QString besideProgram(const QString& file)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/") + file;
}

QImage drawn(const QFont& font, const QString& text)
{
    QImage image(640, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QPointF(4, 44), text);
    return image;
}

// The family of every glyph run the text is laid out in.
QSet<QString> familiesDrawing(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QSet<QString> families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families.insert(run.rawFont().familyName());
    }
    return families;
}
}  // namespace

class TestInterfaceFont : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qunsetenv("QUILLMOOR_FONT_DIR");
        QVERIFY2(QFile::exists(besideProgram(QStringLiteral("QuillmoorUiSans-Regular.otf"))),
                 "interface font not cut: install python3-fonttools (scripts/setup) and build again");
        QGuiApplication::setFont(interfaceFont());
        QCOMPARE(QGuiApplication::font().families(), (QStringList{cutFamily, fullFamily}));
    }

    // Same outlines, hints and metrics: the cut changes what a start maps, not what is drawn.
    void drawsAsTheFullFont_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("title") << QStringLiteral("连接机械臂") << int(QFont::Bold) << 24;
        QTest::newRow("body") << QStringLiteral("请确认机械臂已开机，并与当前电脑处于同一网络") << int(QFont::Normal) << 14;
        QTest::newRow("demibold chip") << QStringLiteral("搜索并连接") << int(QFont::DemiBold) << 13;
        QTest::newRow("latin and digits") << QStringLiteral("J1 -123.45° IP 192.168.1.20 (Wi-Fi)") << int(QFont::Normal) << 12;
        QTest::newRow("mixed bold") << QStringLiteral("固件 v2.1.0 升级失败：校验和不符") << int(QFont::Bold) << 16;
    }
    void drawsAsTheFullFont()
    {
        QFETCH(QString, text);
        QFETCH(int, weight);
        QFETCH(int, pixelSize);
        QFont cut = QGuiApplication::font();
        QFont full(fullFamily);
        for (QFont* font : {&cut, &full}) {
            font->setPixelSize(pixelSize);
            font->setWeight(QFont::Weight(weight));
        }
        QCOMPARE(familiesDrawing(cut, text), QSet<QString>{cutFamily});
        QCOMPARE(familiesDrawing(full, text), QSet<QString>{fullFamily});
        const QImage fromCut = drawn(cut, text);
        QVERIFY(fromCut != drawn(QFont(QStringLiteral("DejaVu Sans")), text));
        QCOMPARE(fromCut, drawn(full, text));
    }

    // A text that the station writes itself must not send a start to the 20 MB collections.
    void holdsEveryCharacterOfTheStationsTexts()
    {
        const QRawFont regular(besideProgram(QStringLiteral("QuillmoorUiSans-Regular.otf")), 16);
        const QRawFont bold(besideProgram(QStringLiteral("QuillmoorUiSans-Bold.otf")), 16);
        QVERIFY(regular.isValid() && bold.isValid());
        // What the CJK font lacks too (an emoji) comes from the system's fallback either way.
        const QRawFont full = QRawFont::fromFont(QFont(fullFamily));
        QSet<char32_t> missing;
        int checked = 0;
        QDirIterator files(QStringLiteral(QUILLMOOR_SOURCE_ROOT "/src"), {"*.qml", "*.cpp", "*.h", "*.js"},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            for (const char32_t c : QString::fromUtf8(file.readAll()).toUcs4()) {
                if (c < 0x80 || !QChar::isPrint(c) || !full.supportsCharacter(c)) {
                    continue;
                }
                ++checked;
                if (!regular.supportsCharacter(c) || !bold.supportsCharacter(c)) {
                    missing.insert(c);
                }
            }
        }
        QVERIFY(checked > 1000);
        QStringList listed;
        for (const char32_t c : std::as_const(missing)) {
            listed << QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in the cut: ") + listed.join(QLatin1Char(' '))));
    }

    // An arm's name or a peer's message may hold anything: what the cut lacks comes from the
    // full font, next to the cut's glyphs in one line.
    void lackingCharactersComeFromTheFullFont()
    {
        const QString text = QStringLiteral("机械臂「龘鱻」");
        QRawFont cut(besideProgram(QStringLiteral("QuillmoorUiSans-Regular.otf")), 16);
        QVERIFY(!cut.supportsCharacter(QChar(0x9F98)));
        QCOMPARE(familiesDrawing(QGuiApplication::font(), text), (QSet<QString>{cutFamily, fullFamily}));
        QCOMPARE(drawn(QGuiApplication::font(), text), drawn(QFont(fullFamily), text));
    }

    // A folder with one weight, or a file that is not a font: the full font alone, so bold and
    // regular text never come from two different cuts.
    void incompleteCutFallsBackToTheFullFont_data()
    {
        QTest::addColumn<QByteArray>("bold");
        QTest::newRow("bold weight missing") << QByteArray();
        QTest::newRow("bold file not a font") << QByteArray("OTTO not really a font");
    }
    void incompleteCutFallsBackToTheFullFont()
    {
        QFETCH(QByteArray, bold);
        QTemporaryDir folder;
        QVERIFY(QFile::copy(besideProgram(QStringLiteral("QuillmoorUiSans-Regular.otf")),
                            folder.filePath(QStringLiteral("QuillmoorUiSans-Regular.otf"))));
        if (!bold.isNull()) {
            QFile file(folder.filePath(QStringLiteral("QuillmoorUiSans-Bold.otf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bold);
        }
        qputenv("QUILLMOOR_FONT_DIR", folder.path().toUtf8());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("interface font .* unreadable")));
        const QFont font = interfaceFont();
        qunsetenv("QUILLMOOR_FONT_DIR");
        QCOMPARE(font.families(), QStringList{fullFamily});
    }
};

QUILLMOOR_TEST_MAIN(TestInterfaceFont)
#include "test_interface_font.moc"
