// MUS songs made from standard MIDI files: the file read as players read it, the tracks merged,
// the notes paired as the engines will play them, and the score written, cut at a bar line when
// it is too long.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "midi.h"
#include "mus.h"

namespace quavril {

namespace {

constexpr std::size_t max_score = 65535; // bytes: the score length is a 16-bit number
constexpr int wheel_range = 200;         // cents each way of the MUS pitch wheel, as exported
constexpr std::uint64_t kept_silence = 10 * 140; // MUS ticks of rest after the last note

// MIDI channels 0 to 8 and 10 to 15 on MUS channels 0 to 14; MIDI 9, percussion, on MUS 15.
int mus_channel(int midi) {
    return midi == 9 ? 15 : midi < 9 ? midi : midi - 1;
}

int midi_to_mus_controller(int midi) {
    for (int i = 1; i < 10; i++)
        if (mus_to_midi_controller[i] == midi) return i;
    return -1;
}

int midi_to_mus_system_event(int midi) {
    for (int i = 0; i < 5; i++)
        if (mus_to_midi_channel_mode[i] == midi) return 10 + i;
    return -1;
}

enum Meta { tempo_meta = 0x51, time_signature_meta = 0x58 };

// One event of a track, in its order among the merged tracks: a channel message, or a tempo
// or time signature (status 0xFF, a the meta type).
struct Timed {
    std::uint64_t tick;
    int track, index, port;
    int status, a, b;
    std::uint32_t value; // µs a quarter; a time signature's numerator << 8 | denominator power
};

bool read_number(const Bytes &b, std::size_t &at, std::size_t end, std::uint32_t &v) {
    v = 0;
    for (int i = 0; i < 4; i++) {
        if (at >= end) return false;
        std::uint8_t c = b[at++];
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false; // more than four bytes: no MIDI number is that long
}

// What reading a track found beyond its events.
struct TrackRead {
    std::uint64_t end_tick = 0; // the time of its last whole event
    bool stopped = false;       // the end of the file cut an event off
    bool ended = false;         // it reached its end-of-track event
    std::size_t high_data = 0;  // where a data byte with its top bit set first is (0: none)
};

// A track chunk's events. A chunk that the end of the file cuts off (cut_off) is read up to its
// last whole event, and stopped says so.
bool read_track(const Bytes &b, std::size_t at, std::size_t end, int track, bool cut_off,
                std::vector<Timed> &events, TrackRead &read, std::string &why) {
    std::uint64_t tick = 0, whole = 0;
    int running = 0, index = 0, port = 0;
    std::string where = "track " + std::to_string(track + 1);
    auto past_the_chunk = [&](const char *what) {
        if (cut_off) {
            read.stopped = true;
            read.end_tick = whole;
            return true;
        }
        why = where + " runs past its chunk (" + what + " is cut off)";
        return false;
    };
    while (at < end) {
        std::uint32_t delta;
        if (!read_number(b, at, end, delta)) return past_the_chunk("a delta time");
        tick += delta;
        if (at >= end) return past_the_chunk("an event");
        int status = b[at];
        if (status & 0x80) {
            at++;
        } else if (running) {
            status = running;
        } else {
            why = where + " uses running status with no channel message before it";
            return false;
        }
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            int type = 0;
            if (status == 0xFF) {
                if (at >= end) return past_the_chunk("a meta event");
                type = b[at++];
            }
            std::uint32_t len;
            if (!read_number(b, at, end, len) || len > end - at)
                return past_the_chunk("an event's data");
            if (status == 0xFF && type == tempo_meta && len == 3)
                events.push_back({tick, track, index++, port, 0xFF, type, 0, get_be(b, at, 3)});
            if (status == 0xFF && type == time_signature_meta && len >= 2)
                events.push_back(
                    {tick, track, index++, port, 0xFF, type, 0, get_be(b, at, 1) << 8 | b[at + 1]});
            if (status == 0xFF && type == 0x21 && len == 1) port = b[at] & 0x7F; // the MIDI port
            at += len;
            whole = tick;
            // Players keep running status across meta and system exclusive events.
            if (status == 0xFF && type == 0x2F) { // end of track
                read.ended = true;
                break;
            }
            continue;
        }
        if (status >= 0xF0) { // system common and real-time: no channel of ours
            running = 0;
            whole = tick;
            continue;
        }
        running = status;
        int kind = status & 0xF0;
        std::size_t need = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        if (need > end - at) return past_the_chunk("an event's data");
        for (std::size_t i = 0; i < need; i++)
            if (b[at + i] & 0x80 && !read.high_data) read.high_data = at + i;
        int a = b[at] & 0x7F, c = need == 2 ? b[at + 1] & 0x7F : 0;
        at += need;
        events.push_back({tick, track, index++, port, status, a, c, 0});
        whole = tick;
    }
    read.end_tick = tick;
    return true;
}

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

// A chunk's id as the user may read it: its four bytes, escaped where they are no letters.
std::string chunk_id(const Bytes &b, std::size_t at) {
    std::string id;
    for (std::size_t i = at; i < at + 4 && i < b.size(); i++) {
        char c = static_cast<char>(b[i]);
        if (c >= 0x20 && c < 0x7F) {
            id += c;
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", b[i]);
            id += octal;
        }
    }
    return "\"" + id + "\"";
}

// The standard MIDI file inside a RIFF RMID file, or the file itself.
bool unwrap(const Bytes &file, Bytes &midi, std::string &why) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) {
        midi = file;
        return true;
    }
    if (std::memcmp(file.data() + 8, "RMID", 4) != 0) {
        why = "not a MIDI file (a RIFF file of another kind)";
        return false;
    }
    for (std::size_t at = 12; at + 8 <= file.size();) {
        auto len = static_cast<std::uint32_t>(get32(file, at + 4));
        std::size_t body = at + 8;
        if (std::memcmp(file.data() + at, "data", 4) == 0) {
            midi.assign(file.begin() + static_cast<long>(body),
                        file.begin() + static_cast<long>(
                                           body + std::min<std::size_t>(len, file.size() - body)));
            return true;
        }
        if (len > file.size() - body) break;
        at = body + len + (len & 1); // RIFF chunks are padded to an even length
    }
    why = "a RIFF RMID file without a MIDI data chunk";
    return false;
}

