// Terminal input to PC key codes. A plain key is its code (0..255); an extended key, which the
// console delivers as 0 and then its scan code, is key_extended + the scan code.
#pragma once

namespace platform {

constexpr int key_extended = 256;
constexpr int key_none = -1; // input that gives no key (dropped)
// Input that is a key or a report but no key of the PC's: 0 and a scan code that nothing acts
// on, so that the code after the 0 is never mistaken for the next key.
constexpr int key_unknown = key_extended + 255;

// What the decoder keeps from one call to the next: a control string (a terminal's reply) too
// long to hold is dropped as it comes, up to its end.
struct KeyState {
    bool dropping = false;
};

// Decodes the key at the front of buf[0..len). Returns the bytes it took (at least 1) and sets
// *key, or returns 0 when buf holds only the start of a sequence and more may follow. When
// at_end is set (nothing more came within the escape delay) it never returns 0.
int decode_key(const unsigned char *buf, int len, bool at_end, int *key, KeyState &state);

// One UTF-8 character at the front of buf as its code page 437 code, or key_none where it has
// none or is broken. Returns the bytes taken, 0 when more may follow (as decode_key).
int decode_utf8(const unsigned char *buf, int len, bool at_end, int *key);

// The escape delay in milliseconds: ESCDELAY if it is a sensible number, else 50.
int escape_delay(const char *escdelay_env);

} // namespace platform
