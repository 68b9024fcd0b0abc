#pragma once

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string_view>

using Json = nlohmann::ordered_json;

// A record read from outside is missing a field or holds one of the wrong kind.
class JsonFormatError : public std::runtime_error {
public:
    explicit JsonFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Tolerant readers shared by every record: optional keys may be missing, numbers may come as
// numeric text (read without the locale), integers are taken from reals only when finite and
// in range. The require* forms fail with "缺少或非法字段: " followed by the key.
namespace json_read {

QString missingFieldMessage(std::string_view key);

std::optional<double> parseDouble(std::string_view text);
std::optional<qint64> parseInt(std::string_view text, int base = 10);

// A number, or a text holding one; null, absent and anything else give none.
std::optional<double> toDouble(const Json& value);
// An integer; a finite real truncated toward zero when in range; an integer text.
std::optional<qint64> toInt(const Json& value);
std::optional<bool> toBool(const Json& value);
std::optional<QString> toText(const Json& value);
// Any value turned into text: a string's content, other values in their JSON form; null gives none.
std::optional<QString> toAnyText(const Json& value);

const Json* find(const Json& object, std::string_view key);

std::optional<double> optDouble(const Json& object, std::string_view key);
std::optional<qint64> optInt(const Json& object, std::string_view key);
std::optional<bool> optBool(const Json& object, std::string_view key);
std::optional<QString> optText(const Json& object, std::string_view key);

double requireDouble(const Json& object, std::string_view key);
qint64 requireInt(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
QString requireText(const Json& object, std::string_view key);

// Parses text as JSON without throwing; none when it is not JSON.
std::optional<Json> parse(std::string_view text);
std::optional<Json> parse(const QString& text);

// True when arrays and objects in the JSON text nest at most maxDepth deep; a cheap scan made
// before parsing input whose writing back would recurse once per level.
bool nestingWithin(std::string_view text, int maxDepth);

// An ISO 8601 date or date-time text (basic or extended form, years of 4 to 6 digits with an
// optional sign, fraction after "." or ",", zone Z or ±hh[mm]); zoned times come back in UTC,
// others as local time. Anything else, or a text that does not parse, gives none.
std::optional<QDateTime> toDateTime(const Json& value);
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// True when every number inside is finite.
bool allFinite(const Json& value);

}  // namespace json_read
