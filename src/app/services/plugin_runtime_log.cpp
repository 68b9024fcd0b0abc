#include "plugin_runtime_log.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PluginRuntimeLog::PluginRuntimeLog(QString path, qint64 maxBytes)
    : _path(std::move(path)), _maxBytes(std::max<qint64>(maxBytes, 1))
{
}

PluginRuntimeLog::~PluginRuntimeLog()
{
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool PluginRuntimeLog::open()
{
    if (_fd >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(_path);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    _fd = fd;
    _bytes = qint64(info.st_size);
    return true;
}

void PluginRuntimeLog::append(Stream stream, QByteArrayView bytes)
{
    if (bytes.isEmpty() || _fd < 0) {
        return;
    }
    _text.clear();
    _repair[stream == Stream::out ? 0 : 1].feed(bytes, _text);
    write(_text);
}

void PluginRuntimeLog::close()
{
    if (_fd >= 0) {
        _text.clear();
        _repair[0].finish(_text);
        _repair[1].finish(_text);
        write(_text);
        ::close(_fd);
        _fd = -1;
    }
}

void PluginRuntimeLog::write(QByteArrayView text)
{
    if (text.isEmpty()) {
        return;
    }
    if (text.size() > _maxBytes) {
        // Only the newest part of an oversized burst is kept, from a character boundary.
        qsizetype from = text.size() - _maxBytes;
        while (from < text.size() && (uchar(text[from]) & 0xC0) == 0x80) {
            ++from;
        }
        text = text.sliced(from);
    }
    if (_bytes > 0 && _bytes + text.size() > _maxBytes) {
        rotate();
        if (_fd < 0) {
            return;
        }
    }
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(_fd, text.data() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // a full disk: the rest of this burst is lost, later ones are tried again
        }
        done += n;
    }
    _bytes += done;
}

void PluginRuntimeLog::rotate()
{
    ::close(_fd);
    _fd = -1;
    const QByteArray path = QFile::encodeName(_path);
    // rename(2) replaces the entry itself, a link planted there included.
    ::rename(path.constData(), (path + ".1").constData());
    if (!open()) {
        qDebug() << "【能力中心】无法打开插件日志:" << _path;
    }
}
