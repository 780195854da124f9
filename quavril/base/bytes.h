// Numbers in byte buffers: little-endian, as WAD and MUS files store them, and big-endian, as
// MIDI files do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quavril {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t get16(const Bytes &b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::int32_t get32(const Bytes &b, std::size_t at) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
        static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline void put16(Bytes &b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A variable-length number, 7 bits a byte from the highest, bit 7 set on all but the last: the
// form of MUS delays and MIDI delta times.
inline void put_varlen(Bytes &b, std::uint64_t v) {
    std::uint8_t groups[10];
    int n = 0;
    groups[n++] = v & 0x7F;
    while (v >>= 7)
        groups[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n > 0)
        b.push_back(groups[--n]);
}

inline void put32(Bytes &b, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// n bytes from at, the highest first.
inline std::uint32_t get_be(const Bytes &b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

inline void put_be(Bytes &b, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace quavril
