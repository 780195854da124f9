#include "midi.h"

#include <vector>

#include "mus.h"

namespace quavril {

namespace {

constexpr int export_division = 70;             // ticks a quarter note
constexpr int quarter_us = 500000;              // µs a quarter note: 140 ticks a second
constexpr std::uint64_t max_delta = 0x0FFFFFFF; // what a variable-length delta can hold

// MUS channels 0 to 14 on MIDI channels 0 to 8 and 10 to 15; MUS 15, percussion, on MIDI 9.
int midi_channel(int mus) {
    return mus == 15 ? 9 : mus < 9 ? mus : mus + 1;
}

int system_controller(int event) {
    return event >= 10 && event <= 14 ? channel_modes[event - 10] : -1;
}

// The track's events, each after the delta of ticks since the one before.
struct Track {
    Bytes bytes;
    std::uint64_t pending = 0;

    void event(std::initializer_list<int> data) {
        // A delta too long for one number is carried by empty text events.
        while (pending > max_delta) {
            put_varlen(bytes, static_cast<std::uint32_t>(max_delta));
            bytes.insert(bytes.end(), {0xFF, 0x01, 0x00});
            pending -= max_delta;
        }
        put_varlen(bytes, static_cast<std::uint32_t>(pending));
        pending = 0;
        for (int d : data)
            bytes.push_back(static_cast<std::uint8_t>(d));
    }
};

} // namespace

Bytes mus_to_midi(const Bytes &song) {
    Track track;
    track.event({0xFF, 0x51, 0x03, quarter_us >> 16, (quarter_us >> 8) & 0xFF, quarter_us & 0xFF});
    int volume[16];
    for (int &v : volume)
        v = 127;
    for (const MusEvent &e : mus_events(song)) {
        int ch = midi_channel(e.channel);
        switch (e.type) {
        case release_note: track.event({0x80 | ch, e.data[0] & 0x7F, 0}); break;
        case play_note:
            if (e.volume) volume[e.channel] = e.data[1] & 0x7F;
            track.event({0x90 | ch, e.data[0] & 0x7F, volume[e.channel]});
            break;
        case pitch_wheel: {
            int bend = e.data[0] * 64;
            track.event({0xE0 | ch, bend & 0x7F, bend >> 7});
            break;
        }
        case system_event:
            if (int c = system_controller(e.data[0]); c >= 0) track.event({0xB0 | ch, c, 0});
            break;
        case controller: {
            int number = e.data[0], value = e.data[1] > 127 ? 127 : e.data[1];
            if (number == 0)
                track.event({0xC0 | ch, value});
            else if (number < 10)
                track.event({0xB0 | ch, controllers[number], value});
            break;
        }
        case score_end: track.event({0xFF, 0x2F, 0x00}); break;
        default: break;
        }
        // A silence of more than 22 days is cut to that: no player waits longer, and an endless
        // delay must not make an endless file.
        track.pending += e.delay < max_delta ? e.delay : max_delta;
    }

    Bytes midi = {'M', 'T', 'h', 'd'};
    put_be(midi, 6, 4);
    put_be(midi, 0, 2); // format 0
    put_be(midi, 1, 2); // one track
    put_be(midi, export_division, 2);
    midi.insert(midi.end(), {'M', 'T', 'r', 'k'});
    put_be(midi, static_cast<std::uint32_t>(track.bytes.size()), 4);
    midi.insert(midi.end(), track.bytes.begin(), track.bytes.end());
    return midi;
}

} // namespace quavril
