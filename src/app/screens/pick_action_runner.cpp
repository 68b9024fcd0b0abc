/*
 * Runs a pick page's actions one at a time and keeps their busy, label and message state. run()
 * publishes the busy state, awaits the action and then publishes the result if the page still
 * exists; runUnless() puts a precondition in front of it. An action can call
 * PickPageGuard::check() after its own awaits to stop once the page is gone.
 */
#include "pick_action_runner.h"

#include "screens/pick_page_support.h"
#include "services/plan_execution_host.h"
#include "utils/guarded_zone.h"

void PickPageGuard::check() const
{
    if (!_page) {
        throw PlanRunClosed();
    }
}

PickActionRunner::PickActionRunner(QObject* page, OnStart onStart, std::function<void()> redraw,
                                   std::function<QString()> serviceAddress)
    : _page(page),
      _onStart(onStart),
      _redraw(std::move(redraw)),
      _serviceAddress(std::move(serviceAddress))
{
}

QCoro::Task<void> PickActionRunner::run(QString label, std::function<QCoro::Task<void>()> action)
{
    if (busy) {
        co_return;
    }
    // The runner lives in its page: after the action, `this` is touched only while the page does.
    const QPointer<QObject> page = _page;
    // Read before the await, because the failure handler may run after the runner has gone.
    const QString address = _serviceAddress ? _serviceAddress() : QString();
    busy = true;
    busyLabel = label;
    if (_onStart == OnStart::clearInfo) {
        info.reset();
    }
    error.reset();
    _redraw();
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const PlanRunClosed&) {
        // The page has gone: nothing more to show.
    } catch (...) {
        // This local hides the member of the same name, so the handler does not touch the runner.
        const std::exception_ptr error = std::current_exception();
        failure = pick_page::unreachedServiceText(error, address).value_or(guarded_zone::describe(error));
    }
    if (!page) {
        co_return;
    }
    if (failure) {
        error = failure;
    }
    busy = false;
    busyLabel.reset();
    _redraw();
}

QCoro::Task<void> PickActionRunner::runUnless(std::optional<QString> blocker, QString label,
                                              std::function<QCoro::Task<void>()> action)
{
    // Tested before run() looks at busy.
    if (blocker) {
        error = std::move(blocker);
        _redraw();
        co_return;
    }
    co_await run(std::move(label), std::move(action));
}
