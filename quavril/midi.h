// Standard MIDI files made from MUS songs, and MUS songs made from standard MIDI files.
#pragma once

#include <string>

#include "bytes.h"

namespace quavril {

// The checked MUS song as a format 0 MIDI file: 70 ticks a quarter note at 500000 µs a quarter,
// so that one MIDI tick is one MUS tick (1/140 s).
Bytes mus_to_midi(const Bytes &song);

constexpr std::size_t max_midi_size = 4 << 20; // a larger MIDI file is refused unread

// A MIDI file of format 0 or 1 as a MUS song, with the inverse of the export's mapping: every
// track merged, every tempo change honoured, each event's time rounded to MUS ticks from its
// exact time. False with what is wrong in problem.
bool midi_to_mus(const Bytes &midi, Bytes &song, std::string &problem);

} // namespace quavril
