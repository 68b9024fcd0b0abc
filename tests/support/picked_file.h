#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// What an operator can type into an open dialog besides a file of the right kind. Makes `kind`
// inside `folder` and gives the path to pick: "fifo", "dev zero" (/dev/zero itself), "zero link"
// (a link to it), "directory", or "above cap" (a sparse file one byte over `capBytes`).
QString makePickedFile(const QString& kind, const QString& folder, qint64 capBytes);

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
