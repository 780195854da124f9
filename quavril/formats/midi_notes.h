// Placing a MIDI file's notes as the engines will play them: the channels of its parts on the
// MUS channels, every note-off that ends a sounding note a release, notes at least a tick long
// where that cuts no other, bends scaled to the MUS wheel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi_read.h"

namespace quavril {

// An event of the score to write, at its MUS tick. Releases of notes begun earlier go before
// everything else of their tick; the rest keeps the order of the file.
struct Out {
    std::uint64_t tick;
    bool release;
    std::size_t seq;
    int type, channel, a, b;
    bool dropped = false; // taken into another event by the rules of one key
};

// The events of the song, ready to write: every note-off that ends a sounding note of its
// channel and key is a release (the oldest note first), a note lasts at least a tick unless
// that would end the next note of its key, bends are scaled from the song's range to the
// wheel's. What was taken but unusual (bends past the wheel) is told in notes.
std::vector<Out> score_events(const Song &song, std::vector<std::string> &notes);

} // namespace quavril
