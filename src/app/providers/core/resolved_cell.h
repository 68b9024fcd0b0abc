#pragma once

#include "provider_scope.h"

#include <QPointer>

// A cell looked up once and then used directly, for code that reads and writes cells at a
// stream's rate: no id text built or hashed per use. Looked up again if the scope dropped it.
template <class C>
class ResolvedCell {
public:
    explicit ResolvedCell(ProviderDef<C> def) : _def(std::move(def)) {}

    C& in(ProviderScope& scope)
    {
        if (!_cell) {
            _cell = &scope.get(_def);
        }
        return *_cell;
    }

private:
    ProviderDef<C> _def;
    QPointer<C> _cell;
};
