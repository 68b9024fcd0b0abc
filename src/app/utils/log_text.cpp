/*
 * Escapes text one UTF-16 unit at a time, first the characters with short escapes, then others by
 * Unicode category or range. Characters beyond U+FFFF pass through unchanged, because their
 * surrogate halves match none of the tests.
 */
#include "log_text.h"

QString logText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        const auto category = c.category();
        // U+2028 and U+2029 break lines in many log viewers; bidi overrides reorder what follows.
        const bool bidiControl = (c.unicode() >= 0x202A && c.unicode() <= 0x202E) ||
                                 (c.unicode() >= 0x2066 && c.unicode() <= 0x2069);
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || bidiControl) {
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            continue;
        }
        out += c;
    }
    return out;
}
