// The MUS check on any file: it answers, and never reads outside the song; a song it accepts
// becomes a MIDI file without fault.
#include <cstddef>
#include <cstdint>

#include "midi.h"
#include "mus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    quavril::Bytes song(data, data + size);
    song.shrink_to_fit(); // so that AddressSanitizer sees a read past the end
    if (std::string why; quavril::mus_check(song, why)) (void)quavril::mus_to_midi(song);
    return 0;
}
