/*
 * Serialises a JSON tree by walking it recursively and appending to a single string. writeValue
 * reports failure through its result, and the first false stops the walk at every level above it.
 * compact then returns none, and requireText turns that none into an exception.
 */
#include "json_write.h"

#include "utils/json_append.h"
#include "utils/number_text.h"

#include <cmath>

namespace json_write {

namespace {

bool writeValue(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        return true;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return true;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return true;
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        // Checked before the append because appendPlainAscii would write the word NaN or Infinity,
        // which is not JSON.
        if (!std::isfinite(d)) {
            return false;
        }
        json_append::appendPlainAscii(out, d);
        return true;
    }
    case Json::value_t::string:
        json_append::appendString(out, value.get_ref<const std::string&>());
        return true;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            // On failure the buffer keeps an unfinished piece: a list of 1 and NaN stops at "[1,".
            // Callers must drop the buffer when they get false.
            if (!writeValue(out, item)) {
                return false;
            }
        }
        out += ']';
        return true;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            // Keys take the same path as string values, so quotes and malformed bytes in them are
            // escaped or replaced too.
            json_append::appendString(out, it.key());
            out += ':';
            if (!writeValue(out, it.value())) {
                return false;
            }
        }
        out += '}';
        return true;
    }
    // Neither kind has a JSON text form, so they fail just as a non-finite real does.
    case Json::value_t::binary:
    case Json::value_t::discarded:
        return false;
    }
    return false;
}

}  // namespace

std::optional<std::string> compact(const Json& value)
{
    std::string out;
    if (!writeValue(out, value)) {
        return std::nullopt;
    }
    return out;
}

QString requireText(const Json& value)
{
    auto text = compact(value);
    if (!text) {
        throw JsonWriteError(QStringLiteral("数据含无效数值（NaN 或无穷大），无法写出"));
    }
    return QString::fromStdString(*text);
}

}  // namespace json_write
