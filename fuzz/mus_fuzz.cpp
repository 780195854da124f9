// The MUS check on any file: it answers, and never reads outside the song.
#include <cstddef>
#include <cstdint>

#include "mus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    quavril::Bytes song(data, data + size);
    song.shrink_to_fit(); // so that AddressSanitizer sees a read past the end
    (void)quavril::mus_problem(song);
    return 0;
}
