// MUS songs: the check, and the events of a checked song.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace quavril {

constexpr std::size_t max_song_size = 1 << 20; // a song file larger than this is refused unread

enum MusType {
    release_note = 0,
    play_note = 1,
    pitch_wheel = 2,
    system_event = 3,
    controller = 4,
    measure_end = 5,
    score_end = 6,
};

struct MusEvent {
    std::size_t offset; // of the event byte, in the file
    int type, channel;
    int data[2];         // the type's data bytes; a play note's volume in data[1]
    bool volume;         // a play note that gives its volume
    std::uint64_t delay; // ticks after this event, 0 when none follows
};

// Whether data begins as a MUS song does.
bool looks_like_mus(const Bytes &data);

// Whether song is a well-formed MUS song that engines play; false with what is wrong in why.
bool mus_check(const Bytes &song, std::string &why);

// The length in MUS ticks of a sound song (the sum of its delays); false where mus_check is.
bool mus_length(const Bytes &song, std::uint64_t &ticks);

// A song file: the header with the channel counts and instrument list, then the score.
Bytes mus_song(const Bytes &score, unsigned primary, unsigned secondary,
               const std::vector<unsigned> &instruments);

// The score's events of a song that passed the check, up to and with the score end.
std::vector<MusEvent> mus_events(const Bytes &song);

// m:ss of a time in MUS ticks (140 a second), to the nearest second.
std::string minutes_seconds(std::uint64_t ticks);

} // namespace quavril
