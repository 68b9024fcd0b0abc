/*
 * Scales a byte count by 1024 until it falls below 1024 or reaches TB, the last unit.
 */
#include "format_byte_size.h"

#include "utils/number_text.h"

QString formatByteSize(qint64 bytes)
{
    if (bytes < 0) {
        return QStringLiteral("未知");
    }
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Whole bytes have no decimals; 1536 becomes 1.5 and gets two, 10240 becomes 10 and gets one.
    const QString number =
        unit == 0 ? QString::number(bytes) : number_text::fixed(value, value >= 10 ? 1 : 2);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}
