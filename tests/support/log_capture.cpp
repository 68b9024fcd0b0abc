/*
 * Filters Qt's log stream through one process-wide handler that copies matching lines into a list
 * guarded by a mutex, then passes every line on. Constructing a capture switches the filter on and
 * empties the list, while destroying it only switches the filter off.
 */
#include "log_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex mutex;
bool active = false;
QStringList wanted;
QStringList caught;
QtMessageHandler before = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        const QMutexLocker lock(&mutex);
        if (active) {
            for (const QString& prefix : wanted) {
                if (text.startsWith(prefix)) {
                    caught << text;
                    break;
                }
            }
        }
    }
    // Runs after the lock is released, so a slow earlier handler does not hold up lines() or
    // matching in other threads.
    if (before) {
        before(type, context, text);
    }
}

void installOnce()
{
    static const bool installed = [] {
        before = qInstallMessageHandler(handler);
        return true;
    }();
    Q_UNUSED(installed);
}
}  // namespace

LogCapture::LogCapture(QString prefix) : LogCapture(QStringList{std::move(prefix)}) {}

LogCapture::LogCapture(QStringList prefixes)
{
    installOnce();
    const QMutexLocker lock(&mutex);
    Q_ASSERT(!active);
    active = true;
    wanted = std::move(prefixes);
    caught.clear();
}

LogCapture::~LogCapture()
{
    const QMutexLocker lock(&mutex);
    active = false;
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&mutex);
    return caught;
}