bool read_song(const Bytes &file, Song &song, std::string &why) {
    Bytes midi;
    if (!unwrap(file, midi, why)) return false;
    if (midi.size() < 8 || std::memcmp(midi.data(), "MThd", 4) != 0) {
        why = "not a MIDI file (no MThd header)";
        return false;
    }
    std::uint32_t header_len = get_be(midi, 4, 4);
    if (header_len < 6 || header_len > midi.size() - 8) {
        why = "truncated: the MThd chunk runs past the end of the file";
        return false;
    }
    unsigned format = get_be(midi, 8, 2), tracks = get_be(midi, 10, 2);
    song.tracks = static_cast<int>(tracks);
    if (format > 1) {
        why = "a MIDI file of format " + std::to_string(format) +
              " (only formats 0 and 1, tracks played together, can be a song)";
        return false;
    }
    song.clock = Clock(get_be(midi, 12, 2));
    if (!song.clock.valid()) {
        why = "its time division is 0";
        return false;
    }

    if (int fps = song.clock.odd_smpte_rate())
        song.notes.push_back("its SMPTE time of " + std::to_string(fps) +
                             " frames a second is no rate the standard has; it was taken as it "
                             "is");

    // Chunks of other kinds are skipped, as the standard says; the end of the file after a
    // whole track (or inside a chunk's header) ends the song there, as players play it.
    std::size_t at = 8 + header_len, high_data = 0;
    std::string skipped; // the first chunk skipped, for a file with no track
    unsigned t = 0;
    while (t < tracks) {
        if (midi.size() - at < 8) break;
        std::uint32_t len = get_be(midi, at + 4, 4);
        std::size_t body = at + 8;
        bool track = std::memcmp(midi.data() + at, "MTrk", 4) == 0;
        bool cut_off = len > midi.size() - body;
        if (!track) {
            std::string what = "the chunk at byte " + std::to_string(at) + ", " +
                               chunk_id(midi, at) + ", is not a track";
            if (skipped.empty()) skipped = what;
            if (cut_off) break;
            song.notes.push_back(what + "; it was skipped");
            at = body + len;
            continue;
        }
        TrackRead read;
        std::size_t end = cut_off ? midi.size() : body + len;
        if (!read_track(midi, body, end, static_cast<int>(t), cut_off, song.events, read, why))
            return false;
        if (read.high_data && !high_data) high_data = read.high_data;
        song.end_tick = std::max(song.end_tick, read.end_tick);
        t++;
        if (cut_off && read.ended) {
            song.notes.push_back("track " + std::to_string(t) +
                                 "'s length runs past the end of the file; its events were read "
                                 "to the end");
        } else if (cut_off) {
            song.cut_track = static_cast<int>(t);
            song.track_stops = read.end_tick;
        }
        if (cut_off) break;
        at = body + len;
    }
    if (t == 0) {
        why = skipped.empty() ? "truncated: no track in the file" : "no track: " + skipped;
        return false;
    }
    if (t < tracks && !song.cut_track) song.whole_tracks = static_cast<int>(t);
    if (high_data)
        song.notes.push_back("data bytes with their top bit set (the first at byte " +
                             std::to_string(high_data) + ") were read without that bit");
    std::stable_sort(song.events.begin(), song.events.end(), [](const Timed &x, const Timed &y) {
        return x.tick != y.tick ? x.tick < y.tick : x.track < y.track;
    });
    for (const Timed &e : song.events)
        if (e.status == 0xFF && e.a == tempo_meta) song.clock.tempo(e.tick, e.value);
    return true;
}

