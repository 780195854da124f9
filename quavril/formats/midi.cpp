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
    return event >= 10 && event <= 14 ? mus_to_midi_channel_mode[event - 10] : -1;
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

std::vector<ChannelMessage> mus_messages(const Bytes &song, std::uint64_t &end) {
    std::vector<ChannelMessage> out;
    std::uint64_t tick = 0;
    int volume[16];
    for (int &v : volume)
        v = 127;
    // The plays of each key that sound: a release ends every one of them, as the engines play
    // it, so it becomes a note-off for each (at least one).
    int sounding[16][128] = {};
    auto message = [&](int a, int b, int c, int size) {
        out.push_back({tick,
                       {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(c)},
                       size});
    };
    for (const MusEvent &e : mus_events(song)) {
        int ch = midi_channel(e.channel);
        switch (e.type) {
        case release_note: {
            int &plays = sounding[e.channel][e.data[0] & 0x7F];
            do
                message(0x80 | ch, e.data[0] & 0x7F, 0, 3);
            while (--plays > 0);
            plays = 0;
            break;
        }
        case play_note:
            if (e.volume) volume[e.channel] = e.data[1] & 0x7F;
            message(0x90 | ch, e.data[0] & 0x7F, volume[e.channel], 3);
            sounding[e.channel][e.data[0] & 0x7F]++;
            break;
        case pitch_wheel: {
            int bend = e.data[0] * 64;
            message(0xE0 | ch, bend & 0x7F, bend >> 7, 3);
            break;
        }
        case system_event:
            if (int c = system_controller(e.data[0]); c >= 0) message(0xB0 | ch, c, 0, 3);
            break;
        case controller: {
            int number = e.data[0], value = e.data[1] > 127 ? 127 : e.data[1];
            if (number == 0)
                message(0xC0 | ch, value, 0, 2);
            else if (number < 10)
                message(0xB0 | ch, mus_to_midi_controller[number], value, 3);
            break;
        }
        default: break;
        }
        // A silence of more than 22 days is cut to that: no player waits longer, and an endless
        // delay must not make an endless file.
        tick += e.delay < max_delta ? e.delay : max_delta;
    }
    end = tick;
    return out;
}

Bytes mus_to_midi(const Bytes &song) {
    Track track;
    track.event({0xFF, 0x51, 0x03, quarter_us >> 16, (quarter_us >> 8) & 0xFF, quarter_us & 0xFF});
    std::uint64_t at = 0, end;
    for (const ChannelMessage &m : mus_messages(song, end)) {
        track.pending = m.tick - at;
        at = m.tick;
        if (m.size == 2)
            track.event({m.data[0], m.data[1]});
        else
            track.event({m.data[0], m.data[1], m.data[2]});
    }
    track.pending = end - at;
    track.event({0xFF, 0x2F, 0x00});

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
