#include "log_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex mutex;
QString wanted;
QStringList caught;
QtMessageHandler before = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        const QMutexLocker lock(&mutex);
        if (text.startsWith(wanted)) {
            caught << text;
        }
    }
    if (before) {
        before(type, context, text);
    }
}
}  // namespace

LogCapture::LogCapture(QString prefix)
{
    {
        const QMutexLocker lock(&mutex);
        wanted = std::move(prefix);
        caught.clear();
    }
    _previous = qInstallMessageHandler(handler);
    before = _previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&mutex);
    return caught;
}
