#pragma once

#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>

#include <chrono>

namespace precise_wait {

// A coroutine wait that never ends early. QCoro::sleepFor runs on a coarse timer, which may fire
// up to 5 % before its time; the station's stated waits (arrival, settle, shutdown, poll
// periods) must last at least their length.
template <typename Rep, typename Period>
QCoro::Task<void> sleepFor(std::chrono::duration<Rep, Period> duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    co_await timer;
}

}  // namespace precise_wait
