#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Pieces of JSON text appended to a byte string, exactly as the JSON writer (json_write) writes
// them, for writers that lay out a known shape directly instead of building a JSON tree.
namespace json_append {

// Length of the UTF-8 sequence at s[i], or 0 when it is malformed (overlong forms, surrogates
// and code points above U+10FFFF included).
size_t utf8SequenceLength(std::string_view s, size_t i);

// A string in quotes: quote, backslash and control characters escaped, bytes that are not
// UTF-8 written as U+FFFD.
void appendString(std::string& out, std::string_view s);

// A real as number_text::plainAscii writes it, without a temporary string.
void appendPlainAscii(std::string& out, double value);

}  // namespace json_append
