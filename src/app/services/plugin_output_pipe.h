#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QSocketNotifier;

// One output stream of a plug-in process: a pipe whose write end becomes the child's standard
// output or error, read here in large chunks. While output flows, the pipe is read at most once a
// `pause`, up to `chunkBytes` at a time; a plug-in that writes faster than that waits on its full
// pipe, as a program writing to a slow terminal does, so what it costs the station stays bounded
// however fast it writes. Output that trickles in is read as soon as it arrives.
class PluginOutputPipe : public QObject {
public:
    struct Pace {
        std::chrono::milliseconds pause{50};
        qsizetype chunkBytes = qsizetype(1) << 20;
    };
    using Sink = std::function<void(QByteArrayView)>;

    PluginOutputPipe(Pace pace, Sink sink, QObject* parent = nullptr);
    ~PluginOutputPipe() override;

    // Makes the pipe; false when the system refuses one.
    bool create();
    // The end to hand to the child (close-on-exec: only the child's copy survives its exec).
    int childEnd() const { return _childEnd; }
    // Our copy of the child's end, closed once the child has its own.
    void closeChildEnd();
    void startReading();
    // The process has ended: what it left in the pipe is read (bounded: something it started
    // may still write) and the pipe is closed.
    void finish();

private:
    void readChunk();
    qsizetype readAvailable(qsizetype limit);
    void closeReadEnd();

    Pace _pace;
    Sink _sink;
    int _readEnd = -1;
    int _childEnd = -1;
    QSocketNotifier* _notifier = nullptr;
    QTimer _resume;
    QByteArray _buffer;
};