// The MUS channel of each port's MIDI channel: the first port's as the export maps them, the
// melodic channels of other ports on the MUS channels the first one leaves free, in the order
// they are first used; percussion of every port on channel 15. A part with no free channel
// shares one: with a part of the same instrument where there is one, else the least used.
class Channels {
  public:
    Channels(const std::vector<Timed> &events, std::vector<std::string> &notes) {
        std::vector<std::pair<int, int>> order; // (port, channel) as first used
        bool seen[128][16] = {};
        int program[128][16], first_port = 128;
        long count[128][16] = {};
        for (auto &port : program)
            for (int &p : port)
                p = -1;
        for (const Timed &e : events) {
            if (e.status == 0xFF) continue;
            int c = e.status & 15;
            if (!seen[e.port][c]) order.push_back({e.port, c});
            seen[e.port][c] = true;
            first_port = std::min(first_port, e.port);
            if ((e.status & 0xF0) == 0xC0 && program[e.port][c] < 0) program[e.port][c] = e.a;
            if ((e.status & 0xF0) == 0x90 && e.b > 0) count[e.port][c]++;
        }
        struct Part {
            int port = -1, channel = 0, program = 0;
            long notes = 0;
        } on[15]; // what plays on each MUS channel
        for (auto [port, c] : order)
            if (port == first_port && c != 9)
                on[mus_channel(c)] = {port, c, std::max(program[port][c], 0), count[port][c]};
        for (auto [port, c] : order) {
            int mus = mus_channel(c), instrument = std::max(program[port][c], 0);
            if (port != first_port && c != 9) {
                int free = 0;
                while (free < 15 && on[free].port >= 0)
                    free++;
                if (free < 15) {
                    mus = free;
                    on[mus] = {port, c, instrument, count[port][c]};
                } else {
                    mus = shared(on, instrument);
                    if (count[port][c] > 0) // a part without notes shares without a word
                        notes.push_back(
                            "no MUS channel is free for channel " + std::to_string(c + 1) +
                            " of port " + std::to_string(port + 1) +
                            ": it shares one with channel " + std::to_string(on[mus].channel + 1) +
                            " of port " + std::to_string(on[mus].port + 1) +
                            (on[mus].program == instrument ? ", which plays the same instrument"
                                                           : ", and plays that part's instrument"));
                    on[mus].notes += count[port][c];
                }
            }
            map_[port][c] = static_cast<std::uint8_t>(mus);
        }
    }
    int of(const Timed &e) const { return map_[e.port][e.status & 15]; }

