#include "midi_read.h"

#include <cstdio>
#include <cstring>

#include "midi.h"

namespace quavril {

namespace {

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

} // namespace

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

bool last_note(const Song &song, std::uint64_t &last) {
    bool any = false;
    for (const Timed &e : song.events)
        if (e.status != 0xFF && (e.status & 0xE0) == 0x80) { // note on and note off
            last = e.tick;
            any = true;
        }
    return any;
}

} // namespace quavril
