// quavril --mus: MIDI files written by an independent program (abc2midi) made into MUS songs,
// checked against the MIDI file as a reader of the tests' own reads it, and back again.
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi_reader.h"
#include "quavril_tools.h"

namespace {

// Small tunes in ABC: a tempo change, several voices (a format 1 file), a percussion voice,
// triplets, instruments of their own.
struct Tune {
    const char *name, *abc;
};
const Tune tunes[] = {
    {"tempo", "X:1\nT:Tempo\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\n%%MIDI program 40\n"
              "CDEF GABc|[Q:1/4=72] c2B2 A2G2|[Q:1/4=200] FEDC C4|\n"},
    {"voices", "X:2\nT:Voices\nM:3/4\nL:1/8\nQ:1/4=100\nK:G\n"
               "V:1\n%%MIDI program 73\nd2 B2 G2|A4 B2|c6|\n"
               "V:2\n%%MIDI program 32\nG,4 D,2|E,4 D,2|C,6|\n"},
    {"drums", "X:3\nT:Drums\nM:4/4\nL:1/8\nQ:1/4=140\nK:C\n"
              "V:1\n%%MIDI program 0\nc2 e2 g2 c'2|g8|\n"
              "V:2\n%%MIDI channel 10\nC,2 ^F,2 D,2 ^F,2|C,2 C,2 D,4|\n"},
    {"triplets", "X:4\nT:Triplets\nM:2/4\nL:1/8\nQ:1/4=90\nK:D\n%%MIDI program 68\n"
                 "(3def (3gfe|d2 A2|(3ABA (3GFE|D4|\n"},
};

// The MIDI file abc2midi makes of a tune, in dir as NAME.mid.
std::string abc2midi(const TempDir &dir, const Tune &tune) {
    std::string abc = std::string(tune.name) + ".abc", mid = std::string(tune.name) + ".mid";
    dir.write(abc, tune.abc);
    std::string command =
        "cd '" + dir.path() + "' && abc2midi " + abc + " -o " + mid + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return mid;
}

int mus_channel(int midi) {
    return midi == 9 ? 15 : midi < 9 ? midi : midi - 1;
}

// The notes in one order, whichever way they were read: by time, then channel, then key.
template <typename Note> void in_order(std::vector<Note> &notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const Note &a, const Note &b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.key < b.key;
    });
}

TEST(MidiImport, TunesFromAnotherProgramBecomeTheSameNotesWithinATick) {
    for (const Tune &tune : tunes) {
        TempDir dir;
        std::string mid = abc2midi(dir, tune);
        MidiFile midi = read_midi(dir.read(mid));
        ASSERT_EQ(midi.problem, "") << tune.name;
        Result r = quavril(dir, {"--mus", mid});
        ASSERT_EQ(r.status, 0) << tune.name << ": " << r.err;
        std::string base = tune.name;
        EXPECT_EQ(r.out, base + ".MUS written from " + mid + "\n");
        std::string song = dir.read(base + ".MUS");
        // The tool's own check takes it, as the song of a level.
        EXPECT_EQ(quavril(dir, {"d_e1m1", "-f", "NEW.WAD", "-s", base + ".MUS"}).status, 0)
            << tune.name;

        std::vector<MidiNote> want = midi_notes(midi);
        MusScore got = read_mus(song);
        ASSERT_FALSE(want.empty()) << tune.name;
        ASSERT_EQ(got.notes.size(), want.size()) << tune.name;
        for (MidiNote &n : want) // in MUS ticks, for the order
            n.start = static_cast<std::uint64_t>(std::llround(n.start_s * 140));
        in_order(want);
        in_order(got.notes);
        for (std::size_t i = 0; i < want.size(); i++) {
            const MidiNote &w = want[i];
            const MusNote &g = got.notes[i];
            std::string what = std::string(tune.name) + " note " + std::to_string(i);
            EXPECT_EQ(g.channel, mus_channel(w.channel)) << what;
            EXPECT_EQ(g.key, w.key) << what;
            EXPECT_LE(std::fabs(static_cast<double>(g.start) - w.start_s * 140), 1.0) << what;
            double end = (w.start_s + w.length_s) * 140;
            EXPECT_LE(std::fabs(static_cast<double>(g.start + g.length) - end), 1.0) << what;
        }
        // The instruments: each program change, on its channel, and all of them listed.
        std::vector<std::pair<int, int>> programs, changes;
        for (const MidiEvent &e : midi.events)
            if ((e.status & 0xF0) == 0xC0) programs.push_back({mus_channel(e.status & 15), e.a});
        for (const MusProgram &p : got.programs)
            changes.push_back({p.channel, p.program});
        EXPECT_EQ(changes, programs) << tune.name;
        std::vector<int> listed;
        for (unsigned i = 0; i < le32(song, 12) % 65536; i++)
            listed.push_back(static_cast<int>(le32(song, 16 + 2 * i) % 65536));
        for (const auto &[channel, program] : programs) {
            if (channel == 15) continue;
            EXPECT_NE(std::find(listed.begin(), listed.end(), program), listed.end())
                << tune.name << ": program " << program;
        }
        for (const MusNote &n : got.notes) {
            if (n.channel != 15) continue;
            EXPECT_NE(std::find(listed.begin(), listed.end(), 100 + n.key), listed.end())
                << tune.name << ": drum " << n.key;
        }
    }
}

