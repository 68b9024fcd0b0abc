#pragma once

#include "support/test_wait.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

// Runs a coroutine to its end on a local event loop and hands back its value or rethrows its
// error. (QCoro::waitFor never returns when the task throws.) Gives up after `limitMs`, scaled by
// the tests' wait factor.
namespace detail {
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error, QEventLoop& loop,
                          bool& done)
{
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr& error, QEventLoop& loop, bool& done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline void spin(QEventLoop& loop, const bool& done, int limitMs)
{
    if (done) {
        return;
    }
    const int scaledMs = testwait::ms(limitMs);
    QTimer::singleShot(scaledMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!done) {
        // The coroutine still refers to this frame: stop here rather than fail later.
        qFatal("task did not finish within %d ms (%d ms times the wait factor %g)", scaledMs, limitMs,
               testwait::factor());
    }
}
}  // namespace detail

template <class T>
T runTask(QCoro::Task<T> task, int limitMs = 20000)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = detail::capture(std::move(task), value, error, loop, done);
    detail::spin(loop, done, limitMs);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void runTask(QCoro::Task<void> task, int limitMs = 20000)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = detail::captureVoid(std::move(task), error, loop, done);
    detail::spin(loop, done, limitMs);
    if (error) {
        std::rethrow_exception(error);
    }
}
