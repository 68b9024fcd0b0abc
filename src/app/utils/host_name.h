#pragma once

#include <QString>

// A DNS host name: labels of 1 to 63 letters, digits and hyphens, neither starting nor ending
// with a hyphen, joined by dots, at most 253 characters (an optional final dot allowed).
bool isHostName(const QString& text);

// An IP address as written: only the characters an address literal uses, and read as one.
// Qt's reader stops at a zero character, so "192.16\0junk" alone would pass as an address.
bool isAddressLiteral(const QString& text);
