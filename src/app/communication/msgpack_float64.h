#pragma once

#include <msgpack.hpp>

#include <bit>
#include <cstdint>

// A real always as MessagePack float 64 (0xcb and eight big-endian bytes). msgpack-cxx's
// pack_double writes a whole value such as 0.0 or 2.0 as an integer, which a reader that
// expects a real rejects.
inline void packFloat64(msgpack::sbuffer& buffer, double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    char bytes[9];
    bytes[0] = static_cast<char>(0xcb);
    for (int i = 0; i < 8; ++i) {
        bytes[1 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
    }
    buffer.write(bytes, sizeof bytes);
}
