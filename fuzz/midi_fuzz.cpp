// The MIDI import on any file: it answers without fault, and a song it makes passes the MUS
// check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "midi.h"
#include "mus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    quavril::Bytes midi(data, data + size);
    midi.shrink_to_fit(); // so that AddressSanitizer sees a read past the end
    quavril::Bytes song;
    std::string problem;
    std::vector<std::string> notes;
    if (quavril::midi_to_mus(midi, size % 2 == 1, song, notes, problem)) {
        if (std::string why; !quavril::mus_check(song, why)) std::abort();
    } else if (problem.empty()) {
        std::abort();
    }
    return 0;
}