  private:
    // The channel a part with no channel of its own shares: one of its instrument, else the
    // one with the fewest notes.
    template <typename Part> static int shared(const Part (&on)[15], int instrument) {
        int best = 0;
        for (int m = 0; m < 15; m++)
            if (on[m].program == instrument) return m;
        for (int m = 1; m < 15; m++)
            if (on[m].notes < on[best].notes) best = m;
        return best;
    }

    std::uint8_t map_[128][16] = {};
};

// A MIDI channel's registered parameter as set so far: the pitch-bend range is RPN 0.
struct Rpn {
    int msb = 127, lsb = 127; // 127, 127: none selected
    int range = wheel_range;  // cents each way
    bool warned = false;
};

// An event of the score to write, at its MUS tick. Releases of notes begun earlier go before
// everything else of their tick; the rest keeps the order of the file.
struct Out {
    std::uint64_t tick;
    bool release;
    std::size_t seq;
    int type, channel, a, b;
};

constexpr std::size_t no_release = ~std::size_t{0};

// A note of the score: its play and its release among the events, and the tick the release
// had before the note was stretched to a tick.
struct Note {
    std::size_t play, release = no_release;
    std::uint64_t written_end = 0;
};

// A note kept a tick long must not be released after the next play of its key on its channel,
// since a release ends every sounding note of its key: the short note gives way, released in
// that tick before the play. Struck again in its own tick, it keeps its play and its release
// there, in the file's order (every synthesizer sounds a note on, if only for its shortest
// length, and a drum rings on).
void give_way(std::vector<Out> &outs, const std::vector<Note> (&notes)[16][128]) {
    for (const auto &channel : notes)
        for (const std::vector<Note> &key : channel)
            for (std::size_t i = 0; i + 1 < key.size(); i++) {
                const Note &n = key[i];
                std::uint64_t next = outs[key[i + 1].play].tick;
                if (n.release == no_release || outs[n.release].tick <= next || n.written_end > next)
                    continue;
                outs[n.release].tick = next;
                if (outs[n.play].tick == next) outs[n.release].release = false; // in file order
            }
}

// The largest bend a channel reaches past the MUS wheel's two semitones, in cents.
struct Overbend {
    int port, channel;
    double semitones;
};

// A bend past two semitones, told to a tenth of one, or as finely as shows it is past two.
std::string past_two(double semitones) {
    char text[16];
    for (int digits = 1; digits <= 4; digits++) {
        std::snprintf(text, sizeof text, "%.*f", digits, semitones);
        if (std::strtod(text, nullptr) > 2.0) break;
    }
    return text;
}

