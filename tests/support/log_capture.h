#pragma once

#include <QString>
#include <QStringList>

// The debug-log lines that begin with one of the prefixes, caught while this object lives;
// every line still reaches the handler that was there before. One capture at a time. The
// catching handler is installed once and never removed, so a handler installed later on top of
// it (the preview frame check's filter) stays in place.
class LogCapture {
public:
    explicit LogCapture(QString prefix);
    explicit LogCapture(QStringList prefixes);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
};
