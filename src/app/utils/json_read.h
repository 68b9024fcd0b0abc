#pragma once

#include "utils/user_facing_error.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

using Json = nlohmann::ordered_json;

// A record read from outside is missing a field or holds one of the wrong kind.
class JsonFormatError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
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
// Any value turned into text: a string's content, a real as number_text::plain writes it, other
// values in their compact JSON form; null, and a list or object holding NaN or an infinity, give none.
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

// A date-time text read by IsoDateTime::parse, to the millisecond: zoned times come back in
// UTC, others as local time. Anything else, or a text that does not parse, gives none.
std::optional<QDateTime> toDateTime(const Json& value);

// True when every number inside is finite.
bool allFinite(const Json& value);

}  // namespace json_read
