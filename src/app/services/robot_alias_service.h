#pragma once

#include "services/serial_keyed_table.h"

#include <QMap>

// Reads and writes "robot_aliases.json": serial -> local alias.
class RobotAliasService {
public:
    explicit RobotAliasService(const QString& settingsDir);

    // Never fails; entries with a blank serial or alias are dropped, values taken as text.
    QMap<QString, QString> loadAliases() { return _table.load(); }
    // Trimmed keys and values, blank ones left out. Throws SettingsWriteException.
    void saveAliases(const QMap<QString, QString>& aliases) { _table.save(aliases); }

private:
    SerialKeyedTable<QString> _table;
};
