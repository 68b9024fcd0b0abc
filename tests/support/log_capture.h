#pragma once

#include <QString>
#include <QStringList>
#include <QMessageLogContext>

// The debug-log lines that begin with `prefix`, caught while this object lives; every line
// still reaches the handler that was there before. One capture at a time.
class LogCapture {
public:
    explicit LogCapture(QString prefix);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;

private:
    QtMessageHandler _previous;
};
