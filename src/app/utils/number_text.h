#pragma once

#include <QString>

#include <string>

// Number texts shown to the operator and used in generated names, independent of the locale.
namespace number_text {

// Shortest text that reads back to the same value; a whole value keeps ".0" (200.0),
// very large or very small magnitudes use an exponent (1e+21, 1.5e-7).
QString plain(double value);

// The same text as ASCII, for writers that build byte strings (the JSON writer).
std::string plainAscii(double value);

// Fixed number of decimals, rounded half away from zero on the exact binary value
// (0.25 gives 0.3, 0.15 gives 0.1 because 0.15 is stored slightly below).
QString fixed(double value, int decimals);

}  // namespace number_text
