// Terminal input to PC key codes. A plain key is its code (0..255); an extended key, which the
// console delivers as 0 and then its scan code, is key_extended + the scan code.
#pragma once

namespace platform {

constexpr int key_extended = 256;
constexpr int key_none = -1;                  // input that gives no key (dropped)
constexpr int key_unknown = key_extended + 0; // an escape sequence with no PC key

// Decodes the key at the front of buf[0..len). Returns the bytes it took (at least 1) and sets
// *key, or returns 0 when buf holds only the start of a sequence and more may follow. When
// at_end is set (nothing more came within the escape delay) it never returns 0.
int decode_key(const unsigned char *buf, int len, bool at_end, int *key);

// The escape delay in milliseconds: ESCDELAY if it is a sensible number, else 50.
int escape_delay(const char *escdelay_env);

} // namespace platform
