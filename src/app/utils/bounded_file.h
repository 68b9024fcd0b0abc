#pragma once

#include <QByteArray>
#include <QString>

// The one way files the station keeps are read: opened without blocking (a FIFO planted in
// place of a settings file cannot stall the open), read only when the opened file is a regular
// file, and never more than a cap (a link to /dev/zero or a file growing while read is refused).
namespace bounded_file {

struct ReadResult {
    enum class Outcome {
        ok,
        missing,     // nothing at the path (a dangling link included)
        notRegular,  // a folder, FIFO, device or socket; with `noFollow`, also a link
        tooLarge,    // more than the cap
        failed,      // open or read failed otherwise
    };
    Outcome outcome = Outcome::ok;
    QByteArray bytes;  // the whole file when ok
    QString reason;    // the system's words for `failed`
    int error = 0;     // errno for `failed`

    bool ok() const { return outcome == Outcome::ok; }
};

struct ReadOptions {
    qint64 maxBytes = 8 << 20;
    bool noFollow = false;  // refuse a link at the path itself
};

ReadResult read(const QString& path, ReadOptions options = {});

// Why a read failed, in words for the operator: "文件不存在", "不是普通文件", "文件过大", ...
QString failureText(const ReadResult& result);

}  // namespace bounded_file
