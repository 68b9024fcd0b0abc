#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Bytes of a stream meant to be UTF-8, made valid as they pass, chunk by chunk: a character split
// between two chunks is held until its end arrives, and each ill-formed part (its longest start
// that could still have become a character) becomes one U+FFFD. Valid input passes unchanged.
class Utf8Repair {
public:
    // Appends the repaired form of `chunk` to `out`.
    void feed(QByteArrayView chunk, QByteArray& out);
    // The stream has ended: a character still waiting for its end becomes U+FFFD.
    void finish(QByteArray& out);

private:
    char _held[4] = {};
    int _heldSize = 0;
};