TEST(MidiImport, MidiToMusToMidiKeepsEveryNote) {
    for (const Tune &tune : tunes) {
        TempDir dir;
        std::string mid = abc2midi(dir, tune);
        ASSERT_EQ(quavril(dir, {"--mus", mid, "S.MUS"}).status, 0) << tune.name;
        ASSERT_EQ(quavril(dir, {"--midi", "S.MUS", "back.mid"}).status, 0) << tune.name;
        std::vector<MidiNote> before = midi_notes(read_midi(dir.read(mid)));
        std::vector<MidiNote> after = midi_notes(read_midi(dir.read("back.mid")));
        ASSERT_EQ(after.size(), before.size()) << tune.name;
        for (MidiNote &n : before)
            n.start = static_cast<std::uint64_t>(std::llround(n.start_s * 140));
        in_order(before);
        in_order(after);
        for (std::size_t i = 0; i < before.size(); i++) {
            std::string what = std::string(tune.name) + " note " + std::to_string(i);
            EXPECT_EQ(after[i].channel, before[i].channel) << what;
            EXPECT_EQ(after[i].key, before[i].key) << what;
            EXPECT_LE(std::fabs(after[i].start_s - before[i].start_s), 1.0 / 140 + 1e-9) << what;
            EXPECT_LE(std::fabs(after[i].length_s - before[i].length_s), 2.0 / 140 + 1e-9) << what;
        }
    }
}

// Small MIDI files made here, for what no converter writes.
std::string be(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; i--)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string header(int format, int tracks, int division) {
    return "MThd" + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
}
std::string track(const std::string &events) {
    return "MTrk" + be(static_cast<std::uint32_t>(events.size()), 4) + events;
}
const std::string end_of_track("\x00\xff\x2f\x00", 4);
const std::string one_note = std::string("\x00\x90\x3c\x64\x60\x80\x3c\x00", 8) + end_of_track;

TEST(MidiImport, MalformedAndOddFiles) {
    std::string many; // 20000 notes: a score far past what MUS holds
    for (int i = 0; i < 20000; i++)
        many += std::string("\x01\x90", 2) + static_cast<char>(40 + i % 40) + "\x64" +
                std::string("\x01\x80", 2) + static_cast<char>(40 + i % 40) + std::string(1, '\0');
    std::mt19937 random(3);
    std::string noise = header(1, 1, 96);
    while (noise.size() < (4u << 20))
        noise += static_cast<char>(random());
    struct Case {
        const char *what;
        std::string midi;
        int status;
        const char *says; // in the message, or for status 0 what the song must hold
    } cases[] = {
        {"not a MIDI file", "RIFF\x10\x00\x00\x00WAVEfmt ", 2, "not a MIDI file"},
        {"a truncated chunk", header(0, 1, 96) + "MTrk" + be(100, 4) + one_note, 2, "truncated"},
        {"fewer tracks than announced", header(1, 2, 96) + track(one_note), 2,
         "2 tracks announced"},
        {"a track that runs past its chunk",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c", 3)), 2, "runs past its chunk"},
        {"a score too large for MUS", header(0, 1, 96) + track(many + end_of_track), 2,
         "more than the 65,535 a MUS score can hold"},
        {"SMPTE time", header(0, 1, 0xE728) + track(one_note), 2, "SMPTE"},
        {"format 2", header(2, 1, 96) + track(one_note), 2, "format 2"},
        {"running status at the start of a track",
         header(0, 1, 96) + track(std::string("\x00\x3c\x64", 3) + end_of_track), 2,
         "running status"},
        {"4 MiB of noise after a valid header", noise, 2, "quavril: "},
        {"over 4 MiB", noise + "x", 2, "larger than the 4 MiB it may be"},
        {"a zero-length track beside a tune", header(1, 2, 96) + track("") + track(one_note), 0,
         "one note"},
        {"a note off with no note on",
         header(0, 1, 96) + track(std::string("\x00\x80\x40\x00", 4) + one_note), 0, "one note"},
        {"time passing over events that have no MUS form (aftertouch, a text, a controller)",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c\x64\x20\xd0\x40\x20\xff\x01\x01x"
                                              "\x10\xb0\x4a\x10\x10\x80\x3c\x00",
                                              20) +
                                  end_of_track),
         0, "one note"},
        {"running status inside a track",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c\x64\x60\x3c\x00", 7) + end_of_track), 0,
         "one note"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("IN.mid", c.midi);
        auto before = snapshot(dir);
        RunAs as;
        as.timeout = 30; // a hang ends here, and fails
        Result r = quavril(dir, {"--mus", "IN.mid"}, as);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        auto after = snapshot(dir);
        if (c.status != 0) {
            EXPECT_EQ(r.err.compare(0, 9, "quavril: "), 0) << c.what;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(after, before) << c.what << ": nothing may be written";
            continue;
        }
        MusScore song = read_mus(after["IN.MUS"]);
        ASSERT_EQ(song.notes.size(), 1u) << c.what;
        EXPECT_EQ(song.notes[0].key, 60) << c.what;
        EXPECT_EQ(song.notes[0].start, 0u) << c.what;
        EXPECT_EQ(song.notes[0].length, 70u) << c.what; // 96 ticks at 500000 µs a quarter
    }
}

TEST(MidiImport, NeverOverAnExistingFile) {
    TempDir dir;
    dir.write("IN.mid", header(0, 1, 96) + track(one_note));
    dir.write("IN.MUS", "mine");
    dir.write("OUT.MUS", "mine too");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--mus", "IN.mid"}, {"--mus", "IN.mid", "OUT.MUS"}}) {
        auto before = snapshot(dir);
        Result r = quavril(dir, args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("nothing was created"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before);
    }
    EXPECT_EQ(quavril(dir, {"--mus", "IN.mid", "NEW.MUS"}).status, 0);
}

} // namespace
