// Makes the demo directory: short songs composed here, a small game WAD holding music for every
// mission, and the settings file. Usage: make_demo DIR
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bytes.h"
#include "fm_bank.h"
#include "mus.h"

namespace {

using quavril::Bytes;

void put32(Bytes &b, std::uint32_t v) {
    quavril::put32(b, static_cast<std::int32_t>(v));
}

// One MUS event at a tick of the song.
struct Event {
    unsigned tick;
    Bytes bytes; // the event byte and its data, without the delay
};

// The score: events in tick order, the last event of each tick followed by the delay to the
// next, and the score end.
Bytes score_of(std::vector<Event> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.tick < b.tick; });
    Bytes score;
    for (std::size_t i = 0; i < events.size(); i++) {
        Bytes e = events[i].bytes;
        unsigned next = i + 1 < events.size() ? events[i + 1].tick : events[i].tick;
        unsigned delay = next - events[i].tick;
        if (delay > 0) e[0] |= 0x80;
        score.insert(score.end(), e.begin(), e.end());
        if (delay > 0) quavril::put_varlen(score, delay);
    }
    score.push_back(0x60); // score end
    return score;
}

// Instruments that hold their notes, in every common MIDI set, a free one of a software
// synthesizer included.
const int instruments[] = {0, 4, 16, 19, 21, 40, 42, 48, 56, 60, 61, 65, 66, 68, 71, 73, 74, 80};

// A short tune: a melody of notes a quarter to one second long on channel 0, in the song's own
// instrument, and in every third song a beat on the percussion channel 15.
Bytes compose(unsigned seed) {
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
    int instrument = instruments[seed % (sizeof instruments / sizeof instruments[0])];
    bool drums = seed % 3 == 0;
    std::vector<Event> events;
    events.push_back({0, {0x40, 0, static_cast<std::uint8_t>(instrument)}}); // controller 0
    if (drums) events.push_back({0, {0x4F, 0, 0}}); // the standard kit on channel 15
    unsigned tick = 0;
    int notes = 12 + static_cast<int>(seed % 17);
    for (int i = 0; i < notes; i++) {
        int note = scale[next() % 8] - 12 * static_cast<int>(next() % 2);
        unsigned length = 35 * (1 + next() % 4); // a quarter to one second
        std::uint8_t key = static_cast<std::uint8_t>(note);
        if (i == 0) // the first note gives the volume, the others keep it
            events.push_back({tick, {0x10, static_cast<std::uint8_t>(0x80 | key), 110}});
        else
            events.push_back({tick, {0x10, key}});
        // The release a little before the next note, so that each note is heard on its own.
        events.push_back({tick + length - 5, {0x00, key}});
        tick += length;
    }
    if (drums)
        for (unsigned beat = 0, n = 0; beat + 35 <= tick; beat += 35, n++) {
            std::uint8_t drum = n % 4 == 0 ? 36 : n % 2 == 0 ? 38 : 42; // kick, snare, hi-hat
            std::uint8_t first = beat == 0 ? 0x80 : 0;
            events.push_back({beat, first
                                        ? Bytes{0x1F, static_cast<std::uint8_t>(first | drum), 100}
                                        : Bytes{0x1F, drum}});
            events.push_back({beat + 30, {0x0F, drum}});
        }
    Bytes score = score_of(events);

    std::vector<unsigned> used = {static_cast<unsigned>(instrument)};
    if (drums)
        for (unsigned drum : {36u, 38u, 42u})
            used.push_back(100 + drum);          // percussion is listed as 100 + its note
    return quavril::mus_song(score, 1, 0, used); // one primary channel, percussion apart
}

