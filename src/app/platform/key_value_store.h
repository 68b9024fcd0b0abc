#pragma once

#include <QString>

#include <optional>

// A string key-value store (secure storage, preferences). Nothing in App reads one yet.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<QString> read(const QString& key) const = 0;
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};
