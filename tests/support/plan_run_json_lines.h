#pragma once

#include <QString>
#include <QStringList>

// A plan-run log (PlanRunLog::lines) as JSON lines: a workstation request becomes
// {"method", "path", "body"} with the body as sent, a command {"command": <the command>}.
// A line that is neither is kept as a JSON string, so a golden shows it instead of hiding it.
QStringList planRunJsonLines(const QStringList& logLines);

// A golden file's lines, without empty ones; none when it cannot be read.
QStringList readGoldenLines(const QString& path);
// QUILLMOOR_WRITE_GOLDENS=1 rewrites a golden from the run (then read it before committing).
void writeGoldenLinesWhenAsked(const QString& path, const QStringList& lines);