bool write(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// ---- The FM instrument bank: patches of the demo's own ----

using quavril::FmBank;
using quavril::FmInstrument;
using quavril::FmVoice;

// An operator: its character (tremolo, vibrato, sustain, key scaling, multiple), attack and
// decay, sustain and release, waveform, and output level.
FmVoice::Operator op(int character, int attack_decay, int sustain_release, int waveform,
                     int level) {
    return {static_cast<std::uint8_t>(character),
            static_cast<std::uint8_t>(attack_decay),
            static_cast<std::uint8_t>(sustain_release),
            static_cast<std::uint8_t>(waveform),
            0,
            static_cast<std::uint8_t>(level)};
}

struct Patch {
    const char *name;
    FmVoice::Operator modulator, carrier;
    int feedback; // feedback in bits 1-3, connection in bit 0 (1: the two added)
};

// One patch for each family of eight General MIDI programs.
const Patch families[16] = {
    {"demo piano", op(0x01, 0xF2, 0x54, 0, 0x1A), op(0x01, 0xF3, 0x35, 0, 0), 0x06},
    {"demo bells", op(0x07, 0xF5, 0x55, 0, 0x20), op(0x01, 0xF4, 0x36, 0, 0), 0x04},
    {"demo organ", op(0x21, 0xF0, 0x0F, 0, 0x08), op(0x22, 0xF0, 0x0F, 0, 0), 0x01},
    {"demo guitar", op(0x01, 0xF4, 0x45, 1, 0x18), op(0x01, 0xF5, 0x36, 0, 0), 0x0A},
    {"demo bass", op(0x21, 0xF3, 0x35, 0, 0x14), op(0x21, 0xF4, 0x16, 0, 0), 0x08},
    {"demo strings", op(0x61, 0x72, 0x23, 0, 0x1C), op(0x61, 0x62, 0x15, 0, 0), 0x0C},
    {"demo ensemble", op(0x61, 0x62, 0x23, 0, 0x1E), op(0x61, 0x52, 0x15, 0, 0), 0x0A},
    {"demo brass", op(0x21, 0x94, 0x16, 0, 0x16), op(0x21, 0x85, 0x17, 0, 0), 0x0E},
    {"demo reed", op(0x22, 0xA3, 0x25, 0, 0x1E), op(0x21, 0x94, 0x15, 0, 0), 0x0A},
    {"demo flute", op(0x61, 0x86, 0x15, 0, 0x2A), op(0x21, 0x75, 0x16, 0, 0), 0x0E},
    {"demo lead", op(0x22, 0xF1, 0x13, 1, 0x12), op(0x21, 0xF2, 0x14, 1, 0), 0x0C},
    {"demo pad", op(0x61, 0x31, 0x13, 0, 0x1F), op(0x61, 0x41, 0x14, 0, 0), 0x06},
    {"demo sweep", op(0x07, 0x51, 0x23, 2, 0x10), op(0x21, 0x61, 0x24, 0, 0), 0x0E},
    {"demo sitar", op(0x03, 0xF4, 0x45, 1, 0x18), op(0x01, 0xF6, 0x37, 0, 0), 0x0A},
    {"demo block", op(0x05, 0xF7, 0x57, 0, 0x20), op(0x01, 0xF7, 0x38, 0, 0), 0x04},
    {"demo noise", op(0x0F, 0xF3, 0x34, 0, 0x08), op(0x01, 0xF4, 0x35, 0, 0), 0x0E},
};

// Percussion patches: each a fixed note; the kit's keys 35 to 81 take them by kind.
struct Drum {
    const char *name;
    Patch patch;
    int note;
};
const Drum kick = {
    "demo kick", {"", op(0x00, 0xF8, 0x88, 0, 0x12), op(0x00, 0xF8, 0x87, 0, 0), 0x06}, 24};
const Drum snare = {
    "demo snare", {"", op(0x0F, 0xF8, 0x77, 0, 0x00), op(0x01, 0xF7, 0x77, 0, 0), 0x0E}, 60};
const Drum hat = {
    "demo hi-hat", {"", op(0x0F, 0xFA, 0x99, 0, 0x00), op(0x0F, 0xFA, 0x99, 0, 0), 0x0E}, 84};
const Drum tom = {
    "demo tom", {"", op(0x01, 0xF7, 0x77, 0, 0x18), op(0x00, 0xF6, 0x76, 0, 0), 0x04}, 43};
const Drum cymbal = {
    "demo cymbal", {"", op(0x0F, 0xF4, 0x45, 0, 0x00), op(0x0E, 0xF3, 0x44, 0, 0), 0x0E}, 80};
const Drum wood = {
    "demo wood", {"", op(0x05, 0xFA, 0xAA, 0, 0x20), op(0x03, 0xF9, 0x99, 0, 0), 0x02}, 72};

const Drum &drum_of(int key) {
    switch (key) {
    case 35:
    case 36: return kick;
    case 37:
    case 38:
    case 39:
    case 40: return snare;
    case 42:
    case 44:
    case 46: return hat;
    case 41:
    case 43:
    case 45:
    case 47:
    case 48:
    case 50: return tom;
    case 49:
    case 51:
    case 52:
    case 53:
    case 55:
    case 57:
    case 59: return cymbal;
    default: return wood;
    }
}

FmVoice voice_of(const Patch &p) {
    return {p.modulator, p.carrier, static_cast<std::uint8_t>(p.feedback), -12};
}

// The demo's GENMIDI lump: a patch of the demo's own for each family of programs (two voices,
// the second a little sharp, for the ensembles) and one for each kind of drum, tom pitches
// stepping up with their keys.
Bytes instrument_bank() {
    FmBank bank;
    std::array<std::string, quavril::bank_instruments> names;
    for (int i = 0; i < 128; i++) {
        const Patch &p = families[i / 8];
        FmInstrument &in = bank.instruments[static_cast<std::size_t>(i)];
        in = {false,
              i / 8 == 6,
              static_cast<std::uint8_t>(i / 8 == 6 ? 134 : 128),
              0,
              {voice_of(p), voice_of(p)}};
        names[static_cast<std::size_t>(i)] = p.name;
    }
    for (int key = quavril::first_drum; key <= quavril::last_drum; key++) {
        const Drum &d = drum_of(key);
        std::size_t at = static_cast<std::size_t>(128 + key - quavril::first_drum);
        int note = &d == &tom ? d.note + (key - 41) * 2 : d.note;
        bank.instruments[at] = {true,
                                false,
                                128,
                                static_cast<std::uint8_t>(note),
                                {voice_of(d.patch), voice_of(d.patch)}};
        names[at] = d.name;
    }
    return quavril::bank_lump(bank, names);
}

// A game WAD: a text lump, a marker, the music of all 27 missions, another marker and text,
// and the FM instrument bank.
Bytes game_wad() {
    std::vector<std::pair<std::string, Bytes>> lumps;
    lumps.push_back({"INFO", text("Demo data made for qvface; no game's data.\n")});
    lumps.push_back({"MUS_STRT", {}});
    for (int e = 1; e <= 3; e++)
        for (int m = 1; m <= 9; m++)
            lumps.push_back({"D_E" + std::to_string(e) + "M" + std::to_string(m),
                             compose(static_cast<unsigned>(e * 10 + m))});
    lumps.push_back({"MUS_END", {}});
    lumps.push_back({"CREDITS", text("Tunes composed by the demo generator.\n")});
    lumps.push_back({"GENMIDI", instrument_bank()});

    Bytes wad = {'I', 'W', 'A', 'D'};
    std::uint32_t directory = 12;
    for (auto &l : lumps)
        directory += static_cast<std::uint32_t>(l.second.size());
    put32(wad, static_cast<std::uint32_t>(lumps.size()));
    put32(wad, directory);
    std::vector<std::uint32_t> at;
    for (auto &l : lumps) {
        at.push_back(static_cast<std::uint32_t>(wad.size()));
        wad.insert(wad.end(), l.second.begin(), l.second.end());
    }
    for (std::size_t i = 0; i < lumps.size(); i++) {
        put32(wad, at[i]);
        put32(wad, static_cast<std::uint32_t>(lumps[i].second.size()));
        std::string name = lumps[i].first;
        name.resize(8, '\0');
        wad.insert(wad.end(), name.begin(), name.end());
    }
    return wad;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: make_demo DIR\n", stderr);
        return 1;
    }
    std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    bool ok = true;
    for (unsigned i = 1; i <= 108; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "TUNE%03u.MUS", i);
        ok = ok && write(dir + "/" + name, compose(i));
    }
    for (unsigned i = 1; i <= 12; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "riff%02u.mus", i); // some in lower case
        ok = ok && write(dir + "/" + name, compose(200 + i));
    }
    ok = ok && write(dir + "/DEMO.WAD", game_wad());
    ok = ok && write(dir + "/qvface.ini", text(".\n")); // the game's WAD is right here
    if (!ok) {
        std::fprintf(stderr, "make_demo: cannot write the demo into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
