/*
 * Takes raw output from two streams and appends it as valid UTF-8 to one size-capped file. Each
 * append passes through allowed(), which decides how many bytes the rate permits, then through
 * that stream's own repairer, then write(), which rotates the file when the cap would be passed.
 * Both streams draw on one shared byte allowance and one file, but each has its own repair state
 * and dropping flag. open() must succeed before append() has any effect.
 */
#include "plugin_runtime_log.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <string_view>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PluginRuntimeLog::PluginRuntimeLog(QString path, qint64 maxBytes, PluginLogRate rate)
    : _path(std::move(path)),
      _maxBytes(std::max<qint64>(maxBytes, 1)),
      _rate(std::move(rate))
{
    if (!_rate.clock) {
        _rate.clock = [] { return std::chrono::steady_clock::now(); };
    }
    // The allowance starts full, so a first burst of up to one second's worth of bytes passes
    // without waiting.
    _allowance = double(_rate.bytesPerSecond);
    _refilledAt = _rate.clock();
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
    // The check runs on the open descriptor, not the path, so it describes the very file that will
    // be written.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    _fd = fd;
    // Bytes already in the file count towards the cap, since the log appends to what an earlier
    // run left.
    _bytes = qint64(info.st_size);
    return true;
}

void PluginRuntimeLog::append(Stream stream, QByteArrayView bytes)
{
    if (bytes.isEmpty() || _fd < 0) {
        return;
    }
    const int index = stream == Stream::out ? 0 : 1;
    // allowed() may also move the start of `bytes` forward, so it must run before first(count) is
    // taken.
    const qsizetype count = allowed(index, bytes);
    _text.resize(0);  // keeps its capacity (clear() would free it)
    _repair[index].feed(bytes.first(count), _text);
    if (_dropping[index]) {
        _repair[index].finish(_text);  // a character the cut went through
        // Nothing clears this flag, so the notice appears once per log object, even after a
        // rotation.
        if (!_dropSaid) {
            _dropSaid = true;
            if (!_text.isEmpty() && !_text.endsWith('\n')) {
                _text += '\n';
            }
            _text += QStringLiteral("【能力中心】插件输出过快：超出每秒 %1 MB 的部分未写入日志\n")
                         .arg(double(_rate.bytesPerSecond) / 1e6, 0, 'g', 3)
                         .toUtf8();
        }
    }
    write(_text);
}

qsizetype PluginRuntimeLog::allowed(int stream, QByteArrayView& bytes)
{
    if (_rate.bytesPerSecond <= 0) {
        return bytes.size();
    }
    const auto now = _rate.clock();
    const double seconds = std::chrono::duration<double>(now - _refilledAt).count();
    _refilledAt = now;
    // Refills by elapsed time, up to one second's worth: at 1000 bytes per second, 0.05 s adds 50
    // bytes, and a long silence still leaves 1000.
    _allowance = std::min(double(_rate.bytesPerSecond), _allowance + seconds * double(_rate.bytesPerSecond));
    if (_dropping[stream]) {
        if (_allowance < 1) {
            return 0;
        }
        // Back at the start of a line, where the output has one.
        const auto line = std::string_view(bytes.data(), size_t(bytes.size())).find('\n');
        if (line != std::string_view::npos) {
            bytes = bytes.sliced(qsizetype(line) + 1);
        }
        _dropping[stream] = false;
    }
    qsizetype count = bytes.size();
    if (double(count) > _allowance) {
        // With 300 bytes allowed, a 500-byte read whose last newline within the first 300 is at
        // index 279 logs 280 bytes and leaves an allowance of 20.
        count = qsizetype(_allowance);
        // Up to the last whole line that fits, where there is one: one search a read, not a line.
        const auto line = std::string_view(bytes.data(), size_t(count)).rfind('\n');
        if (line != std::string_view::npos) {
            count = qsizetype(line) + 1;
        }
        _dropping[stream] = true;
    }
    _allowance -= double(count);
    return count;
}

void PluginRuntimeLog::close()
{
    if (_fd >= 0) {
        // An incomplete character still held by either repairer must be written while the
        // descriptor is open.
        _text.resize(0);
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
        // Bytes of the form 10xxxxxx continue a character. With a cap of 10 and 12 bytes of text,
        // the cut starts at 2; if bytes 2 and 3 are continuations it moves to 4 and 8 bytes are
        // kept.
        while (from < text.size() && (uchar(text[from]) & 0xC0) == 0x80) {
            ++from;
        }
        text = text.sliced(from);
    }
    // An empty file is never rotated, so an empty log does not replace the older one.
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
    // Must be cleared before open(), which returns at once while a descriptor is set.
    _fd = -1;
    const QByteArray path = QFile::encodeName(_path);
    // rename(2) replaces the entry itself, a link planted there included.
    ::rename(path.constData(), (path + ".1").constData());
    // On failure the descriptor stays -1, and append() discards its input until a later open()
    // succeeds.
    if (!open()) {
        qDebug() << "【能力中心】无法打开插件日志:" << _path;
    }
}
