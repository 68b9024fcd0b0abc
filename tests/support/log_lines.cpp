/*
 * Hands each Qt log message to the live LogLines, found through an atomic pointer, and then to the
 * handler that was installed before. Matches go into the object's own list under its own mutex, so
 * they are gone once the object is destroyed.
 */
#include "log_lines.h"

#include <QMutexLocker>

#include <atomic>

struct LogLinesHandler {
    static inline std::atomic<LogLines*> current{nullptr};
    static inline QtMessageHandler chained = nullptr;

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (LogLines* lines = current.load()) {
            lines->take(text);
        }
        if (chained) {
            chained(type, context, text);
        }
    }

    static void installOnce()
    {
        // Runs once per process. A second install would make chained point back at handle, which
        // would then call itself without end.
        static const bool installed = [] {
            chained = qInstallMessageHandler(&handle);
            return true;
        }();
        Q_UNUSED(installed);
    }
};

LogLines::LogLines(QStringList prefixes) : _prefixes(std::move(prefixes))
{
    LogLinesHandler::installOnce();
    LogLinesHandler::current.store(this);
}

LogLines::~LogLines()
{
    LogLinesHandler::current.store(nullptr);
}

void LogLines::take(const QString& text)
{
    for (const QString& prefix : _prefixes) {
        if (text.startsWith(prefix)) {
            QMutexLocker lock(&_mutex);
            _lines << text;
            return;
        }
    }
}

QStringList LogLines::lines() const
{
    QMutexLocker lock(&_mutex);
    return _lines;
}

QStringList LogLines::startingWith(const QString& prefix) const
{
    QStringList out;
    // Filters the copy that lines() returns, so the mutex is not held during the search.
    for (const QString& line : lines()) {
        if (line.startsWith(prefix)) {
            out << line;
        }
    }
    return out;
}
