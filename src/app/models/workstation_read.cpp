/*
 * Supplies the field readers that the reply structs are built from. Optional readers answer with
 * none or an empty value, requiring readers turn none into JsonFormatError, and strict list
 * readers throw on an item that is not a number where tolerant ones put 0.0. Numbers pass through
 * integerOf or realOf, which also accept numbers written as text; the strict readers take JSON
 * numbers only.
 */
#include "workstation_read.h"

#include <cmath>
#include <limits>

namespace workstation_read {

namespace {

const Json& emptyObject()
{
    // Static, because objectOrEmpty hands out a reference to it that must outlive the call.
    static const Json empty = Json::object();
    return empty;
}

// The text form a rule reads numbers from; none for null.
std::optional<QString> textForm(const Json& value)
{
    return json_read::toAnyText(value);
}

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The range test must come
// before the cast, since casting a double that does not fit is undefined behaviour.
std::optional<qint64> wholeReal(double v)
{
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    const double t = std::trunc(v);
    // 2^63 is exact as a double; it and everything above it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(t);
}

}  // namespace

QString typeErrorMessage(std::string_view key)
{
    // The length is passed on because a string_view need not end in a zero byte.
    return QStringLiteral("字段类型错误: ") + QString::fromUtf8(key.data(), qsizetype(key.size()));
}

void throwTypeError(std::string_view key)
{
    throw JsonFormatError(typeErrorMessage(key));
}

QString text(const Json& object, std::string_view key, const QString& fallback)
{
    return optionalText(object, key).value_or(fallback);
}

std::optional<QString> optionalText(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    return v ? textForm(*v) : std::nullopt;
}

std::optional<qint64> integerOf(const Json& value)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    // Must stay ahead of is_number_integer, which nlohmann also answers with true for unsigned
    // values. There 18446744073709551615 would be converted to a signed value and come out as -1;
    // here it gives none.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::nullopt : std::optional<qint64>(qint64(u));
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        return wholeReal(value.get<double>());
    }
    // Strings, booleans, arrays and objects arrive here and are parsed from their text form.
    const std::optional<QString> form = textForm(value);
    if (!form) {
        return std::nullopt;
    }
    const QByteArray utf8 = form->toUtf8();
    return json_read::parseInt(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::optional<qint64> optionalInt(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    return v ? integerOf(*v) : std::nullopt;
}

// An absent field and an unreadable one give the same missing-field error: 1e300 is present, but
// does not fit in 64 bits and is reported as missing.
qint64 requireInt(const Json& object, std::string_view key)
{
    if (const auto v = optionalInt(object, key)) {
        return *v;
    }
    throw JsonFormatError(json_read::missingFieldMessage(key));
}

std::optional<double> realOf(const Json& value)
{
    // Integers become doubles as well, so magnitudes above 2^53 may be rounded.
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    const std::optional<QString> form = textForm(value);
    if (!form) {
        return std::nullopt;
    }
    const QByteArray utf8 = form->toUtf8();
    return json_read::parseDouble(std::string_view(utf8.constData(), size_t(utf8.size())));
}

double requireDouble(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    if (const auto real = v ? realOf(*v) : std::nullopt) {
        return *real;
    }
    throw JsonFormatError(json_read::missingFieldMessage(key));
}

bool trueOnly(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Keeps a sent false apart from no answer, which trueOnly merges; a value of another kind gives
// none.
std::optional<bool> optionalBool(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

// The result refers into the given object or to the shared empty one, so the caller must keep that
// object alive and unchanged while using it.
const Json& objectOrEmpty(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    if (!v) {
        return emptyObject();
    }
    if (!v->is_object()) {
        throwTypeError(key);
    }
    return *v;
}

// The lenient counterpart of objectOrEmpty: a value of the wrong kind gives null instead of an
// exception. The pointer refers into the given object.
const Json* objectIfObject(const Json& object, std::string_view key)
{
    const Json* v = json_read::find(object, key);
    return v && v->is_object() ? v : nullptr;
}

DoubleList strictDoubleList(const Json& object, std::string_view key)
{
    DoubleList out;
    const Json* list = json_read::find(object, key);
    if (!list || !list->is_array()) {
        return out;
    }
    out.reserve(qsizetype(list->size()));
    for (const Json& item : *list) {
        // One wrong item rejects the whole list: [1,"2"] throws even though the text holds a
        // number. An absent or non-array value merely gives an empty list.
        if (!item.is_number()) {
            throwTypeError(key);
        }
        out.append(item.get<double>());
    }
    return out;
}

DoubleList tolerantDoubleList(const Json& value)
{
    DoubleList out;
    if (!value.is_array()) {
        return out;
    }
    out.reserve(qsizetype(value.size()));
    for (const Json& item : value) {
        // An unreadable item becomes 0.0 instead of being skipped, so positions hold: [1,null,3]
        // gives {1,0,3}. The caller cannot tell such a zero from one that was sent.
        out.append(realOf(item).value_or(0.0));
    }
    return out;
}

DoubleList tolerantDoubleList(const Json& object, std::string_view key)
{
    const Json* list = json_read::find(object, key);
    return list ? tolerantDoubleList(*list) : DoubleList{};
}

QList<QString> stringList(const Json& object, std::string_view key)
{
    QList<QString> out;
    const Json* list = json_read::find(object, key);
    if (!list || !list->is_array()) {
        return out;
    }
    for (const Json& item : *list) {
        // A null item turns into the word "null" and is not skipped, so the result has as many
        // items as the array.
        out.append(item.is_null() ? QStringLiteral("null") : textForm(item).value_or(QString()));
    }
    return out;
}

QList<std::pair<QString, qint64>> intMap(const Json& object, std::string_view key)
{
    QList<std::pair<QString, qint64>> out;
    const Json* map = json_read::find(object, key);
    if (!map || !map->is_object()) {
        return out;
    }
    for (auto it = map->begin(); it != map->end(); ++it) {
        // Each value follows integerOf, so 2.7 counts as 2. One null or unreadable value fails the
        // whole map, and the error names that entry's key, not the map's.
        const std::optional<qint64> v = integerOf(it.value());
        if (!v) {
            throw JsonFormatError(json_read::missingFieldMessage(it.key()));
        }
        out.append({QString::fromStdString(it.key()), *v});
    }
    return out;
}

QList<Json> mapList(const Json& object, std::string_view key)
{
    QList<Json> out;
    const Json* list = json_read::find(object, key);
    if (!list || !list->is_array()) {
        return out;
    }
    for (const Json& item : *list) {
        if (item.is_object()) {
            out.append(item);
        }
    }
    return out;
}

// A wrong shape gives an empty result, also when earlier rows were fine, while a non-number
// throws. Rows are checked in order, so a text in the first row throws before a short second row
// is noticed.
MatrixRows strictMatrix4(const Json& object, std::string_view key)
{
    const Json* list = json_read::find(object, key);
    if (!list || !list->is_array() || list->size() != 4) {
        return {};
    }
    MatrixRows rows;
    for (const Json& row : *list) {
        if (!row.is_array() || row.size() != 4) {
            return {};
        }
        QList<double> values;
        for (const Json& item : row) {
            if (!item.is_number()) {
                throwTypeError(key);
            }
            values.append(item.get<double>());
        }
        rows.append(values);
    }
    return rows;
}

TolerantMatrix tolerantMatrix4(const Json& object, std::string_view key)
{
    TolerantMatrix out;
    const Json* list = json_read::find(object, key);
    if (!list || !list->is_array() || list->size() != 4) {
        return out;
    }
    bool exact = true;
    for (const Json& row : *list) {
        // Once false, exact stays false, but the loop goes on so that rows gets an entry for each
        // of the four rows; one that is not an array becomes an empty list.
        exact = exact && row.is_array() && row.size() == 4;
        if (row.is_array()) {
            for (const Json& item : row) {
                // Only numbers and numeric texts count as exact. A null in a 4 by 4 matrix is
                // still stored as 0.0 below, and the cleared flag is what tells the caller about
                // it.
                exact = exact && (item.is_number() || item.is_string()) && realOf(item).has_value();
            }
        }
        out.rows.append(tolerantDoubleList(row));
    }
    out.exact = exact;
    return out;
}

}  // namespace workstation_read
