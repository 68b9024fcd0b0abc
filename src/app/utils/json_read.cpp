/*
 * Turns JSON text and values into typed results in layers. parse checks the nesting and then
 * builds the tree, find fetches a key from an object, and the to* functions convert a single
 * value. The opt* functions join find with a conversion, and the require* ones turn an empty
 * result into a JsonFormatError. No state is kept between calls.
 */
#include "json_read.h"

#include "common/json_nesting.h"
#include "utils/iso_date_time.h"
#include "utils/json_write.h"
#include "utils/number_text.h"

#include <QDebug>

#include <charconv>
#include <cmath>
#include <limits>

namespace json_read {

namespace {
// Deepest nesting of arrays and objects accepted from outside; no message or file comes close.
// Deeper values could not be copied or written back without recursing once per level.
constexpr int kMaxNesting = 64;

std::string_view trim(std::string_view s)
{
    // The cast matters because std::isspace is undefined for negative values, which the bytes of
    // non-ASCII text can be where char is signed.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<qint64> realToInt(double v)
{
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    const double t = std::trunc(v);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(t);
}
}  // namespace

QString missingFieldMessage(std::string_view key)
{
    // The length is passed explicitly because a string_view need not end in a zero byte.
    return QStringLiteral("缺少或非法字段: ") + QString::fromUtf8(key.data(), qsizetype(key.size()));
}

std::optional<double> parseDouble(std::string_view text)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    // The end pointer must then reach the end of the text, so " +1.5 " gives 1.5 while "1.5mm"
    // gives none.
    text = trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Text such as "nan" or "inf" is not a number a record can carry.
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// The sign is taken off by hand and the rest read as unsigned, which leaves room for the magnitude
// of the lowest qint64. A second sign, an empty rest or trailing characters give none, and so does
// a "0x" prefix even with base 16, because from_chars stops at the x.
std::optional<qint64> parseInt(std::string_view text, int base)
{
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    quint64 magnitude = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (!negative && magnitude > maxPositive) {
        return std::nullopt;
    }
    // The negative range reaches one further than the positive: -9223372036854775808 has magnitude
    // maxPositive + 1 and is accepted.
    if (negative && magnitude > maxPositive + 1) {
        return std::nullopt;
    }
    // Subtracting in unsigned arithmetic avoids the signed overflow that negating the lowest value
    // would cause.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

std::optional<double> toDouble(const Json& value)
{
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return parseDouble(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<qint64> toInt(const Json& value)
{
    // Must come before the is_number_integer test, which is also true for unsigned values;
    // otherwise a number above the qint64 maximum would be converted without the range check.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        return realToInt(value.get<double>());
    }
    // Text must hold a whole integer: "12.7" gives none, although the real 12.7 gives 12.
    if (value.is_string()) {
        return parseInt(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<bool> toBool(const Json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    // As a number anything but zero is true, so 2 and 0.5 are true. As text only "true", "false",
    // "1" and "0" count, whatever their case and surrounding blanks, so "2" gives none.
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (value.is_string()) {
        const QString t = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1")) {
            return true;
        }
        if (t == QLatin1String("false") || t == QLatin1String("0")) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<QString> toText(const Json& value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return std::nullopt;
}

std::optional<QString> toAnyText(const Json& value)
{
    if (value.is_null() || value.is_discarded()) {
        return std::nullopt;
    }
    // Strings are handled before the compact form, which would add quotes and escapes.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // A lone real never reaches the compact writer, so NaN becomes the text "NaN" here instead of
    // none.
    if (value.is_number_float()) {
        return number_text::plain(value.get<double>());
    }
    const auto text = json_write::compact(value);
    return text ? std::optional(QString::fromStdString(*text)) : std::nullopt;
}

// A key holding null is treated like a missing one, and so is any key looked up in something that
// is not an object. The pointer refers into the object and must not be used after that object is
// changed or destroyed.
const Json* find(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// None covers both a missing key and a value that cannot be converted; a caller that must tell
// them apart has to use find.
std::optional<double> optDouble(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    return v ? toDouble(*v) : std::nullopt;
}

std::optional<qint64> optInt(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    return v ? toInt(*v) : std::nullopt;
}

std::optional<bool> optBool(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    return v ? toBool(*v) : std::nullopt;
}

std::optional<QString> optText(const Json& object, std::string_view key)
{
    const Json* v = find(object, key);
    return v ? toText(*v) : std::nullopt;
}

double requireDouble(const Json& object, std::string_view key)
{
    if (auto v = optDouble(object, key)) {
        return *v;
    }
    throw JsonFormatError(missingFieldMessage(key));
}

qint64 requireInt(const Json& object, std::string_view key)
{
    if (auto v = optInt(object, key)) {
        return *v;
    }
    throw JsonFormatError(missingFieldMessage(key));
}

bool requireBool(const Json& object, std::string_view key)
{
    if (auto v = optBool(object, key)) {
        return *v;
    }
    throw JsonFormatError(missingFieldMessage(key));
}

QString requireText(const Json& object, std::string_view key)
{
    if (auto v = optText(object, key)) {
        return *v;
    }
    throw JsonFormatError(missingFieldMessage(key));
}

// The one way outside JSON enters the application: too deep nesting counts as malformed.
std::optional<Json> parse(std::string_view text)
{
    // The raw text is scanned first, so deeply nested input is turned away before a tree is built
    // from it.
    if (!nestingWithin(text, kMaxNesting)) {
        qDebug().noquote() << QStringLiteral("【JSON】嵌套超过 %1 层，按格式错误丢弃: %2 字节").arg(kMaxNesting).arg(text.size());
        return std::nullopt;
    }
    // With exceptions switched off, malformed text comes back as a discarded value, which must not
    // leave this function as if it were data.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

std::optional<Json> parse(const QString& text)
{
    // The bytes need a named local because the string_view only points at them; the parsed tree
    // holds its own copies of the strings.
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

bool nestingWithin(std::string_view text, int maxDepth)
{
    return json_nesting::within(text, maxDepth);
}

// Recurses once per nesting level. Values from parse are bounded by kMaxNesting, but a tree built
// in code has no such bound. Empty lists and objects count as finite, as do values that are not
// numbers.
bool allFinite(const Json& value)
{
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (!allFinite(item)) {
                return false;
            }
        }
    }
    return true;
}

std::optional<QDateTime> toDateTime(const Json& value)
{
    // A number is not taken as a timestamp; only text is tried.
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::optional<IsoDateTime> time = IsoDateTime::parse(value.get_ref<const std::string&>());
    return time ? std::optional<QDateTime>(time->toQDateTime()) : std::nullopt;
}

}  // namespace json_read