// The events of the song, ready to write: every note-off that ends a sounding note of its
// channel and key is a release (the oldest note first), a note lasts at least a tick unless
// that would end the next note of its key, bends are scaled from the song's range to the
// wheel's.
std::vector<Out> score_events(const Song &song, std::vector<std::string> &notes) {
    Channels channels(song.events, notes);
    std::vector<Out> outs;
    // The sounding notes of each part (port and MIDI channel) and key, as indexes into
    // notes_of: a note-off ends only a note its own part struck, though parts share a channel.
    std::map<int, std::vector<std::size_t>> open;
    std::vector<Note> notes_of[16][128];
    std::vector<Rpn> rpn(128 * 16);
    std::vector<Overbend> overbends;
    std::size_t seq = 0;
    for (const Timed &e : song.events) {
        if (e.status == 0xFF) continue;
        std::uint64_t tick = song.clock.mus(e.tick);
        int ch = channels.of(e), kind = e.status & 0xF0;
        Rpn &param = rpn[static_cast<std::size_t>(e.port * 16 + (e.status & 15))];
        seq++;
        int part_key = (e.port * 16 + (e.status & 15)) * 128 + e.a;
        if (kind == 0x90 && e.b > 0) {
            open[part_key].push_back(notes_of[ch][e.a].size());
            notes_of[ch][e.a].push_back({outs.size()});
            outs.push_back({tick, false, seq, play_note, ch, e.a, e.b});
        } else if (kind == 0x80 || kind == 0x90) {
            std::vector<std::size_t> &sounding = open[part_key];
            if (sounding.empty()) continue; // a note off of no note of its part is dropped
            Note &note = notes_of[ch][e.a][sounding.front()];
            sounding.erase(sounding.begin());
            std::uint64_t start = outs[note.play].tick;
            note.release = outs.size();
            note.written_end = tick;
            outs.push_back({std::max(tick, start + 1), true, seq, release_note, ch, e.a, 0});
        } else if (kind == 0xB0) {
            if (e.a == 101) param.msb = e.b;
            if (e.a == 100) param.lsb = e.b;
            if (e.a == 99 || e.a == 98) param.msb = param.lsb = 127; // a non-registered one
            if (param.msb == 0 && param.lsb == 0 && e.a == 6)
                param.range = e.b * 100 + param.range % 100;
            if (param.msb == 0 && param.lsb == 0 && e.a == 38)
                param.range = param.range / 100 * 100 + std::min(e.b, 99);
            if (int c = midi_to_mus_controller(e.a); c > 0)
                outs.push_back({tick, false, seq, controller, ch, c, e.b});
            else if (int s = midi_to_mus_system_event(e.a); s > 0)
                outs.push_back({tick, false, seq, system_event, ch, s, 0});
        } else if (kind == 0xC0) {
            outs.push_back({tick, false, seq, controller, ch, 0, e.a});
        } else if (kind == 0xE0) {
            long bend = (e.b << 7 | e.a) - 8192; // -8192 to 8191 of the song's range
            double semitones = static_cast<double>(std::labs(bend) * param.range) / 8192 / 100;
            if (std::labs(bend) * param.range > 8192L * wheel_range) {
                if (!param.warned) overbends.push_back({e.port, e.status & 15, 0});
                param.warned = true;
                for (Overbend &o : overbends)
                    if (o.port == e.port && o.channel == (e.status & 15))
                        o.semitones = std::max(o.semitones, semitones);
            }
            long num = bend * param.range * 64, den = 8192L * 100;
            long wheel = 128 + (num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
            outs.push_back({tick, false, seq, pitch_wheel, ch,
                            static_cast<int>(std::clamp(wheel, 0L, 255L)), 0});
        } // aftertouch: no MUS event
    }
    for (const Overbend &o : overbends) {
        notes.push_back("channel " + std::to_string(o.channel + 1) +
                        (o.port ? " of port " + std::to_string(o.port + 1) : "") +
                        " bends by up to " + past_two(o.semitones) +
                        " semitones, past the 2 of a MUS song's pitch wheel; those bends are "
                        "clipped");
    }
    give_way(outs, notes_of);
    std::stable_sort(outs.begin(), outs.end(), [](const Out &x, const Out &y) {
        if (x.tick != y.tick) return x.tick < y.tick;
        if (x.release != y.release) return x.release;
        return x.seq < y.seq;
    });
    return outs;
}

// The score being written: events, each followed by the delay to the next where there is one.
class Score {
  public:
    void at(std::uint64_t tick) {
        if (tick > now_) {
            pending_ += tick - now_;
            now_ = tick;
        }
    }
    void event(int type, int channel, std::initializer_list<int> data) {
        if (pending_ > 0) {
            // A score cannot begin with a delay: a release of a note that never played carries it.
            if (last_ == std::string::npos) put(release_note, 0, {0});
            bytes_[last_] |= 0x80;
            put_varlen(bytes_, pending_);
            pending_ = 0;
        }
        put(type, channel, data);
    }
    const Bytes &bytes() const { return bytes_; }

  private:
    void put(int type, int channel, std::initializer_list<int> data) {
        last_ = bytes_.size();
        bytes_.push_back(static_cast<std::uint8_t>(type << 4 | channel));
        for (int d : data)
            bytes_.push_back(static_cast<std::uint8_t>(d));
    }
    Bytes bytes_;
    std::uint64_t now_ = 0, pending_ = 0;
    std::size_t last_ = std::string::npos;
};

// The song file of the events before end (a bar line, where it is cut), with the score end at
// end; what still sounds there is released there.
Bytes write_song(const std::vector<Out> &outs, std::uint64_t end, bool cut) {
    Score score;
    int volume[16], sounding[16][128] = {};
    bool used[16] = {}, chosen[16] = {}, program_used[128] = {}, drum_used[128] = {};
    for (int &v : volume)
        v = 127; // as the export starts each channel
    for (const Out &o : outs) {
        if (cut && o.tick >= end) break;
        score.at(o.tick);
        switch (o.type) {
        case play_note:
            if (o.b != volume[o.channel])
                score.event(play_note, o.channel, {0x80 | o.a, o.b});
            else
                score.event(play_note, o.channel, {o.a});
            volume[o.channel] = o.b;
            sounding[o.channel][o.a]++;
            used[o.channel] = true;
            if (o.channel == 15) drum_used[o.a] = true;
            if (o.channel != 15 && !chosen[o.channel]) program_used[0] = true; // the default
            break;
        case release_note:
            score.event(release_note, o.channel, {o.a});
            sounding[o.channel][o.a]--;
            break;
        case controller:
            score.event(controller, o.channel, {o.a, o.b});
            if (o.a == 0) chosen[o.channel] = true;
            if (o.a == 0 && o.channel != 15) program_used[o.b] = true;
            break;
        default: score.event(o.type, o.channel, {o.a}); break;
        }
    }
    // Nothing may sound on past the score end: the game plays the song again from its start.
    score.at(end);
    for (int c = 0; c < 16; c++)
        for (int k = 0; k < 128; k++)
            for (int n = 0; n < sounding[c][k]; n++)
                score.event(release_note, c, {k});
    score.event(score_end, 0, {});

    std::vector<unsigned> instruments;
    for (unsigned p = 0; p < 128; p++)
        if (program_used[p]) instruments.push_back(p);
    for (unsigned n = 0; n < 128; n++)
        if (drum_used[n]) instruments.push_back(100 + n); // percussion: 100 and its note
    unsigned primary = 0, secondary = 0;
    for (int c = 0; c < 15; c++)
        if (used[c]) (c < 9 ? primary : secondary)++;
    return mus_song(score.bytes(), primary, secondary, instruments);
}

std::size_t score_size(const Bytes &song) {
    return song.size() - get16(song, 6);
}

} // namespace

