#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The texts and the busy flag of a pick page's one-action-at-a-time frame.
struct PickActionFields {
    bool& busy;
    std::optional<QString>& busyLabel;
    std::optional<QString>& infoMessage;
    std::optional<QString>& errorMessage;
};

// Ignored while busy. Otherwise marks the page busy with `label`, clears the error (and the
// info when `clearInfo`), calls `changed` and awaits `action`. Only while `page` still exists:
// a failure's message becomes the error, busy and the label are cleared, `changed` again. A run
// that ended because its page closed (PlanRunClosed) leaves no message.
QCoro::Task<void> runPickAction(QObject* page, PickActionFields fields, bool clearInfo, QString label,
                                std::function<void()> changed, std::function<QCoro::Task<void>()> action);
