#include "json_read.h"

#include "common/json_nesting.h"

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
    return QStringLiteral("缺少或非法字段: ") + QString::fromUtf8(key.data(), qsizetype(key.size()));
}

std::optional<double> parseDouble(std::string_view text)
{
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
    if (negative && magnitude > maxPositive + 1) {
        return std::nullopt;
    }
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
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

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
    if (!nestingWithin(text, kMaxNesting)) {
        qDebug().noquote() << QStringLiteral("【JSON】嵌套超过 %1 层，按格式错误丢弃: %2 字节").arg(kMaxNesting).arg(text.size());
        return std::nullopt;
    }
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

std::optional<Json> parse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

bool nestingWithin(std::string_view text, int maxDepth)
{
    return json_nesting::within(text, maxDepth);
}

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

}  // namespace json_read

#include <QRegularExpression>
#include <QTimeZone>

namespace json_read {

std::optional<QDateTime> parseIsoDateTime(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d{2})-?(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?(?:([zZ])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int isoYear = m.captured(1).toInt();
    // ISO counts a year 0; Qt's calendar goes from -1 to 1.
    const int year = isoYear <= 0 ? isoYear - 1 : isoYear;
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) {
        return std::nullopt;
    }
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const int ms = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(hour, minute, second, ms);
    if (!time.isValid()) {
        return std::nullopt;
    }
    if (!m.captured(8).isEmpty()) {
        return QDateTime(date, time, QTimeZone::utc());
    }
    if (!m.captured(9).isEmpty()) {
        const int offsetHours = m.captured(10).toInt();
        const int offsetMinutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        const qint64 offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
        return QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
    }
    return QDateTime(date, time, QTimeZone::systemTimeZone());
}

std::optional<QDateTime> toDateTime(const Json& value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return parseIsoDateTime(text);
}

}  // namespace json_read
