#pragma once

#include <QString>

// A DNS host name: labels of 1 to 63 letters, digits and hyphens, neither starting nor ending
// with a hyphen, joined by dots, at most 253 characters (an optional final dot allowed).
bool isHostName(const QString& text);
