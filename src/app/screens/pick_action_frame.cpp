/*
 * Frames one pick page action as a coroutine: it sets the busy state, awaits the action and writes
 * the outcome back through references into the page's own fields.
 */
#include "pick_action_frame.h"

#include "services/plan_execution_host.h"
#include "utils/guarded_zone.h"

#include <QPointer>

QCoro::Task<void> runPickAction(QObject* page, PickActionFields fields, bool clearInfo, QString label,
                                std::function<void()> changed, std::function<QCoro::Task<void>()> action)
{
    if (fields.busy) {
        co_return;
    }
    // Taken before the await, so it reads null afterwards if the page was destroyed meanwhile.
    QPointer<QObject> self(page);
    fields.busy = true;
    fields.busyLabel = label;
    fields.errorMessage.reset();
    if (clearInfo) {
        fields.infoMessage.reset();
    }
    changed();
    // Kept in the coroutine frame, which outlives the page.
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const PlanRunClosed&) {
        co_return;
    } catch (...) {
        failure = guarded_zone::describe(std::current_exception());
    }
    if (!self) {
        co_return;  // the fields went with the page
    }
    if (failure) {
        fields.errorMessage = failure;
    }
    fields.busy = false;
    fields.busyLabel.reset();
    changed();
}
