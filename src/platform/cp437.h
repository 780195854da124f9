// Code page 437: the glyph of every byte the screen can hold.
#pragma once

#include <cstdint>

namespace platform {

// The Unicode character that code page 437 shows for a byte.
std::uint32_t cp437_to_unicode(std::uint8_t byte);

// The ASCII stand-in for a byte on a terminal that cannot show Unicode.
char cp437_to_ascii(std::uint8_t byte);

// The code page 437 byte in 128..255 that shows this character, or -1. Control glyphs
// (1..31, 127) are left out on purpose: a typed character must never turn into Enter or ESC.
int unicode_to_cp437(std::uint32_t ch);

// Appends the UTF-8 form of ch to out (room for 4 bytes needed); returns the bytes written.
int put_utf8(std::uint32_t ch, char *out);

} // namespace platform
