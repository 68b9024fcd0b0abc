/*
 * Turns plan-run log lines into compact JSON texts for comparison with a golden file, and reads or
 * rewrites such files. The word before a line's first space decides which form it takes.
 */
#include "support/plan_run_json_lines.h"

#include "utils/json_read.h"

#include <QFile>

QStringList planRunJsonLines(const QStringList& logLines)
{
    QStringList out;
    for (const QString& line : logLines) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // With no space the index is -1, and left(-1) gives the whole line.
        const QString head = line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1);
        Json entry = Json::object();
        if (head == QLatin1String("command")) {
            // The last argument turns exceptions off, so malformed text gives a discarded value
            // instead of ending the conversion.
            entry["command"] = Json::parse(rest.toStdString(), nullptr, false);
        } else if (head == QLatin1String("POST") || head == QLatin1String("GET")) {
            const qsizetype pathEnd = rest.indexOf(QLatin1Char(' '));
            entry["method"] = head.toStdString();
            entry["path"] = rest.left(pathEnd).toStdString();
            const QString body = pathEnd < 0 ? QString() : rest.mid(pathEnd + 1);
            // "POST /run {}" gives the path "/run" and an empty object, while "GET /run " has
            // nothing after its second space and gives null.
            entry["body"] = body.isEmpty() ? Json() : Json::parse(body.toStdString(), nullptr, false);
        } else {
            entry = line.toStdString();
        }
        out << QString::fromStdString(entry.dump());
    }
    return out;
}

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
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
}
