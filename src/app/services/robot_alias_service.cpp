/*
 * Binds a serial-keyed JSON table to text aliases through one converter per direction, both of
 * which trim and give nothing for blank text.
 */
#include "robot_alias_service.h"

namespace {

std::optional<QString> nonBlank(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

}  // namespace

RobotAliasService::RobotAliasService(const QString& settingsDir)
    : _table(
          settingsDir, QStringLiteral("robot_aliases.json"),
          [](const Json& value) { return nonBlank(json_read::toAnyText(value).value_or(QString())); },
          [](const QString& alias) -> std::optional<Json> {
              // Example: "  Left arm " is stored as "Left arm", while "   " yields no value.
              const auto text = nonBlank(alias);
              return text ? std::optional<Json>(text->toStdString()) : std::nullopt;
          })
{
}
