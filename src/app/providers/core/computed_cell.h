/*
 * Derives one cell's value from others: the constructor runs the builder once and stores the
 * result directly, while later runs go through rebuild, which the Ref calls, and publish with set.
 * computedProvider packs the builder into a definition that a scope can create on demand.
 */
#pragma once

#include "provider_scope.h"

// A cell whose value is built from other cells; it is rebuilt (teardown work first)
// whenever a cell it watched changes.
template <class T>
class ComputedCell : public Cell<T> {
public:
    using Builder = std::function<T(Ref&)>;

    ComputedCell(QString id, ProviderScope& scope, Builder builder)
        : Cell<T>(std::move(id), T{}), _builder(std::move(builder)), _ref(scope, [this] { rebuild(); })
    {
        this->_value = _builder(_ref);
    }
    ~ComputedCell() override { _ref.reset(); }

    void rebuild()
    {
        if (_building) {
            return;
        }
        _building = true;
        // Dropping the old watches first leaves the builder to register just the cells it watches
        // this time.
        _ref.reset();
        T next = _builder(_ref);
        _building = false;
        this->set(std::move(next));
    }

private:
    Builder _builder;
    Ref _ref;
    bool _building = false;
};

template <class T>
ProviderDef<ComputedCell<T>> computedProvider(QString id, typename ComputedCell<T>::Builder builder,
                                              bool autoDispose = false)
{
    return ProviderDef<ComputedCell<T>>{
        std::move(id),
        [builder = std::move(builder)](Ref& ref, const QString& cellId) {
            return std::make_unique<ComputedCell<T>>(cellId, ref.scope(), builder);
        },
        autoDispose};
}
