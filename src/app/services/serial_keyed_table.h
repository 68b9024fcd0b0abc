#pragma once

#include "services/settings_file.h"

#include <QMap>

#include <functional>
#include <optional>

// A settings file holding one JSON object keyed by arm serial. Serials are trimmed and blank
// ones left out, on reading and on writing; `decode` and `encode` say which entries are kept.
template <typename T>
class SerialKeyedTable {
public:
    using Decode = std::function<std::optional<T>(const Json&)>;
    using Encode = std::function<std::optional<Json>(const T&)>;

    SerialKeyedTable(const QString& dir, const QString& fileName, Decode decode, Encode encode)
        : _file(dir, fileName), _decode(std::move(decode)), _encode(std::move(encode))
    {
    }

    QString path() const { return _file.path(); }

    // Never fails: a missing, blank or broken file, or an entry that throws, gives the empty table.
    QMap<QString, T> load()
    {
        QMap<QString, T> table;
        try {
            const auto json = _file.readObject();
            if (!json) {
                return {};
            }
            for (auto it = json->begin(); it != json->end(); ++it) {
                const QString serial = QString::fromStdString(it.key()).trimmed();
                if (serial.isEmpty()) {
                    continue;
                }
                if (std::optional<T> entry = _decode(it.value())) {
                    table.insert(serial, std::move(*entry));
                }
            }
        } catch (...) {
            return {};
        }
        return table;
    }

    // Throws SettingsWriteException.
    void save(const QMap<QString, T>& table)
    {
        Json json = Json::object();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            const QString serial = it.key().trimmed();
            if (serial.isEmpty()) {
                continue;
            }
            if (std::optional<Json> entry = _encode(it.value())) {
                json[serial.toStdString()] = std::move(*entry);
            }
        }
        _file.writeObject(json);
    }

private:
    SettingsFile _file;
    Decode _decode;
    Encode _encode;
};
