#pragma once

#include "utils/json_read.h"

#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

// The reading rules of the workstation service's replies. Tolerant where the service may vary
// (absent keys, numeric text, extra keys), strict where a value is needed: a required number
// that is absent or unreadable fails with "缺少或非法字段: " + key, a value of a forbidden kind
// with "字段类型错误: " + key. Null counts as absent everywhere.
namespace workstation_read {

using DoubleList = QList<double>;
using MatrixRows = QList<QList<double>>;

QString typeErrorMessage(std::string_view key);
[[noreturn]] void throwTypeError(std::string_view key);

// The value's text form: a text's content, a real in its shortest form, anything else as
// compact JSON; absent or null gives `fallback`.
QString text(const Json& object, std::string_view key, const QString& fallback = {});
std::optional<QString> optionalText(const Json& object, std::string_view key);

// An integer unchanged; another number truncated toward zero when finite and within 64 bits;
// anything else by its text form as a whole decimal number, blanks allowed.
std::optional<qint64> integerOf(const Json& value);
std::optional<qint64> optionalInt(const Json& object, std::string_view key);
qint64 requireInt(const Json& object, std::string_view key);
// A finite number, or a text holding one ("NaN" and "inf" are not numbers).
std::optional<double> realOf(const Json& value);
double requireDouble(const Json& object, std::string_view key);

// True only for the JSON literal true.
bool trueOnly(const Json& object, std::string_view key);
// The value when it is a JSON boolean.
std::optional<bool> optionalBool(const Json& object, std::string_view key);

// The object under `key`; an empty object when absent (so the reader's required keys fail);
// a type error for any other kind.
const Json& objectOrEmpty(const Json& object, std::string_view key);
// The object under `key`, or none.
const Json* objectIfObject(const Json& object, std::string_view key);

// Every element must be a number (numeric text and null are type errors); not a list: empty.
DoubleList strictDoubleList(const Json& object, std::string_view key);
// Each element as a real, numeric text read, 0.0 when unreadable; not a list: empty.
DoubleList tolerantDoubleList(const Json& value);
DoubleList tolerantDoubleList(const Json& object, std::string_view key);
// Each element's text form, a null element as "null"; not a list: empty.
QList<QString> stringList(const Json& object, std::string_view key);
// Each entry's value by the required-integer rule, the entry's key named on failure.
QList<std::pair<QString, qint64>> intMap(const Json& object, std::string_view key);
// The elements that are objects; not a list: empty.
QList<Json> mapList(const Json& object, std::string_view key);

// Exactly four rows of exactly four numbers; any other shape is empty. An element that is not
// a number, in a row read before a row of the wrong shape, is a type error.
MatrixRows strictMatrix4(const Json& object, std::string_view key);

struct TolerantMatrix {
    MatrixRows rows;
    // Four rows of exactly four entries, each a number or a text that reads completely as one.
    bool exact = false;
};
// A list of four: each row read as a tolerant real list (not a list: an empty row; any length).
// Any other value is empty.
TolerantMatrix tolerantMatrix4(const Json& object, std::string_view key);

// Each object element of the list under `key` read by `read`, in order; other elements are
// skipped; not a list: empty. A failing element fails the whole reply.
template <class T, class Read>
QList<T> records(const Json& object, std::string_view key, Read read)
{
    QList<T> out;
    const Json* list = json_read::find(object, key);
    if (!list || !list->is_array()) {
        return out;
    }
    for (const Json& item : *list) {
        if (item.is_object()) {
            out.append(read(item));
        }
    }
    return out;
}

}  // namespace workstation_read
