/*
 * Implements the lifetime rules of cells: the scope owns them, subscriptions count their
 * listeners, and a Ref gathers the watches and teardown work of one builder. Releasing a
 * subscription lowers the count and asks the scope to check the cell, which an auto-dispose cell
 * survives only if someone listens again by the next event-loop turn. Scopes nest: a new one
 * becomes current and hands back to the previous one when destroyed.
 */
#include "provider_scope.h"

#include "utils/clock.h"

#include <QTimer>

namespace {
ProviderScope* g_current = nullptr;
}

CellSubscription::CellSubscription(ProviderScope* scope, CellBase* cell, QMetaObject::Connection connection)
    : _scope(scope), _cell(cell), _connection(std::move(connection))
{
    ++cell->_listeners;
}

CellSubscription::CellSubscription(CellSubscription&& other) noexcept
    : _scope(std::move(other._scope)), _cell(std::move(other._cell)), _connection(std::move(other._connection))
{
    other._cell = nullptr;
    other._connection = {};
}

CellSubscription& CellSubscription::operator=(CellSubscription&& other) noexcept
{
    if (this != &other) {
        release();
        _scope = std::move(other._scope);
        _cell = std::move(other._cell);
        _connection = std::move(other._connection);
        other._cell = nullptr;
        other._connection = {};
    }
    return *this;
}

void CellSubscription::release()
{
    // Safe to repeat: _cell is cleared before the count drops, so one subscription is counted off
    // once. A cell already destroyed reads as null and is skipped.
    QObject::disconnect(_connection);
    _connection = {};
    if (CellBase* cell = _cell.data()) {
        _cell = nullptr;
        --cell->_listeners;
        if (_scope) {
            _scope->releaseIfUnused(cell);
        }
    }
}

void Ref::reset()
{
    // Moved to a local first, so a disposer that registers new work does not change the list being
    // walked.
    auto disposers = std::move(_disposers);
    _disposers.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
        (*it)();
    }
    auto watches = std::move(_watches);
    _watches.clear();
    while (!watches.empty()) {
        watches.pop_back();
    }
}

ProviderScope::ProviderScope(HostServiceRegistry* platform, QObject* parent)
    : QObject(parent), _platform(platform), _previous(g_current)
{
    g_current = this;
}

ProviderScope::~ProviderScope()
{
    // Dependents are created after what they watch: tear down newest first.
    while (!_cells.empty()) {
        CellBase* cell = _cells.back().get();
        _byId.remove(cell->id());
        std::unique_ptr<CellBase> owned = std::move(_cells.back());
        _cells.pop_back();
        owned.reset();
    }
    if (g_current == this) {
        g_current = _previous;
    }
}

Clock& ProviderScope::clock() const
{
    return _clock ? *_clock : Clock::system();
}

ProviderScope* ProviderScope::current()
{
    return g_current;
}

CellSubscription ProviderScope::subscribe(CellBase* cell, QObject* context, std::function<void()> onChange)
{
    // Without a context the cell itself is used. The connection ends with the context, but the
    // listener count falls only when the subscription is released.
    auto connection = QObject::connect(cell, &CellBase::changed, context ? context : cell, std::move(onChange));
    return CellSubscription(this, cell, connection);
}

void ProviderScope::releaseIfUnused(CellBase* cell)
{
    if (!_autoDispose.contains(cell->id()) || cell->listenerCount() > 0) {
        return;
    }
    // Released after the current event so that a listener that re-subscribes at once keeps it.
    QPointer<CellBase> guard(cell);
    // The scope is the timer's context, so a pending check dies with it; the guard covers a cell
    // destroyed in between.
    QTimer::singleShot(0, this, [this, guard] {
        if (guard && guard->listenerCount() == 0) {
            destroyCell(guard.data());
        }
    });
}

void ProviderScope::invalidate(const QString& id)
{
    if (auto it = _byId.find(id); it != _byId.end()) {
        destroyCell(it.value());
    }
}

void ProviderScope::destroyCell(CellBase* cell)
{
    _byId.remove(cell->id());
    _autoDispose.remove(cell->id());
    for (auto it = _cells.begin(); it != _cells.end(); ++it) {
        if (it->get() == cell) {
            // The cell leaves the list before its destructor runs at the return, so teardown work
            // that reaches back into the scope finds the list consistent.
            std::unique_ptr<CellBase> owned = std::move(*it);
            _cells.erase(it);
            return;
        }
    }
}
