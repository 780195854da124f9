// Standard MIDI files made from MUS songs, and MUS songs made from standard MIDI files.
#pragma once

#include <string>
#include <vector>

#include "bytes.h"

namespace quavril {

// A MIDI channel message at a time in MUS ticks.
struct ChannelMessage {
    std::uint64_t tick;
    std::uint8_t data[3];
    int size; // 2 or 3 bytes
};

// The checked MUS song's events as the MIDI channel messages the game's engines send, each at
// its tick: MUS channel 15 on MIDI channel 10, the controllers of the mapping, the pitch wheel
// at two semitones either way. end: the tick of the score end.
std::vector<ChannelMessage> mus_messages(const Bytes &song, std::uint64_t &end);

// The checked MUS song as a format 0 MIDI file: 70 ticks a quarter note at 500000 µs a quarter,
// so that one MIDI tick is one MUS tick (1/140 s).
Bytes mus_to_midi(const Bytes &song);

constexpr std::size_t max_midi_size = 4 << 20; // a larger MIDI file is refused unread

// MUS controllers 1 to 9 as MIDI controllers (the export's direction; the import reads it the
// other way); 0 is the program change.
constexpr int mus_to_midi_controller[10] = {-1, 0, 1, 7, 10, 11, 91, 93, 64, 67};

// MUS system events 10 to 14 as MIDI channel-mode controllers, in the same direction.
constexpr int mus_to_midi_channel_mode[5] = {120, 123, 126, 127, 121};

// A standard MIDI file (format 0 or 1, or one inside a RIFF RMID file) as a MUS song, with the
// inverse of the export's mapping, as the engines will play it: every track merged, every tempo
// change honoured, each event's time rounded to MUS ticks from its exact time, a release for
// every note-off that ends a sounding note. A song too long for a MUS score is refused, or with
// cut kept up to the last bar line that fits. What was unusual but taken (a file cut short,
// bends clipped, a cut) is told in notes. False with what is wrong in why.
// Where made is given, it says whether the song was cut, and how much of how long it kept.
struct MidiCut {
    bool cut = false;
    std::uint64_t kept = 0, length = 0; // MUS ticks
};
bool midi_to_mus(const Bytes &midi, bool cut, Bytes &song, std::vector<std::string> &notes,
                 std::string &why, MidiCut *made = nullptr);

// The length of a MIDI file in MUS ticks: its last end of track, through its tempo map. False
// when it cannot be read.
bool midi_length(const Bytes &midi, std::uint64_t &ticks);

// Whether data begins as a MIDI file (or a RIFF RMID file) does.
bool looks_like_midi(const Bytes &data);

} // namespace quavril
