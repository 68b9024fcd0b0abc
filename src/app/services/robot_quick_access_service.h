#pragma once

#include "services/settings_file.h"

#include <QStringList>

#include <optional>

// The serial of the last successful connect and the favourite serials (insertion-ordered,
// no duplicates).
struct RobotQuickAccessState {
    std::optional<QString> lastConnectedSerial;
    QStringList favoriteSerials;

    bool operator==(const RobotQuickAccessState&) const = default;

    static RobotQuickAccessState fromJson(const Json& json);
    // {"lastConnectedSerial": text or null, "favoriteSerials": sorted by code units}
    Json toJson() const;
};

// Reads and writes "robot_quick_access.json".
class RobotQuickAccessService {
public:
    explicit RobotQuickAccessService(const QString& settingsDir);

    // Never fails: a missing, blank or broken file gives the empty state.
    RobotQuickAccessState loadState();
    // Throws SettingsWriteException.
    void saveState(const RobotQuickAccessState& state);

    QString filePath() const { return _file.path(); }

private:
    SettingsFile _file;
};
