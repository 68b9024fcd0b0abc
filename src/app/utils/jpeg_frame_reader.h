#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>

// A JPEG frame in memory, opened for reading. A picture that would need more than
// `allocationLimitMb` to decode is refused: its size reads as empty.
class JpegFrameReader {
public:
    JpegFrameReader(const QByteArray& bytes, int allocationLimitMb)
    {
        _buffer.setData(bytes);
        _buffer.open(QIODevice::ReadOnly);
        _reader.setDevice(&_buffer);
        _reader.setFormat("jpeg");
        _reader.setAllocationLimit(allocationLimitMb);
    }
    JpegFrameReader(const JpegFrameReader&) = delete;
    JpegFrameReader& operator=(const JpegFrameReader&) = delete;

    // The picture's full size; empty when the bytes hold no JPEG or one beyond the limit.
    QSize size() const { return _reader.size(); }
    QImageReader& reader() { return _reader; }

private:
    QBuffer _buffer;
    QImageReader _reader;
};
