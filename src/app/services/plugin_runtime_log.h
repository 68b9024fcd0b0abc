#pragma once

#include "utils/utf8_repair.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <functional>

// A started plug-in's output log. Both output streams are appended as they come, each made valid
// UTF-8 on its own (a character split between two reads stays whole). The file is bounded: when
// the next write would pass the cap it becomes "<path>.1" (replacing the older one) and a new
// file begins; of a single burst larger than the cap only its newest part is kept.
// Output beyond a rate is dropped rather than repaired and written: what a plug-in writing without
// pause costs the station stays small. The cut falls after the last whole line that fits, the
// log resumes at the start of a line, and the first drop is said once in the log.
struct PluginLogRate {
    qint64 bytesPerSecond = 0;  // 0: no limit; up to a second's worth may come at once
    std::function<std::chrono::steady_clock::time_point()> clock;  // the steady clock when not given
};

class PluginRuntimeLog {
public:
    enum class Stream { out, err };

    PluginRuntimeLog(QString path, qint64 maxBytes, PluginLogRate rate = {});
    ~PluginRuntimeLog();
    PluginRuntimeLog(const PluginRuntimeLog&) = delete;
    PluginRuntimeLog& operator=(const PluginRuntimeLog&) = delete;

    const QString& path() const { return _path; }
    // Appending, private, never through a link, and only to a regular file (without blocking: a
    // FIFO planted in its place cannot stall the open). False when it cannot be opened.
    bool open();
    bool isOpen() const { return _fd >= 0; }
    // Bytes as the stream delivered them, in any chunks.
    void append(Stream stream, QByteArrayView bytes);
    // Ends both streams and closes the file; what is written is on disk (no buffer of our own).
    void close();

private:
    // How much of `bytes` may be logged now; marks the stream as dropping when not all.
    qsizetype allowed(int stream, QByteArrayView& bytes);
    void write(QByteArrayView text);
    void rotate();

    QString _path;
    qint64 _maxBytes;
    PluginLogRate _rate;
    int _fd = -1;
    qint64 _bytes = 0;
    Utf8Repair _repair[2];
    QByteArray _text;  // reused between appends
    double _allowance = 0;  // bytes that may still be logged
    std::chrono::steady_clock::time_point _refilledAt;
    bool _dropping[2] = {false, false};
    bool _dropSaid = false;
};
