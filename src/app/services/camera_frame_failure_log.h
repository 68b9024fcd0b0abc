#pragma once

#include <QString>

#include <optional>

// The log of a frame poll that may fail many times a second: one line when a kind of failure
// starts, none while the same kind lasts. A frame ends the run; so does another kind, which
// gets its own line.
class CameraFrameFailureLog {
public:
    explicit CameraFrameFailureLog(QString tag) : _tag(std::move(tag)) {}

    // Logs tag + heading + ": " + reason when `kind` differs from the last failure's. The
    // reason is written through logText: it may quote the arm or the network.
    void failed(const QString& kind, const QString& heading, const QString& reason);
    // A frame arrived, or the poll starts over: the next failure is logged.
    void reset() { _kind.reset(); }

private:
    QString _tag;
    std::optional<QString> _kind;
};
