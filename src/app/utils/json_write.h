#pragma once

#include "utils/json_read.h"
#include "utils/user_facing_error.h"

#include <QString>

#include <optional>
#include <string>

// A value holds a number that JSON cannot carry (NaN or an infinity); nothing was written.
class JsonWriteError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The one JSON writer for commands, control-link requests, program files and settings files:
// compact text without spaces, keys in insertion order, integers as integers and reals in the
// form of number_text::plain (0.0, 200.0, 0.00001, 1e-7, 1e+21). Strings are written as UTF-8;
// quote, backslash and control characters are escaped, and bytes that are not UTF-8 become
// U+FFFD.
namespace json_write {

// None when a number inside is NaN or infinite.
std::optional<std::string> compact(const Json& value);

// The same text; throws JsonWriteError instead of giving none.
QString requireText(const Json& value);

}  // namespace json_write
