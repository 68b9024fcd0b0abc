#pragma once

#include "cell.h"
#include "provider.h"

#include <QHash>
#include <QSet>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class Clock;
class HostServiceRegistry;
class ProviderScope;

// Keeps a cell watched (and an auto-dispose cell alive) until it is released or destroyed.
class CellSubscription {
public:
    CellSubscription() = default;
    CellSubscription(ProviderScope* scope, CellBase* cell, QMetaObject::Connection connection);
    CellSubscription(CellSubscription&& other) noexcept;
    CellSubscription& operator=(CellSubscription&& other) noexcept;
    CellSubscription(const CellSubscription&) = delete;
    CellSubscription& operator=(const CellSubscription&) = delete;
    ~CellSubscription() { release(); }

    void release();
    bool active() const { return !_cell.isNull(); }

private:
    QPointer<ProviderScope> _scope;
    QPointer<CellBase> _cell;
    QMetaObject::Connection _connection;
};

// Handed to cell builders: reads and watches other cells, registers teardown work.
class Ref {
public:
    Ref(ProviderScope& scope, std::function<void()> onDependencyChanged = {})
        : _scope(&scope), _onDependencyChanged(std::move(onDependencyChanged))
    {
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    ProviderScope& scope() const { return *_scope; }

    template <class C>
    C& read(const ProviderDef<C>& def);

    // Like read, and the owner is rebuilt when the watched cell changes.
    template <class C>
    C& watch(const ProviderDef<C>& def);

    void onDispose(std::function<void()> fn) { _disposers.push_back(std::move(fn)); }

    // Runs the teardown work and drops the watches, in reverse order of registration.
    void reset();

private:
    ProviderScope* _scope;
    std::function<void()> _onDependencyChanged;
    std::vector<CellSubscription> _watches;
    std::vector<std::function<void()>> _disposers;
};

// Owns every app-wide cell. A cell is created on first use and lives until the scope ends,
// except auto-dispose cells, released when their last subscription goes.
class ProviderScope : public QObject {
    Q_OBJECT
public:
    explicit ProviderScope(HostServiceRegistry* platform = nullptr, QObject* parent = nullptr);
    ~ProviderScope() override;

    // The scope the running application (or test) made last; state objects built by QML use it.
    static ProviderScope* current();

    HostServiceRegistry* platform() const { return _platform; }

    // Wall-clock time for time stamps and rates; tests put in a clock they move.
    Clock& clock() const;
    void setClock(Clock* clock) { _clock = clock; }

    template <class C>
    C& get(const ProviderDef<C>& def)
    {
        if (auto it = _byId.find(def.id); it != _byId.end()) {
            return *static_cast<C*>(it.value());
        }
        Ref ref(*this);
        std::unique_ptr<C> cell = def.create(ref, def.id);
        C* raw = cell.get();
        _byId.insert(def.id, raw);
        if (def.autoDispose) {
            _autoDispose.insert(def.id);
        }
        _cells.push_back(std::move(cell));
        return *raw;
    }

    template <class C>
    const auto& read(const ProviderDef<C>& def)
    {
        return get(def).value();
    }

    template <class C, class V>
    void set(const ProviderDef<C>& def, V&& value)
    {
        get(def).set(std::forward<V>(value));
    }

    // Calls onChange (in the context of `context`) whenever the cell changes; the
    // subscription keeps an auto-dispose cell alive.
    template <class C>
    CellSubscription listen(const ProviderDef<C>& def, QObject* context, std::function<void()> onChange)
    {
        C& cell = get(def);
        return subscribe(&cell, context, std::move(onChange));
    }

    CellSubscription subscribe(CellBase* cell, QObject* context, std::function<void()> onChange);

    bool contains(const QString& id) const { return _byId.contains(id); }

    // Drops an auto-dispose cell when nobody listens to it any more.
    void releaseIfUnused(CellBase* cell);

    // Drops the cell so that its next use builds it anew.
    void invalidate(const QString& id);

private:
    void destroyCell(CellBase* cell);

    HostServiceRegistry* _platform;
    Clock* _clock = nullptr;
    ProviderScope* _previous;
    std::vector<std::unique_ptr<CellBase>> _cells;
    QHash<QString, CellBase*> _byId;
    QSet<QString> _autoDispose;
};

template <class C>
C& Ref::read(const ProviderDef<C>& def)
{
    return _scope->get(def);
}

template <class C>
C& Ref::watch(const ProviderDef<C>& def)
{
    C& cell = _scope->get(def);
    auto notify = _onDependencyChanged;
    _watches.push_back(_scope->subscribe(&cell, &cell, [notify] {
        if (notify) {
            notify();
        }
    }));
    return cell;
}
