#pragma once

#include "platform/key_value_store.h"

#include <QHash>

// Kept for the process's lifetime only: nothing in the station stores through it yet.
class InMemoryKeyValueStore : public KeyValueStore {
public:
    std::optional<QString> read(const QString& key) const override
    {
        const auto it = _values.constFind(key);
        return it == _values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void write(const QString& key, const QString& value) override { _values.insert(key, value); }
    void remove(const QString& key) override { _values.remove(key); }

private:
    QHash<QString, QString> _values;
};
