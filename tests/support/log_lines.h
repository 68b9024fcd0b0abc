#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The debug-log lines that begin with one of `prefixes`, caught while the object lives (one at a
// time). Every line still reaches the handler that was there before. The catching handler is
// installed once and never removed, so a handler installed later on top of it (the preview
// frame check's) stays in place.
class LogLines {
public:
    explicit LogLines(QStringList prefixes);
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const;
    // The caught lines that begin with `prefix`.
    QStringList startingWith(const QString& prefix) const;

private:
    friend struct LogLinesHandler;
    void take(const QString& text);

    QStringList _prefixes;
    mutable QMutex _mutex;
    QStringList _lines;
};
