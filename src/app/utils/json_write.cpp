#include "json_write.h"

#include "utils/number_text.h"

#include <cmath>

namespace json_write {

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is malformed (overlong forms, surrogates
// and code points above U+10FFFF included).
size_t utf8SequenceLength(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const auto tail = [&](size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
    const unsigned c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        return tail(i + 1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned c1 = byte(i + 1);
        const bool second = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : tail(i + 1);
        return second && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = byte(i + 1);
        const bool second = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : tail(i + 1);
        return second && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

void writeString(std::string& out, const std::string& s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(s, i, length);
            i += length;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i++]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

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
        if (!std::isfinite(d)) {
            return false;
        }
        out += number_text::plainAscii(d);
        return true;
    }
    case Json::value_t::string:
        writeString(out, value.get_ref<const std::string&>());
        return true;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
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
            writeString(out, it.key());
            out += ':';
            if (!writeValue(out, it.value())) {
                return false;
            }
        }
        out += '}';
        return true;
    }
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
