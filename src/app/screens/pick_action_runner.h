#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The page an action belongs to, checked after each await: the action ends (PlanRunClosed) when
// the page closed while it waited, before it touches the page again.
class PickPageGuard {
public:
    explicit PickPageGuard(QPointer<QObject> page) : _page(std::move(page)) {}
    void check() const;

private:
    QPointer<QObject> _page;
};

// The busy flag, step label and banner texts of a pick page, and the frame its actions run in:
// one action at a time; while it runs the page is busy under its label and the error text (and
// the info text, unless the page keeps it) is cleared; its failure's message becomes the error
// text. After the action the texts are touched only while the page exists, and a PlanRunClosed
// failure shows nowhere. `redraw` runs after each change the frame makes. `serviceAddress` gives
// the workstation service's address as the action starts: a failure to reach it names the
// service and that address.
class PickActionRunner {
public:
    enum class OnStart { clearInfo, keepInfo };

    PickActionRunner(QObject* page, OnStart onStart, std::function<void()> redraw,
                     std::function<QString()> serviceAddress = {});

    bool busy = false;
    std::optional<QString> busyLabel;
    std::optional<QString> info;
    std::optional<QString> error;

    QCoro::Task<void> run(QString label, std::function<QCoro::Task<void>()> action);
    // With a blocker, its text becomes the error text and nothing starts (also while busy).
    QCoro::Task<void> runUnless(std::optional<QString> blocker, QString label,
                                std::function<QCoro::Task<void>()> action);
    PickPageGuard guard() const { return PickPageGuard(_page); }

private:
    QPointer<QObject> _page;
    OnStart _onStart;
    std::function<void()> _redraw;
    std::function<QString()> _serviceAddress;
};
