#include "midi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mus.h"

namespace quavril {

namespace {

constexpr int division = 70;                    // ticks a quarter note
constexpr int quarter_us = 500000;              // µs a quarter note: 140 ticks a second
constexpr std::uint64_t max_delta = 0x0FFFFFFF; // what a variable-length delta can hold

// MUS channels 0 to 14 on MIDI channels 0 to 8 and 10 to 15; MUS 15, percussion, on MIDI 9.
int midi_channel(int mus) {
    return mus == 15 ? 9 : mus < 9 ? mus : mus + 1;
}

// MUS controllers 1 to 9 as MIDI controllers; 0 is the program change.
constexpr int controllers[10] = {-1, 0, 1, 7, 10, 11, 91, 93, 64, 67};

// MUS system events 10 to 14 as MIDI channel-mode controllers.
int system_controller(int event) {
    constexpr int modes[5] = {120, 123, 126, 127, 121};
    return event >= 10 && event <= 14 ? modes[event - 10] : -1;
}

void put_be(Bytes &b, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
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
    put_be(midi, division, 2);
    midi.insert(midi.end(), {'M', 'T', 'r', 'k'});
    put_be(midi, static_cast<std::uint32_t>(track.bytes.size()), 4);
    midi.insert(midi.end(), track.bytes.begin(), track.bytes.end());
    return midi;
}

} // namespace quavril

namespace quavril {

namespace {

std::uint32_t be(const Bytes &b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// MIDI channels 0 to 8 and 10 to 15 on MUS channels 0 to 14; MIDI 9, percussion, on MUS 15.
int mus_channel(int midi) {
    return midi == 9 ? 15 : midi < 9 ? midi : midi - 1;
}

// MIDI controllers as MUS controllers 1 to 9, and channel-mode messages as MUS system events.
int mus_controller(int midi) {
    for (int i = 1; i < 10; i++)
        if (controllers[i] == midi) return i;
    return -1;
}

int mus_system_event(int midi) {
    constexpr int modes[5] = {120, 123, 126, 127, 121};
    for (int i = 0; i < 5; i++)
        if (modes[i] == midi) return 10 + i;
    return -1;
}

// One event of a track, in its order among the merged tracks.
struct Timed {
    std::uint64_t tick;
    int track, index;
    int status, a, b; // a channel message; 0xFF with a = 0x51 for a tempo change
    std::uint32_t tempo;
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

// The events of one track chunk; the time of its end in end_tick.
bool read_track(const Bytes &b, std::size_t at, std::size_t end, int track,
                std::vector<Timed> &events, std::uint64_t &end_tick, std::string &problem) {
    std::uint64_t tick = 0;
    int running = 0, index = 0;
    std::string where = "track " + std::to_string(track + 1);
    while (at < end) {
        std::uint32_t delta;
        if (!read_number(b, at, end, delta)) {
            problem = where + " runs past its chunk (a delta time is cut off)";
            return false;
        }
        tick += delta;
        if (at >= end) {
            problem = where + " runs past its chunk (an event is cut off)";
            return false;
        }
        int status = b[at];
        if (status & 0x80) {
            at++;
        } else if (running) {
            status = running;
        } else {
            problem = where + " uses running status with no status byte before it";
            return false;
        }
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            int type = 0;
            if (status == 0xFF) {
                if (at >= end) {
                    problem = where + " runs past its chunk (a meta event is cut off)";
                    return false;
                }
                type = b[at++];
            }
            std::uint32_t len;
            if (!read_number(b, at, end, len) || len > end - at) {
                problem = where + " runs past its chunk (an event's data is cut off)";
                return false;
            }
            if (status == 0xFF && type == 0x51 && len == 3)
                events.push_back({tick, track, index++, 0xFF, 0x51, 0, be(b, at, 3)});
            at += len;
            running = 0; // system exclusive and meta events end running status
            if (status == 0xFF && type == 0x2F) break; // end of track
            continue;
        }
        if (status >= 0xF0) { // system common and real-time: no channel of ours
            running = 0;
            continue;
        }
        running = status;
        int kind = status & 0xF0;
        std::size_t need = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        if (need > end - at) {
            problem = where + " runs past its chunk (an event's data is cut off)";
            return false;
        }
        int a = b[at] & 0x7F, c = need == 2 ? b[at + 1] & 0x7F : 0;
        at += need;
        events.push_back({tick, track, index++, status, a, c, 0});
    }
    end_tick = tick;
    return true;
}

// The score being written: events, each followed by the delay to the next where there is one.
// Time may pass over input that gives no event; the delay goes after the event before it.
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

} // namespace

bool midi_to_mus(const Bytes &midi, Bytes &song, std::string &problem) {
    if (midi.size() < 8 || std::memcmp(midi.data(), "MThd", 4) != 0) {
        problem = "not a MIDI file (no MThd header)";
        return false;
    }
    std::uint32_t header_len = be(midi, 4, 4);
    if (header_len < 6 || header_len > midi.size() - 8) {
        problem = "truncated: the MThd chunk runs past the end of the file";
        return false;
    }
    unsigned format = be(midi, 8, 2), tracks = be(midi, 10, 2), division = be(midi, 12, 2);
    if (format > 1) {
        problem = "a MIDI file of format " + std::to_string(format) +
                  " (only formats 0 and 1, tracks played together, can be a song)";
        return false;
    }
    if (division & 0x8000) {
        problem = "its time is in SMPTE frames, not ticks a quarter note, which is not supported";
        return false;
    }
    if (division == 0) {
        problem = "its division is 0 ticks a quarter note";
        return false;
    }

    std::vector<Timed> events;
    std::uint64_t end_tick = 0;
    std::size_t at = 8 + header_len;
    for (unsigned t = 0; t < tracks;) {
        if (midi.size() - at < 8) {
            problem = "truncated: " + std::to_string(tracks) + " tracks announced, " +
                      std::to_string(t) + " found";
            return false;
        }
        std::uint32_t len = be(midi, at + 4, 4);
        if (len > midi.size() - at - 8) {
            problem = "truncated: the chunk at byte " + std::to_string(at) +
                      " runs past the end of the file";
            return false;
        }
        std::size_t body = at + 8;
        if (std::memcmp(midi.data() + at, "MTrk", 4) == 0) {
            std::uint64_t track_end;
            if (!read_track(midi, body, body + len, static_cast<int>(t), events, track_end,
                            problem))
                return false;
            end_tick = std::max(end_tick, track_end);
            t++;
        } // a chunk of another kind is skipped, as the standard says
        at = body + len;
    }
    std::stable_sort(events.begin(), events.end(), [](const Timed &x, const Timed &y) {
        return x.tick != y.tick ? x.tick < y.tick : x.track < y.track;
    });

    // Time through the tempo map, exactly: the sum of ticks times µs a quarter, over the
    // division, then rounded to 1/140 s once for each event.
    unsigned __int128 elapsed = 0; // µs × division
    std::uint64_t tempo_tick = 0;
    std::uint32_t tempo = 500000;
    auto mus_tick = [&](std::uint64_t tick) {
        unsigned __int128 t = elapsed + static_cast<unsigned __int128>(tick - tempo_tick) * tempo;
        unsigned __int128 scale = static_cast<unsigned __int128>(division) * 1000000;
        return static_cast<std::uint64_t>((t * 140 + scale / 2) / scale);
    };

    Score score;
    bool playing[16][128] = {};
    int volume[16];
    bool used[16] = {}, chosen[16] = {}, program_used[128] = {}, drum_used[128] = {};
    for (int &v : volume)
        v = 127; // as the export starts each channel
    for (const Timed &e : events) {
        if (e.status == 0xFF) {
            elapsed += static_cast<unsigned __int128>(e.tick - tempo_tick) * tempo;
            tempo_tick = e.tick;
            tempo = e.tempo;
            continue;
        }
        int ch = mus_channel(e.status & 15), kind = e.status & 0xF0;
        score.at(mus_tick(e.tick));
        switch (kind) {
        case 0x80:
        case 0x90:
            if (kind == 0x90 && e.b > 0) {
                if (e.b != volume[ch])
                    score.event(play_note, ch, {0x80 | e.a, e.b});
                else
                    score.event(play_note, ch, {e.a});
                volume[ch] = e.b;
                playing[ch][e.a] = true;
                used[ch] = true;
                if (ch == 15) drum_used[e.a] = true;
                if (ch != 15 && !chosen[ch]) program_used[0] = true; // the default instrument
            } else if (playing[ch][e.a]) { // a note off of no note is dropped
                score.event(release_note, ch, {e.a});
                playing[ch][e.a] = false;
            }
            break;
        case 0xB0:
            if (int c = mus_controller(e.a); c > 0)
                score.event(controller, ch, {c, e.b});
            else if (int s = mus_system_event(e.a); s > 0)
                score.event(system_event, ch, {s});
            break;
        case 0xC0:
            score.event(controller, ch, {0, e.a});
            chosen[ch] = true;
            if (ch != 15) program_used[e.a] = true;
            break;
        case 0xE0: {
            int bend = ((e.b << 7 | e.a) + 32) / 64;
            score.event(pitch_wheel, ch, {bend > 255 ? 255 : bend});
            break;
        }
        default: break; // aftertouch: no MUS event
        }
    }
    score.at(mus_tick(end_tick));
    score.event(score_end, 0, {});

    const Bytes &body = score.bytes();
    if (body.size() > 65535) {
        problem = "the score would be " + std::to_string(body.size()) + " bytes, " +
                  std::to_string(body.size() - 65535) +
                  " more than the 65,535 a MUS score can hold";
        return false;
    }
    std::vector<unsigned> instruments;
    for (unsigned p = 0; p < 128; p++)
        if (program_used[p]) instruments.push_back(p);
    for (unsigned n = 0; n < 128; n++)
        if (drum_used[n]) instruments.push_back(100 + n); // percussion: 100 and its note
    unsigned primary = 0, secondary = 0;
    for (int c = 0; c < 15; c++)
        if (used[c]) (c < 9 ? primary : secondary)++;
    song = mus_song(body, primary, secondary, instruments);
    return true;
}

} // namespace quavril
