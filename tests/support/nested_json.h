#pragma once

#include <QByteArray>

// A JSON array nested `levels` deep, "[[...]]": well-formed, small, and deep enough to exhaust
// the stack of any code that copies or writes it back level by level.
inline QByteArray nestedJsonArray(int levels = 100000)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}