bool midi_length(const Bytes &midi, std::uint64_t &ticks) {
    Song read;
    std::string why;
    if (!read_song(midi, read, why)) return false;
    ticks = read.clock.mus(read.end_tick);
    return true;
}

bool looks_like_midi(const Bytes &data) {
    return (data.size() >= 4 && std::memcmp(data.data(), "MThd", 4) == 0) ||
           (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
            std::memcmp(data.data() + 8, "RMID", 4) == 0);
}

namespace {

// The tick of the last note event; false for a song without notes.
bool last_note(const Song &song, std::uint64_t &last) {
    bool any = false;
    for (const Timed &e : song.events)
        if (e.status != 0xFF && (e.status & 0xE0) == 0x80) { // note on and note off
            last = e.tick;
            any = true;
        }
    return any;
}

// The tracks after the nth that a file cut short leaves out, " (track 3 is missing)".
std::string missing_after(int n, int tracks) {
    if (n + 1 == tracks) return " (track " + std::to_string(n + 1) + " is missing)";
    if (n + 1 < tracks)
        return " (tracks " + std::to_string(n + 1) + " to " + std::to_string(tracks) +
               " are missing)";
    return "";
}

// Which tracks a file cut short ends inside or after and leaves out, and how long the song
// lasts; empty for a whole file.
std::string cut_short(const Song &song, std::uint64_t length) {
    if (song.whole_tracks)
        return "the file ends after track " + std::to_string(song.whole_tracks) + " of " +
               std::to_string(song.tracks) + missing_after(song.whole_tracks, song.tracks) +
               "; the song lasts " + minutes_seconds(length);
    if (!song.cut_track) return "";
    return "the file ends inside track " + std::to_string(song.cut_track) + " of " +
           std::to_string(song.tracks) + missing_after(song.cut_track, song.tracks) + ": track " +
           std::to_string(song.cut_track) + " stops at " +
           minutes_seconds(song.clock.mus(song.track_stops)) + "; the song lasts " +
           minutes_seconds(length);
}

} // namespace

