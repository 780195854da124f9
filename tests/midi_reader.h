// A reader of our own for standard MIDI files, sharing nothing with the tool: every track's
// channel events and tempo changes, with their times in ticks and in seconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct MidiEvent {
    std::uint64_t tick;
    double seconds;
    int track;
    int status;       // 0x80 to 0xEF with the channel; 0xFF for a meta event
    int a, b;         // data bytes; for a meta event, its type in a
    std::string meta; // a meta event's data
};

struct MidiFile {
    int format = -1, tracks = 0, division = 0;
    std::vector<MidiEvent> events; // all tracks, merged in time order
    std::string problem;           // empty when the file was read whole
};

inline MidiFile read_midi(const std::string &f) {
    MidiFile m;
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | static_cast<unsigned char>(f[at + i]);
        return v;
    };
    if (f.size() < 14 || f.compare(0, 4, "MThd") != 0) return m.problem = "no MThd", m;
    m.format = static_cast<int>(be(8, 2));
    m.tracks = static_cast<int>(be(10, 2));
    m.division = static_cast<int>(be(12, 2));
    std::size_t at = 8 + be(4, 4);
    for (int t = 0; t < m.tracks; t++) {
        if (at + 8 > f.size() || f.compare(at, 4, "MTrk") != 0) return m.problem = "no MTrk", m;
        std::size_t end = at + 8 + be(at + 4, 4);
        if (end > f.size()) return m.problem = "track past the end", m;
        at += 8;
        std::uint64_t tick = 0;
        int running = 0;
        while (at < end) {
            std::uint32_t delta = 0;
            do
                delta = delta << 7 | (f[at] & 0x7F);
            while (static_cast<unsigned char>(f[at++]) & 0x80);
            tick += delta;
            int status = static_cast<unsigned char>(f[at]);
            if (status & 0x80)
                at++;
            else
                status = running;
            MidiEvent e{tick, 0, t, status, 0, 0, ""};
            if (status == 0xFF || status == 0xF0 || status == 0xF7) {
                if (status == 0xFF) e.a = static_cast<unsigned char>(f[at++]);
                std::uint32_t len = 0;
                do
                    len = len << 7 | (f[at] & 0x7F);
                while (static_cast<unsigned char>(f[at++]) & 0x80);
                e.meta = f.substr(at, len);
                at += len;
                if (status != 0xFF) continue; // system exclusive
            } else {
                running = status;
                e.a = static_cast<unsigned char>(f[at++]);
                int kind = status & 0xF0;
                if (kind != 0xC0 && kind != 0xD0) e.b = static_cast<unsigned char>(f[at++]);
            }
            m.events.push_back(e);
        }
        at = end;
    }
    std::stable_sort(m.events.begin(), m.events.end(),
                     [](const MidiEvent &x, const MidiEvent &y) { return x.tick < y.tick; });
    // Seconds through the tempo map: 500000 µs a quarter until the first set-tempo event.
    double us_per_tick = 500000.0 / m.division, seconds = 0;
    std::uint64_t last = 0;
    for (MidiEvent &e : m.events) {
        seconds += static_cast<double>(e.tick - last) * us_per_tick / 1e6;
        last = e.tick;
        e.seconds = seconds;
        if (e.status == 0xFF && e.a == 0x51 && e.meta.size() == 3)
            us_per_tick = static_cast<double>((static_cast<unsigned char>(e.meta[0]) << 16) |
                                              (static_cast<unsigned char>(e.meta[1]) << 8) |
                                              static_cast<unsigned char>(e.meta[2])) /
                          m.division;
    }
    return m;
}

// A note: from its note on to its note off (or note on with velocity 0).
struct MidiNote {
    int channel, key;
    std::uint64_t start, length; // ticks
    double start_s, length_s;
};

inline std::vector<MidiNote> midi_notes(const MidiFile &m) {
    std::vector<MidiNote> notes, open;
    for (const MidiEvent &e : m.events) {
        int kind = e.status & 0xF0, ch = e.status & 15;
        bool on = kind == 0x90 && e.b > 0, off = kind == 0x80 || (kind == 0x90 && e.b == 0);
        if (on) open.push_back({ch, e.a, e.tick, 0, e.seconds, 0});
        if (!off) continue;
        for (std::size_t i = 0; i < open.size(); i++)
            if (open[i].channel == ch && open[i].key == e.a) {
                MidiNote n = open[i];
                n.length = e.tick - n.start;
                n.length_s = e.seconds - n.start_s;
                notes.push_back(n);
                open.erase(open.begin() + static_cast<long>(i));
                break;
            }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const MidiNote &x, const MidiNote &y) {
        return x.start != y.start ? x.start < y.start : x.channel < y.channel;
    });
    return notes;
}

// The level of each 100 ms of a 16-bit mono WAV file (what a synthesizer made of a song), in
// dBFS.
inline std::vector<double> window_levels(const std::string &wav) {
    std::vector<double> levels;
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return levels;
    unsigned rate = 0;
    for (int i = 3; i >= 0; i--)
        rate = rate << 8 | static_cast<unsigned char>(wav[24 + static_cast<std::size_t>(i)]);
    std::size_t window = rate / 10;
    std::size_t samples = (wav.size() - 44) / 2;
    for (std::size_t start = 0; start + window <= samples; start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; i++) {
            auto lo = static_cast<unsigned char>(wav[44 + 2 * i]);
            auto hi = static_cast<unsigned char>(wav[45 + 2 * i]);
            double v = static_cast<std::int16_t>(lo | hi << 8) / 32768.0;
            sum += v * v;
        }
        double rms = std::sqrt(sum / static_cast<double>(window));
        levels.push_back(rms > 0 ? 20 * std::log10(rms) : -200);
    }
    return levels;
}
