#include "display_text.h"

namespace {
bool isDirectionControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isShown(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return !isDirectionControl(c);
    }
}

QString mark(char32_t c)
{
    return QStringLiteral("‹U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'))
           + QStringLiteral("›");
}

// Calls `shown` with each kept character (one or two code units) and `removed` with the code
// point of each character that is not shown.
template <class Shown, class Removed>
void walk(QStringView text, Shown shown, Removed removed)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            if (isShown(code)) {
                shown(text.mid(i, 2));
            } else {
                removed(code);
            }
            ++i;
            continue;
        }
        // A lone surrogate half reads as Other_Surrogate and is marked with the rest.
        if (isShown(c.unicode())) {
            shown(text.mid(i, 1));
        } else {
            removed(c.unicode());
        }
    }
}
}  // namespace

QString displayText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    walk(text, [&](QStringView kept) { out += kept; }, [&](char32_t code) { out += mark(code); });
    return out;
}

bool hasVisibleText(QStringView text)
{
    bool visible = false;
    walk(
        text, [&](QStringView kept) { visible = visible || !kept.trimmed().isEmpty(); }, [](char32_t) {});
    return visible;
}
