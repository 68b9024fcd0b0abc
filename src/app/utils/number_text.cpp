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

// "1.5e-07" -> "1.5e-7"
std::string trimExponent(std::string s)
{
    const auto e = s.find('e');
    if (e == std::string::npos) {
        return s;
    }
    size_t digits = e + 2;  // after the sign
    while (digits + 1 < s.size() && s[digits] == '0') {
        s.erase(digits, 1);
    }
    return s;
}
}  // namespace

QString plain(double value)
{
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    std::array<char, 64> buf{};
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude >= 1e21 || (magnitude != 0 && magnitude < 1e-6);
    const auto fmt = exponent ? std::chars_format::scientific : std::chars_format::fixed;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, fmt);
    std::string s(buf.data(), end);
    if (exponent) {
        return QString::fromStdString(trimExponent(s));
    }
    if (s.find('.') == std::string::npos) {
        s += ".0";
    }
    return QString::fromStdString(s);
}

QString fixed(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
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
