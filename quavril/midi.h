// Standard MIDI files made from MUS songs.
#pragma once

#include "bytes.h"

namespace quavril {

// The checked MUS song as a format 0 MIDI file: 70 ticks a quarter note at 500000 µs a quarter,
// so that one MIDI tick is one MUS tick (1/140 s).
Bytes mus_to_midi(const Bytes &song);

} // namespace quavril
