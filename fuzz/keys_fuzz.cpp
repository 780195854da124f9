// The key decoder on any input: every call takes bytes, none leaks past the buffer, and an
// escape sequence never comes out as plain characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    int len = static_cast<int>(size > 4096 ? 4096 : size);
    int at = 0;
    platform::KeyState state;
    while (at < len) {
        // The first byte of each step says whether the escape delay has run out.
        bool at_end = (data[at] & 1) != 0;
        int key = -99;
        int used = platform::decode_key(data + at, len - at, at_end, &key, state);
        if (used == 0) {
            if (at_end) std::abort(); // after the delay a key must always come out
            used = platform::decode_key(data + at, len - at, true, &key, state);
            if (used == 0) std::abort();
        }
        if (used < 0 || used > len - at) std::abort();
        if (key != platform::key_none && (key < 0 || key > platform::key_extended + 255))
            std::abort();
        if (data[at] == 0x1b && used > 1 && key >= 32 && key < 127)
            std::abort(); // a stray character
        at += used;
    }
    return 0;
}
