#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

// Nothing may escape into the event loop: slots, timers and coroutine entries run here and
// an error that nobody caught is logged as "[ERROR] " followed by its text.
namespace guarded_zone {

void report(const QString& error);
QString describe(std::exception_ptr error);

// Optional hook for tests: receives every reported error (after logging).
void setObserver(std::function<void(const QString&)> observer);

template <class F>
void run(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        report(describe(std::current_exception()));
    }
}

// Wraps a callable for use as a slot or callback.
template <class F>
auto wrap(F f)
{
    return [f = std::move(f)](auto&&... args) mutable {
        run([&] { f(std::forward<decltype(args)>(args)...); });
    };
}

// Starts a coroutine that nobody awaits; its errors end in report().
void spawn(QCoro::Task<void> task);

}  // namespace guarded_zone
