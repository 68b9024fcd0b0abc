#pragma once

#include "utils/utf8_repair.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A started plug-in's output log. Both output streams are appended as they come, each made valid
// UTF-8 on its own (a character split between two reads stays whole). The file is bounded: when
// the next write would pass the cap it becomes "<path>.1" (replacing the older one) and a new
// file begins; of a single burst larger than the cap only its newest part is kept.
class PluginRuntimeLog {
public:
    enum class Stream { out, err };

    PluginRuntimeLog(QString path, qint64 maxBytes);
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
    void write(QByteArrayView text);
    void rotate();

    QString _path;
    qint64 _maxBytes;
    int _fd = -1;
    qint64 _bytes = 0;
    Utf8Repair _repair[2];
    QByteArray _text;  // reused between appends
};
