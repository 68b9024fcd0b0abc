#include "robot_alias_service.h"

RobotAliasService::RobotAliasService(const QString& settingsDir) : _file(settingsDir, QStringLiteral("robot_aliases.json")) {}

QMap<QString, QString> RobotAliasService::loadAliases()
{
    QMap<QString, QString> aliases;
    try {
        auto json = _file.readObject();
        if (!json) {
            return {};
        }
        for (auto it = json->begin(); it != json->end(); ++it) {
            const QString serial = QString::fromStdString(it.key()).trimmed();
            const QString alias = json_read::toAnyText(it.value()).value_or(QString()).trimmed();
            if (!serial.isEmpty() && !alias.isEmpty()) {
                aliases.insert(serial, alias);
            }
        }
    } catch (...) {
        return {};
    }
    return aliases;
}

void RobotAliasService::saveAliases(const QMap<QString, QString>& aliases)
{
    Json json = Json::object();
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
        const QString serial = it.key().trimmed();
        const QString alias = it.value().trimmed();
        if (!serial.isEmpty() && !alias.isEmpty()) {
            json[serial.toStdString()] = alias.toStdString();
        }
    }
    _file.writeObject(json);
}
