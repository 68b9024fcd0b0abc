// Every Material Design Icons code point the station draws: present in the icon font, and the
// glyph its comment names ("0xF0104  // camera-iris"), so a neighbouring code point (a QR code in
// place of the camera iris) cannot slip in unseen.
#include "main/station_fonts.h"
#include "support/test_class.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// "mdi-camera-iris::before { content: "\F0104"; }" -> camera-iris: 0xF0104
QHash<QString, uint> codePointsByName(const QString& cssPath)
{
    QHash<QString, uint> names;
    QFile css(cssPath);
    // A file that cannot be opened gives an empty map; the size check in
    // everyCodePointIsTheNamedGlyph then fails, so the names are not silently left unchecked.
    if (!css.open(QIODevice::ReadOnly)) {
        return names;
    }
    // The raw string needs its own delimiter because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain one early. Capture 1 is the icon's
    // name without its mdi- prefix, capture 2 the hex digits after the backslash.
    static const QRegularExpression rule(QStringLiteral(R"re(\.mdi-([a-z0-9-]+)::before\s*\{\s*content:\s*"\\([0-9A-Fa-f]+)")re"));
    const QString text = QString::fromUtf8(css.readAll());
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        names.insert(m.captured(1), m.captured(2).toUInt(nullptr, 16));
    }
    return names;
}
}  // namespace

class TestIconGlyphs : public QObject {
    Q_OBJECT
private slots:
    // The build puts the font beside the program, so a moved or copied build tree still finds
    // it; QUILLMOOR_FONT_DIR names another folder, and one without the font is passed over.
    void fontFolder()
    {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/fonts");
        // A value inherited from the caller's environment would otherwise decide the first
        // comparison.
        qunsetenv("QUILLMOOR_FONT_DIR");
        QCOMPARE(iconFontDirectory(), beside);

        QTemporaryDir elsewhere;
        // The font has to be there in the other folder, since a folder without it is passed over
        // and the answer would be the one beside the program again.
        QVERIFY(QFile::copy(beside + QStringLiteral("/materialdesignicons-webfont.ttf"),
                            elsewhere.filePath(QStringLiteral("materialdesignicons-webfont.ttf"))));
        qputenv("QUILLMOOR_FONT_DIR", elsewhere.path().toUtf8());
        QCOMPARE(iconFontDirectory(), QDir::cleanPath(elsewhere.path()));

        QTemporaryDir empty;
        qputenv("QUILLMOOR_FONT_DIR", empty.path().toUtf8());
        QCOMPARE(iconFontDirectory(), beside);
        qunsetenv("QUILLMOOR_FONT_DIR");
    }

    void everyCodePointIsTheNamedGlyph()
    {
        const QString iconFontDir = iconFontDirectory();
        const QHash<QString, uint> names = codePointsByName(iconFontDir + QStringLiteral("/materialdesignicons.css"));
        // A stylesheet that opens but hardly matches the rule fails here too, instead of leaving
        // most comments with no known name to compare.
        QVERIFY2(names.size() > 1000, "icon names missing: run scripts/setup");
        QRawFont font(iconFontDir + QStringLiteral("/materialdesignicons-webfont.ttf"), 24);
        QVERIFY2(font.isValid(), "icon font missing: run scripts/setup");

        // Exactly four digits after the F, so 0xF0104 gives 0104, while 0xF010 is too short and
        // 0xF01045 fails at the word boundary.
        static const QRegularExpression codePoint(QStringLiteral(R"(0x[Ff]([0-9A-Fa-f]{4})\b)"));
        // Hyphenated words match as a whole: camera-iris is looked up as one name, not as camera
        // and iris.
        static const QRegularExpression word(QStringLiteral("[a-z0-9]+(?:-[a-z0-9]+)*"));
        QStringList faults;
        int checked = 0;
        QDirIterator files(QStringLiteral(QUILLMOOR_SOURCE_ROOT "/src/app"), {"*.qml", "*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (qsizetype n = 0; n < lines.size(); ++n) {
                const QString& line = lines[n];
                // The first // splits the line: code points before it count as drawn, words after
                // it as names. It is -1 on a line without one, and then the whole line is code.
                const qsizetype comment = line.indexOf(QStringLiteral("//"));
                QList<uint> glyphs;
                for (auto it = codePoint.globalMatch(line); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    if (comment < 0 || m.capturedStart() < comment) {
                        // The pattern leaves the leading F out of its capture, so it is put back:
                        // F and 0104 give 0xF0104.
                        glyphs << (QStringLiteral("F") + m.captured(1)).toUInt(nullptr, 16);
                    }
                }
                QList<uint> named;
                // Ordinary words in the comment are simply not found in the map, so prose around
                // an icon's name does no harm.
                for (auto it = word.globalMatch(comment < 0 ? QString() : line.mid(comment)); it.hasNext();) {
                    const auto found = names.constFind(it.next().captured());
                    if (found != names.constEnd()) {
                        named << found.value();
                    }
                }
                const QString where = path.section(QLatin1Char('/'), -2) + QLatin1Char(':') + QString::number(n + 1);
                // Without a known name on the line the font alone is checked. With several glyphs
                // and names, each glyph has to match one of the names, in whatever order they
                // stand.
                for (uint glyph : std::as_const(glyphs)) {
                    ++checked;
                    if (!font.supportsCharacter(glyph)) {
                        faults << where + QStringLiteral(": U+%1 is not in the font").arg(glyph, 0, 16);
                    } else if (!named.isEmpty() && !named.contains(glyph)) {
                        faults << where + QStringLiteral(": U+%1 is not the glyph the comment names").arg(glyph, 0, 16);
                    }
                }
            }
        }
        // A wrong source root or a pattern that stopped matching would find no faults either, so a
        // minimum of glyphs must have been looked at.
        QVERIFY(checked > 100);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QUILLMOOR_TEST_MAIN(TestIconGlyphs)
#include "test_icon_glyphs.moc"
