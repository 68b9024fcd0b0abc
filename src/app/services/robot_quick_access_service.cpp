/*
 * Turns the remembered arm serials into JSON and back, and keeps them in one settings file.
 * Loading passes the file's object through a tolerant parse that drops what it cannot use. Saving
 * sorts the favourites, so their insertion order lasts only until the next save and load.
 */
#include "robot_quick_access_service.h"

#include <algorithm>

RobotQuickAccessState RobotQuickAccessState::fromJson(const Json& json)
{
    RobotQuickAccessState state;
    if (!json.is_object()) {
        return state;
    }
    if (auto it = json.find("lastConnectedSerial"); it != json.end()) {
        // Blank text leaves the serial unset rather than set to an empty string.
        if (auto text = json_read::toAnyText(*it); text && !text->trimmed().isEmpty()) {
            state.lastConnectedSerial = text->trimmed();
        }
    }
    if (auto it = json.find("favoriteSerials"); it != json.end() && it->is_array()) {
        for (const Json& item : *it) {
            // Trimming comes before the duplicate test, so "A1" and " A1 " leave a single "A1"; an
            // item that gives no text becomes blank and is dropped.
            const QString serial = json_read::toAnyText(item).value_or(QString()).trimmed();
            if (!serial.isEmpty() && !state.favoriteSerials.contains(serial)) {
                state.favoriteSerials.append(serial);
            }
        }
    }
    return state;
}

Json RobotQuickAccessState::toJson() const
{
    Json json = Json::object();
    json["lastConnectedSerial"] = lastConnectedSerial ? Json(lastConnectedSerial->toStdString()) : Json(nullptr);
    // Sorts a copy, so the state being saved keeps its own order.
    QStringList sorted = favoriteSerials;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a < b; });
    Json favorites = Json::array();
    for (const QString& serial : sorted) {
        favorites.push_back(serial.toStdString());
    }
    json["favoriteSerials"] = favorites;
    return json;
}

RobotQuickAccessService::RobotQuickAccessService(const QString& settingsDir)
    : _file(settingsDir, QStringLiteral("robot_quick_access.json"))
{
}

RobotQuickAccessState RobotQuickAccessService::loadState()
{
    try {
        if (auto json = _file.readObject()) {
            return RobotQuickAccessState::fromJson(*json);
        }
    } catch (...) {
    }
    return {};
}

void RobotQuickAccessService::saveState(const RobotQuickAccessState& state)
{
    _file.writeObject(state.toJson());
}
