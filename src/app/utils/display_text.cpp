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
}  // namespace

QString displayText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            if (isShown(code)) {
                out += c;
                out += text[i + 1];
            }
            ++i;
            continue;
        }
        // A lone surrogate half reads as Other_Surrogate and is dropped with the rest.
        if (isShown(c.unicode())) {
            out += c;
        }
    }
    return out;
}
