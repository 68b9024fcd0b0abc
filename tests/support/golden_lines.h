#pragma once

#include <QString>
#include <QStringList>

// A golden file's lines, without empty ones; none when it cannot be read.
QStringList readGoldenLines(const QString& path);
// QUILLMOOR_WRITE_GOLDENS=1 rewrites a golden from the run (then read it before committing).
void writeGoldenLinesWhenAsked(const QString& path, const QStringList& lines);
