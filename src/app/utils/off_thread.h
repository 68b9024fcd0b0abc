#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

// Work too slow for the UI thread (reading and parsing a file of many megabytes). The work
// runs on the global thread pool and must touch nothing but what it was given; its value or
// its exception comes back on the awaiting thread. The caller re-checks its owner afterwards.
namespace off_thread {

template <class Result>
QCoro::Task<Result> run(std::function<Result()> work)
{
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

}  // namespace off_thread