bool midi_to_mus(const Bytes &midi, bool cut, Bytes &song, std::vector<std::string> &notes,
                 std::string &why) {
    Song read;
    if (!read_song(midi, read, why)) return false;
    std::vector<std::string> told; // after the note on a file cut short, which names the length
    std::vector<Out> outs = score_events(read, told);
    std::uint64_t end = read.clock.mus(read.end_tick);
    if (!outs.empty()) end = std::max(end, outs.back().tick);
    auto tell = [&](std::uint64_t length) {
        notes.insert(notes.end(), read.notes.begin(), read.notes.end());
        if (std::string short_by = cut_short(read, length); !short_by.empty())
            notes.push_back(short_by);
        notes.insert(notes.end(), told.begin(), told.end());
    };

    // Silence after the last note: a rest of up to ten seconds belongs to the song (the rest
    // before the game plays it again); longer, the score ends at the bar line after the next.
    Bars bars(read.events, read.clock.quarter());
    bool trimmed = false;
    if (std::uint64_t last; last_note(read, last)) {
        std::uint64_t rest_end = read.clock.mus(bars.line(bars.count(last) + 1));
        if (end - read.clock.mus(last) > kept_silence && end > rest_end) {
            told.push_back("the last " + minutes_seconds(end - read.clock.mus(last)) +
                           " are silence after the last note; the song ends at " +
                           minutes_seconds(rest_end));
            end = rest_end;
            trimmed = true;
        }
    }
    song = write_song(outs, end, trimmed);
    if (score_size(song) <= max_score) {
        tell(end);
        return true;
    }

    // Too long: the last bar line at which the song, cut there, fits.
    std::uint64_t lo = 0, hi = bars.count(read.end_tick);
    while (lo + 1 < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (score_size(write_song(outs, read.clock.mus(bars.line(mid)), true)) <= max_score)
            lo = mid;
        else
            hi = mid;
    }
    std::uint64_t kept = read.clock.mus(bars.line(lo));
    if (lo == 0) {
        why = "the song lasts " + minutes_seconds(end) +
              " and not even its first bar fits in a MUS score";
        return false;
    }
    if (!cut) {
        why = "the song lasts " + minutes_seconds(end) + " and a MUS score holds its first " +
              minutes_seconds(kept) + "; --cut keeps those";
        return false;
    }
    song = write_song(outs, kept, true);
    if (trimmed) told.pop_back(); // the cut comes before the silence
    told.push_back("cut to the first " + minutes_seconds(kept) + " of " + minutes_seconds(end) +
                   ", " + std::to_string(lo) + " bars");
    tell(kept);
    return true;
}

} // namespace quavril
