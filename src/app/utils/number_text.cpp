/*
 * Formats doubles as text without using the locale. plainAscii lays out the shortest round-trip
 * digits and plain wraps the result as a QString. fixed instead rounds the exact decimal expansion
 * to a given number of places, and hands very large values to plain.
 */
#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace number_text {

namespace {
QString nonFinite(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
}
}  // namespace

// std::to_chars gives the shortest digits that read back to the same value; the layout is
// ours: plain decimals for decimal exponents -6..20, exponent form outside, whole values ".0".
std::string plainAscii(double value)
{
    if (!std::isfinite(value)) {
        return nonFinite(value).toStdString();
    }
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                   std::chars_format::scientific);
    const std::string scientific(buf.data(), end);  // "d[.ddd]e±xx"
    const auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    if (digits.size() > 1) {
        digits.erase(1, 1);  // the point after the first digit
    }
    // std::stoi reads the sign and drops the leading zero, so "+02" gives 2 and "-07" gives -7.
    const int exponent = std::stoi(scientific.substr(e + 1));
    const int count = int(digits.size());

    // signbit also catches negative zero, which a comparison with 0 would miss; it is written as
    // "-0.0".
    std::string out = std::signbit(value) ? "-" : "";
    if (exponent < -6 || exponent >= 21) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= count) {
        out += digits;
        out.append(size_t(exponent + 1 - count), '0');
        out += ".0";
    } else {
        out += digits.substr(0, size_t(exponent + 1));
        out += '.';
        out += digits.substr(size_t(exponent + 1));
    }
    return out;
}

QString plain(double value)
{
    return QString::fromLatin1(plainAscii(value));
}

// Rounds halves away from zero by working on the digits, so no floating-point step adds an error
// of its own: 0.125 to two places is 0.13. decimals must lie between 0 and 1073, because the digit
// after the last kept one is read from the expansion.
QString fixed(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    // Keeps the whole part to at most 21 digits, so that with the point and 1074 fraction digits
    // the text fits the buffer. Larger values ignore decimals.
    if (std::fabs(value) >= 1e21) {
        return plain(value);
    }
    // The exact decimal expansion of a double has at most 1074 fraction digits.
    std::vector<char> buf(1500);
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                   std::chars_format::fixed, 1074);
    std::string exact(buf.data(), end);
    const auto dot = exact.find('.');
    std::string digits = exact.substr(0, dot) + exact.substr(dot + 1, size_t(decimals));
    const char next = exact[dot + 1 + size_t(decimals)];
    if (next >= '5') {
        int i = int(digits.size()) - 1;
        // The carry runs left through nines. For 9.96 to one place the kept digits "99" become
        // "00", and a leading 1 makes "100".
        while (i >= 0 && digits[size_t(i)] == '9') {
            digits[size_t(i)] = '0';
            --i;
        }
        if (i < 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[size_t(i)];
        }
    }
    // The point is counted from the right, so a digit gained by the carry lands in the whole part:
    // "100" with one decimal becomes 10.0.
    std::string out = digits.substr(0, digits.size() - size_t(decimals));
    if (decimals > 0) {
        out += '.';
        out += digits.substr(digits.size() - size_t(decimals));
    }
    if (std::signbit(value)) {
        out.insert(out.begin(), '-');
    }
    return QString::fromStdString(out);
}

}  // namespace number_text
