#include "utf8_repair.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The sequence starting at `p` (with `available` bytes): the length its lead byte asks for, and
// in `conforming` how many of its bytes are as they must be (all of them for a whole character).
int inspect(const uchar* p, qsizetype available, int& conforming)
{
    const uchar lead = p[0];
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;  // the range of the second byte; later ones are always 80..BF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        conforming = 0;
        return 1;
    }
    conforming = 1;
    for (int k = 1; k < length && k < available; ++k) {
        const uchar byte = p[k];
        if (k == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) {
            break;
        }
        conforming = k + 1;
    }
    return length;
}

// Repairs p[0, size) into `o`, which has room for three bytes per input byte (every byte ill-formed);
// returns the end of what it wrote. An unfinished character at the end is returned through `held`.
char* repair(const uchar* p, qsizetype size, char* o, char* held, int& heldSize)
{
    qsizetype i = 0;
    qsizetype run = 0;  // start of the valid bytes not yet copied
    while (i < size) {
        if (p[i] < 0x80) {
            // Plain ASCII, the usual content of a log, eight bytes at a time.
            while (i + 8 <= size) {
                quint64 word;
                std::memcpy(&word, p + i, 8);
                if (word & 0x8080808080808080ULL) {
                    break;
                }
                i += 8;
            }
            while (i < size && p[i] < 0x80) {
                ++i;
            }
            continue;
        }
        int conforming = 0;
        const int length = inspect(p + i, size - i, conforming);
        if (conforming == length) {
            i += length;
            continue;
        }
        std::memcpy(o, p + run, size_t(i - run));
        o += i - run;
        if (conforming == size - i) {
            heldSize = int(size - i);
            std::memcpy(held, p + i, size_t(heldSize));
            return o;
        }
        std::memcpy(o, kReplacement, 3);
        o += 3;
        i += std::max(conforming, 1);
        run = i;
    }
    std::memcpy(o, p + run, size_t(size - run));
    return o + (size - run);
}
}  // namespace

void Utf8Repair::feed(QByteArrayView chunk, QByteArray& out)
{
    const auto* p = reinterpret_cast<const uchar*>(chunk.data());
    qsizetype size = chunk.size();
    if (size == 0) {
        return;
    }
    // Room for the worst case, written through a pointer: appending piece by piece cost more than
    // the repair itself on output that is mostly not UTF-8. The capacity is kept between calls.
    const qsizetype start = out.size();
    out.resize(start + 3 * (size + 4));
    char* const begin = out.data() + start;
    char* o = begin;
    if (_heldSize > 0) {
        // Finish the held character with the first bytes of this chunk.
        uchar joined[8];
        std::memcpy(joined, _held, size_t(_heldSize));
        const int taken = int(std::min<qsizetype>(size, 4 - _heldSize));
        std::memcpy(joined + _heldSize, p, size_t(taken));
        const int available = _heldSize + taken;
        int conforming = 0;
        const int length = inspect(joined, available, conforming);
        if (conforming == length) {
            std::memcpy(o, joined, size_t(length));
            o += length;
            p += length - _heldSize;
            size -= length - _heldSize;
        } else if (conforming == available) {
            // Still not whole: every byte of this chunk belongs to it.
            std::memcpy(_held, joined, size_t(available));
            _heldSize = available;
            out.resize(start);
            return;
        } else {
            std::memcpy(o, kReplacement, 3);
            o += 3;
            p += conforming - _heldSize;
            size -= conforming - _heldSize;
        }
        _heldSize = 0;
    }
    o = repair(p, size, o, _held, _heldSize);
    out.resize(start + (o - begin));
}

void Utf8Repair::finish(QByteArray& out)
{
    if (_heldSize > 0) {
        out.append(kReplacement, 3);
        _heldSize = 0;
    }
}
