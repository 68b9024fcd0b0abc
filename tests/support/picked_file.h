#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// What an operator can type into an open dialog besides a file of the right kind. Makes `kind`
// inside `folder` and gives the path to pick: "fifo", "dev zero" (/dev/zero itself), "zero link"
// (a link to it), "directory", or "above cap" (a sparse file one byte over `capBytes`).
QString makePickedFile(const QString& kind, const QString& folder, qint64 capBytes);

// The table of those kinds: columns "kind" and "notice", the notice expected for each.
void addPickedFileRows(const QString& notRegularNotice, const QString& tooLargeNotice);

// Waits (bounded) for reads handed to the thread pool, then lets their results reach the loop.
bool finishBackgroundReads();

// Counts turns of the event loop, to show that work ran beside the loop rather than in it.
class LoopTicks {
public:
    LoopTicks()
    {
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout, [this] { ++_count; });
        _timer.start();
    }
    int count() const { return _count; }

private:
    QTimer _timer;
    int _count = 0;
};

// A FIFO that nobody writes: a reader that opens it blocking waits forever. Unless dropped
// within `grace`, the guard opens the FIFO itself, so such a reader returns and its test fails
// (see rescued()) instead of hanging.
class FifoRescue {
public:
    FifoRescue(const QString& path, std::chrono::milliseconds grace);
    ~FifoRescue();
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    bool rescued() const { return _rescued; }

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _dropped = false;
    std::atomic<bool> _rescued = false;
    std::thread _watcher;
};
