#include "plugin_output_pipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

PluginOutputPipe::PluginOutputPipe(Pace pace, Sink sink, QObject* parent)
    : QObject(parent), _pace(pace), _sink(std::move(sink))
{
    _pace.chunkBytes = std::max<qsizetype>(_pace.chunkBytes, 4096);
    _resume.setSingleShot(true);
    _resume.setInterval(_pace.pause);
    connect(&_resume, &QTimer::timeout, this, [this] {
        if (_notifier) {
            _notifier->setEnabled(true);
        }
    });
}

PluginOutputPipe::~PluginOutputPipe()
{
    closeChildEnd();
    closeReadEnd();
}

bool PluginOutputPipe::create()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    _readEnd = ends[0];
    _childEnd = ends[1];
    // Only our end is non-blocking: the child writes as to any pipe.
    ::fcntl(_readEnd, F_SETFL, ::fcntl(_readEnd, F_GETFL) | O_NONBLOCK);
    // Room for a whole chunk between two reads; the system may grant less (its per-user limit).
    ::fcntl(_readEnd, F_SETPIPE_SZ, int(_pace.chunkBytes));
    return true;
}

void PluginOutputPipe::closeChildEnd()
{
    if (_childEnd >= 0) {
        ::close(_childEnd);
        _childEnd = -1;
    }
}

void PluginOutputPipe::startReading()
{
    if (_readEnd < 0 || _notifier) {
        return;
    }
    _notifier = new QSocketNotifier(qintptr(_readEnd), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &PluginOutputPipe::readChunk);
}

void PluginOutputPipe::readChunk()
{
    _notifier->setEnabled(false);
    if (readAvailable(_pace.chunkBytes) < 0) {
        closeReadEnd();  // the child and all it started have closed their ends
        return;
    }
    _resume.start();
}

// Reads up to `limit` bytes of what the pipe holds and hands them on in one piece. The count
// read, or -1 at the end of the stream.
qsizetype PluginOutputPipe::readAvailable(qsizetype limit)
{
    if (_buffer.size() < limit) {
        _buffer.resize(limit);
    }
    qsizetype done = 0;
    bool ended = false;
    while (done < limit) {
        const ssize_t n = ::read(_readEnd, _buffer.data() + done, size_t(limit - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ended = n == 0;
        break;  // drained (EAGAIN) or ended
    }
    if (done > 0) {
        _sink(QByteArrayView(_buffer.constData(), done));
    }
    return ended && done == 0 ? -1 : done;
}

void PluginOutputPipe::finish()
{
    closeChildEnd();
    if (_readEnd >= 0) {
        // At most what a full pipe holds, twice.
        int rounds = 2;
        while (rounds-- > 0 && readAvailable(_pace.chunkBytes) > 0) {
        }
    }
    closeReadEnd();
}

void PluginOutputPipe::closeReadEnd()
{
    _resume.stop();
    delete _notifier;
    _notifier = nullptr;
    if (_readEnd >= 0) {
        ::close(_readEnd);
        _readEnd = -1;
    }
    _buffer = QByteArray();
}
