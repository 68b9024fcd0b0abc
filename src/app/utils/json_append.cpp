/*
 * Appends JSON strings and reals straight to a caller's buffer, keeping what is already there.
 * appendString walks its input one UTF-8 sequence at a time, letting utf8SequenceLength decide
 * whether bytes are copied, escaped or replaced. appendPlainAscii takes the digits and exponent
 * from std::to_chars and places the decimal point itself. No state is kept between calls.
 */
#include "utils/json_append.h"

#include "utils/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace json_append {

size_t utf8SequenceLength(std::string_view s, size_t i)
{
    // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the
    // end of the text fails the tail checks without its own length test. The index i itself must
    // lie inside s, since a position past the end would count as a one-byte character.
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
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would encode a surrogate.
        const bool second = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : tail(i + 1);
        return second && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = byte(i + 1);
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        const bool second = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : tail(i + 1);
        return second && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

void appendString(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            // Only one byte is skipped, so a valid character right after the bad byte is still
            // read. The bytes E4 B8 41 give two replacement characters and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(s.data() + i, length);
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

void appendPlainAscii(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += number_text::plainAscii(value);
        return;
    }
    // to_chars gives "d[.ddd]e±xx"; the shortest round-trip digits and the exponent are laid out
    // exactly as plainAscii lays them out.
    char buf[40];
    const char* const end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
    char digits[24];
    int count = 0;
    const char* p = buf;
    digits[count++] = *p++;
    if (*p == '.') {
        for (++p; *p != 'e'; ++p) {
            digits[count++] = *p;
        }
    }
    // Steps over the 'e'; to_chars follows it with a sign in every case, so the next character can
    // be consumed as one.
    ++p;
    const bool negativeExponent = *p++ == '-';
    int exponent = 0;
    for (; p < end; ++p) {
        exponent = exponent * 10 + (*p - '0');
    }
    if (negativeExponent) {
        exponent = -exponent;
    }
    if (std::signbit(value)) {
        out += '-';
    }
    if (exponent < -6 || exponent >= 21) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, size_t(count - 1));
        }
        out += exponent < 0 ? "e-" : "e+";
        char e[8];
        out.append(e, std::to_chars(e, e + sizeof e, std::abs(exponent)).ptr);
    } else if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out.append(digits, size_t(count));
    } else if (exponent + 1 >= count) {
        out.append(digits, size_t(count));
        out.append(size_t(exponent + 1 - count), '0');
        out += ".0";
    } else {
        out.append(digits, size_t(exponent + 1));
        out += '.';
        out.append(digits + exponent + 1, size_t(count - exponent - 1));
    }
}

}  // namespace json_append
