#pragma once

#include "cell.h"

#include <QString>

#include <functional>
#include <memory>

class Ref;

// How to build a cell the first time it is used. `id` is unique in the scope; a family
// makes one definition per key.
template <class C>
struct ProviderDef {
    QString id;
    std::function<std::unique_ptr<C>(Ref&, const QString& id)> create;
    bool autoDispose = false;
};

template <class T>
using StateProvider = ProviderDef<Cell<T>>;

// A plain state cell with a default value.
template <class T>
StateProvider<T> stateProvider(QString id, T initial, bool autoDispose = false)
{
    return StateProvider<T>{
        std::move(id),
        [initial = std::move(initial)](Ref&, const QString& cellId) {
            return std::make_unique<Cell<T>>(cellId, initial);
        },
        autoDispose};
}

// A cell built by a notifier class C(id) with its own operations.
template <class C>
ProviderDef<C> notifierProvider(QString id, bool autoDispose = false)
{
    return ProviderDef<C>{
        std::move(id), [](Ref&, const QString& cellId) { return std::make_unique<C>(cellId); }, autoDispose};
}

// A family of cells keyed by a text value: family(key) gives that key's definition.
template <class C>
struct Family {
    QString name;
    std::function<std::unique_ptr<C>(Ref&, const QString& id, const QString& key)> create;
    bool autoDispose = false;

    ProviderDef<C> operator()(const QString& key) const
    {
        auto make = create;
        return ProviderDef<C>{name + QLatin1Char('(') + key + QLatin1Char(')'),
                              [make, key](Ref& ref, const QString& id) { return make(ref, id, key); },
                              autoDispose};
    }
};
