/*
 * Reads and writes golden files as UTF-8 text with one entry per line.
 */
#include "support/golden_lines.h"

#include <QFile>

QStringList readGoldenLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeGoldenLinesWhenAsked(const QString& path, const QStringList& lines)
{
    if (!qEnvironmentVariableIsSet("QUILLMOOR_WRITE_GOLDENS")) {
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The final line break adds no entry on reading, because readGoldenLines() skips empty
        // parts.
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
}
