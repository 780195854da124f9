// Reading a standard MIDI file as players read it: its chunks, its tracks' events with running
// status, a file cut short read up to its last whole event, the tracks merged in time, and the
// clock of its tempo map. The parts of the import (midi_notes.h, midi_import.cpp) share these.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace quavril {

enum Meta { tempo_meta = 0x51, time_signature_meta = 0x58 };

// One event of a track, in its order among the merged tracks: a channel message, or a tempo
// or time signature (status 0xFF, a the meta type).
struct Timed {
    std::uint64_t tick;
    int track, index, port;
    int status, a, b;
    std::uint32_t value; // µs a quarter; a time signature's numerator << 8 | denominator power
};
// The file's ticks in seconds: through the tempo map, or SMPTE frames and ticks a frame.
class Clock {
  public:
    // A tick rate of its own for SMPTE time; else ticks a quarter note and the tempo map.
    explicit Clock(unsigned division) {
        if (division & 0x8000) {
            int fps = 256 - static_cast<int>(division >> 8), per_frame = division & 0xFF;
            // 29 is 29.97 frames a second (drop frame): 30000 frames in 1001 seconds.
            smpte_num_ = fps == 29 ? 1001 : 1;
            smpte_den_ = static_cast<std::uint64_t>(fps == 29 ? 30000 : fps) * per_frame;
        }
        division_ = division;
    }
    bool valid() const { return smpte_den_ > 0 || (division_ > 0 && !(division_ & 0x8000)); }
    // An SMPTE rate the standard has: 24, 25, 29.97 or 30 frames a second. 0 for one it has,
    // else the rate.
    int odd_smpte_rate() const {
        int fps = smpte() ? 256 - static_cast<int>(division_ >> 8) : 24;
        return fps == 24 || fps == 25 || fps == 29 || fps == 30 ? 0 : fps;
    }
    bool smpte() const { return smpte_den_ > 0; }
    // Tempo changes, in the order of their ticks; SMPTE time has none.
    void tempo(std::uint64_t tick, std::uint32_t us) {
        if (smpte()) return;
        Change last = changes_.back();
        changes_.push_back(
            {tick, last.elapsed + static_cast<unsigned __int128>(tick - last.tick) * last.tempo,
             us});
    }
    // The MUS tick (1/140 s) nearest to the exact time of tick.
    std::uint64_t mus(std::uint64_t tick) const {
        if (smpte()) {
            unsigned __int128 t = static_cast<unsigned __int128>(tick) * smpte_num_ * 140;
            return static_cast<std::uint64_t>((t + smpte_den_ / 2) / smpte_den_);
        }
        auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                      [](std::uint64_t t, const Change &c) { return t < c.tick; });
        const Change &c = *std::prev(after);
        unsigned __int128 t = c.elapsed + static_cast<unsigned __int128>(tick - c.tick) * c.tempo;
        unsigned __int128 scale = static_cast<unsigned __int128>(division_) * 1000000;
        return static_cast<std::uint64_t>((t * 140 + scale / 2) / scale);
    }
    // The file's ticks in a quarter note; in SMPTE time, a quarter of half a second.
    std::uint64_t quarter() const {
        return smpte() ? std::max<std::uint64_t>(1, smpte_den_ / smpte_num_ / 2) : division_;
    }

  private:
    struct Change {
        std::uint64_t tick;
        unsigned __int128 elapsed; // µs × division up to tick
        std::uint32_t tempo;
    };
    unsigned division_ = 0;
    std::uint64_t smpte_num_ = 0, smpte_den_ = 0;
    std::vector<Change> changes_ = {{0, 0, 500000}};
};
// The bar lines of the song, from its time signatures (4/4 where it has none); a signature
// that comes inside a bar begins a new one there.
class Bars {
  public:
    Bars(const std::vector<Timed> &events, std::uint64_t quarter) {
        segments_.push_back({0, 4 * quarter, 0});
        for (const Timed &e : events) {
            if (e.status != 0xFF || e.a != time_signature_meta) continue;
            std::uint64_t numerator = e.value >> 8, power = std::min(e.value & 0xFF, 6u);
            std::uint64_t length = std::max<std::uint64_t>(1, numerator * 4 * quarter >> power);
            Segment &last = segments_.back();
            if (e.tick == last.start) {
                last.length = length;
                continue;
            }
            std::uint64_t bars = (e.tick - last.start + last.length - 1) / last.length;
            segments_.push_back({e.tick, length, last.first + bars});
        }
    }
    // The tick of bar line n (0 the start of the song).
    std::uint64_t line(std::uint64_t n) const {
        auto s = std::prev(
            std::upper_bound(segments_.begin(), segments_.end(), n,
                             [](std::uint64_t k, const Segment &seg) { return k < seg.first; }));
        return s->start + (n - s->first) * s->length;
    }
    // How many bar lines lie at or before tick.
    std::uint64_t count(std::uint64_t tick) const {
        auto s = std::prev(
            std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](std::uint64_t t, const Segment &seg) { return t < seg.start; }));
        return s->first + (tick - s->start) / s->length + 1;
    }

  private:
    struct Segment {
        std::uint64_t start, length, first; // first: the number of its first bar line
    };
    std::vector<Segment> segments_;
};
// The whole file read: its events in their merged order, the clock, where it ends.
struct Song {
    std::vector<Timed> events;
    Clock clock{0};
    std::uint64_t end_tick = 0;
    int cut_track = 0;              // the track the end of the file cuts off (from 1), or 0
    std::uint64_t track_stops = 0;  // and the tick of its last whole event
    int tracks = 0;                 // the tracks the header announces
    int whole_tracks = 0;           // the tracks read before the file ends, where it ends early
    std::vector<std::string> notes; // what reading it found to tell
};
// The whole MIDI file (or RIFF RMID file) read; false with what is wrong in why.
bool read_song(const Bytes &file, Song &song, std::string &why);

// The tick of the last note event; false for a song without notes.
bool last_note(const Song &song, std::uint64_t &last);

} // namespace quavril
