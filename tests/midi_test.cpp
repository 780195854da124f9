// quavril --midi: what a MIDI player gets from a song, and that the demo's songs are heard.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "midi_reader.h"
#include "quavril_tools.h"

namespace {

// The MIDI channel of each MUS channel: 0 to 8 as they are, 9 to 14 one up, 15 (percussion)
// on MIDI's percussion channel 9.
const int midi_channel_of[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 9};

// mus must be 0 to 15, as it indexes the table unchecked.
int midi_channel(int mus) {
    return midi_channel_of[mus];
}

// Every song of the demo: its files, and the music lumps of its game WAD.
std::vector<std::pair<std::string, std::string>> demo_songs() {
    std::vector<std::pair<std::string, std::string>> songs;
    // The iterator promises no particular order, so callers may depend on the names but not on
    // where a song stands in the list.
    for (const auto &entry : std::filesystem::directory_iterator(QVFACE_DEMO_DIR)) {
        std::string name = entry.path().filename();
        // The length check keeps size() - 4 from wrapping below zero on a short name, which would
        // make substr throw.
        std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
        if (ext == ".MUS" || ext == ".mus") songs.push_back({name, file_bytes(entry.path())});
    }
    ReadWad wad = parse_wad(file_bytes(std::string(QVFACE_DEMO_DIR) + "/DEMO.WAD"));
    for (const ReadLump &l : wad.lumps)
        if (l.name.compare(0, 2, "D_") == 0) songs.push_back({"lump " + l.name, l.data});
    return songs;
}

// In a score byte the low four bits are the channel, the next three the event type, and the top
// bit says that a delay follows. In the last row "\x80\x3c\x81\x48" releases key 60, then waits 1
// * 128 + 72 = 200 ticks, which moves the next note from tick 5 to 205. "\x60" ends the score.
TEST(MidiExport, EveryEventTypeAndControllerAsTheMappingSays) {
    // a and b are the MIDI data bytes as stored, for the pitch wheel the low seven bits first:
    // 0xFF * 64 = 16320 = 127 * 128 + 64, hence 0x40, 0x7F.
    struct Ev {
        std::uint64_t tick;
        int status, a, b;
    };
    struct Case {
        const char *what;
        // Built with an explicit length, because a score may hold zero bytes, at which a plain
        // literal would be cut short.
        std::string score;
        std::vector<Ev> want; // the channel events, in order
    } cases[] = {
        {"release note", std::string("\x03\x3c\x60", 3), {{0, 0x83, 60, 0}}},
        {"play note with a volume, then without: the channel's last volume",
         std::string("\x90\xbc\x50\x0a\x10\x3e\x60", 7),
         {{0, 0x90, 60, 0x50}, {10, 0x90, 62, 0x50}}},
        {"play note without a volume at the start: 127",
         std::string("\x12\x40\x60", 3),
         {{0, 0x92, 64, 127}}},
        {"pitch wheel: the value times 64",
         std::string("\x21\x80\x21\x00\x21\xff\x60", 7),
         {{0, 0xE1, 0, 64}, {0, 0xE1, 0, 0}, {0, 0xE1, 0x40, 0x7F}}},
        {"system events 10 to 14: channel-mode controllers",
         std::string("\x30\x0a\x30\x0b\x30\x0c\x30\x0d\x30\x0e\x60", 11),
         {{0, 0xB0, 120, 0},
          {0, 0xB0, 123, 0},
          {0, 0xB0, 126, 0},
          {0, 0xB0, 127, 0},
          {0, 0xB0, 121, 0}}},
        {"controller 0: the program", std::string("\x44\x00\x1e\x60", 4), {{0, 0xC4, 30, 0}}},
        {"controllers 1 to 9",
         std::string("\x40\x01\x05\x40\x02\x06\x40\x03\x07\x40\x04\x08\x40\x05\x09"
                     "\x40\x06\x0a\x40\x07\x0b\x40\x08\x0c\x40\x09\x0d\x60",
                     28),
         {{0, 0xB0, 0, 5},
          {0, 0xB0, 1, 6},
          {0, 0xB0, 7, 7},
          {0, 0xB0, 10, 8},
          {0, 0xB0, 11, 9},
          {0, 0xB0, 91, 10},
          {0, 0xB0, 93, 11},
          {0, 0xB0, 64, 12},
          {0, 0xB0, 67, 13}}},
        {"channels: 8, 9, 14 and the percussion channel 15",
         std::string("\x08\x3c\x09\x3c\x0e\x3c\x0f\x3c\x60", 9),
         {{0, 0x88, 60, 0}, {0, 0x8A, 60, 0}, {0, 0x8F, 60, 0}, {0, 0x89, 60, 0}}},
        {"delays of one and of two bytes add up",
         std::string("\x90\x3c\x05\x80\x3c\x81\x48\x10\x3c\x60", 10),
         {{0, 0x90, 60, 127}, {5, 0x80, 60, 0}, {205, 0x90, 60, 127}}},
    };
    for (const Case &c : cases) {
        // A new directory for each row: the tool refuses to write over a file, so an S.mid left by
        // the row before would make the next one fail.
        TempDir dir;
        dir.write("S.MUS", make_mus(c.score));
        Result r = quavril(dir, {"--midi", "S.MUS"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "S.mid written from S.MUS\n") << c.what;
        MidiFile m = read_midi(dir.read("S.mid"));
        ASSERT_EQ(m.problem, "") << c.what;
        EXPECT_EQ(m.format, 0);
        EXPECT_EQ(m.tracks, 1);
        // 70 ticks a quarter at 500000 µs a quarter make 140 ticks a second, the rate of a MUS
        // score. A MUS tick is therefore one MIDI tick, and times can be compared without scaling.
        EXPECT_EQ(m.division, 70);
        ASSERT_FALSE(m.events.empty());
        // read_midi sorts stably by tick, so among the events at tick 0 the front one is the first
        // in the file. The bytes 07 A1 20 are 500000.
        const MidiEvent &tempo = m.events.front();
        EXPECT_TRUE(tempo.status == 0xFF && tempo.a == 0x51 && tempo.meta == "\x07\xa1\x20")
            << c.what << ": 500000 µs a quarter first";
        EXPECT_TRUE(m.events.back().status == 0xFF && m.events.back().a == 0x2F) << c.what;
        std::vector<Ev> got;
        // Leaves out the meta events, whose status is 0xFF, so the tempo and the end of track do
        // not count against the expected list.
        for (const MidiEvent &e : m.events)
            if (e.status < 0xF0) got.push_back({e.tick, e.status, e.a, e.b});
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].tick, c.want[i].tick) << c.what << " #" << i;
            EXPECT_EQ(got[i].status, c.want[i].status) << c.what << " #" << i;
            EXPECT_EQ(got[i].a, c.want[i].a) << c.what << " #" << i;
            EXPECT_EQ(got[i].b, c.want[i].b) << c.what << " #" << i;
        }
    }
}

// The rows share one directory and run in order: the third expects a refusal because the first has
// already made A.mid.
TEST(MidiExport, WritesANewFileOnlyAndRefusesBadSongs) {
    TempDir dir;
    dir.write("A.MUS", tune);
    dir.write("B.MUS", tune);
    dir.write("taken.mid", "mine");
    // A score with an event of type 5, which the tool is expected to refuse with status 2.
    dir.write("BAD.MUS", make_mus(std::string("\x50\x60", 2)));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *written; // the file that must now exist, or null
    } cases[] = {
        {{"--midi", "A.MUS"}, 0, "A.mid"},
        {{"--midi", "B.MUS", "out.midi"}, 0, "out.midi"},
        {{"--midi", "A.MUS"}, 3, nullptr},              // A.mid is there now
        {{"--midi", "B.MUS", "taken.mid"}, 3, nullptr}, // never over a file
        {{"--midi", "BAD.MUS"}, 2, nullptr},
        {{"--midi", "NONE.MUS"}, 2, nullptr},
        {{"--midi"}, 1, nullptr},
    };
    for (const Case &c : cases) {
        // The whole directory is compared before and after, so a refused run that leaves a partial
        // file or changes a song fails too.
        auto before = snapshot(dir);
        Result r = quavril(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        auto after = snapshot(dir);
        if (c.written) {
            EXPECT_EQ(before.count(c.written), 0u);
            // If the file is missing, the index makes an empty entry, which read_midi reports as
            // "no MThd". The erase then takes the new file out, so what remains must equal the
            // state before.
            EXPECT_EQ(read_midi(after[c.written]).problem, "") << c.written;
            after.erase(c.written);
        } else {
            EXPECT_EQ(r.err.compare(0, 9, "quavril: "), 0) << r.err;
        }
        EXPECT_EQ(after, before) << c.args.back();
    }
}

// The MIDI file holds the song's notes with their lengths and its program changes.
TEST(Demo, EverySongAsMidiHoldsItsNotesAndInstruments) {
    for (const auto &[name, song] : demo_songs()) {
        MusScore mus = read_mus(song);
        TempDir dir;
        dir.write("S.MUS", song);
        Result r = quavril(dir, {"--midi", "S.MUS", "S.mid"});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        MidiFile m = read_midi(dir.read("S.mid"));
        ASSERT_EQ(m.problem, "") << name;
        std::vector<MidiNote> notes = midi_notes(m);
        // Equal counts are required before the loop, which indexes both lists with the same i.
        ASSERT_EQ(notes.size(), mus.notes.size()) << name;
        ASSERT_FALSE(notes.empty()) << name;
        // Notes are matched by position, so both readers must deliver the same order. midi_notes
        // sorts by start, then by channel, and leaves the remaining ties in the order in which the
        // notes end.
        for (std::size_t i = 0; i < notes.size(); i++) {
            EXPECT_EQ(notes[i].channel, midi_channel(mus.notes[i].channel)) << name;
            EXPECT_EQ(notes[i].key, mus.notes[i].key) << name;
            EXPECT_EQ(notes[i].start, mus.notes[i].start) << name;
            EXPECT_EQ(notes[i].length, mus.notes[i].length) << name;
            // What a song needs to be heard: every note lasts a while.
            EXPECT_GE(notes[i].length_s, 0.1) << name << " note " << i;
        }
        std::vector<MusProgram> programs;
        // Masking off the channel leaves 0xC0 for a program change; a meta event gives 0xF0 and is
        // passed over.
        for (const MidiEvent &e : m.events)
            if ((e.status & 0xF0) == 0xC0) programs.push_back({e.status & 15, e.a, e.tick});
        ASSERT_EQ(programs.size(), mus.programs.size()) << name;
        for (std::size_t i = 0; i < programs.size(); i++) {
            EXPECT_EQ(programs[i].channel, midi_channel(mus.programs[i].channel)) << name;
            EXPECT_EQ(programs[i].program, mus.programs[i].program) << name;
            EXPECT_EQ(programs[i].tick, mus.programs[i].tick) << name;
        }
        // Each channel chooses its instrument before its first note.
        for (const MusNote &n : mus.notes) {
            // A program change on the same tick as the note counts as chosen in time.
            bool chosen = false;
            for (const MusProgram &p : mus.programs)
                chosen |= p.channel == n.channel && p.tick <= n.start;
            EXPECT_TRUE(chosen) << name << ": channel " << n.channel;
        }
    }
}

// Loudness of 16-bit mono WAV audio in windows of 100 ms, in dBFS.
// Played by a real synthesizer with a free instrument set, every song is heard: above
// -40 dBFS for most of its length.
TEST(Demo, EverySongIsHeardThroughASynthesizer) {
    TempDir dir;
    std::vector<std::pair<std::string, double>> rendered; // the file and the song's seconds
    // The output has to be mono WAV, as window_levels reads the samples as a single channel.
    std::string command = "timidity -c /etc/timidity/freepats.cfg -OwM -s 22050 -idq";
    int i = 0;
    for (const auto &[name, song] : demo_songs()) {
        // Plain names such as S0 go into the shell command, since a song's own name can hold a
        // space, as in "lump D_...".
        std::string base = "S" + std::to_string(i++);
        dir.write(base + ".MUS", song);
        ASSERT_EQ(quavril(dir, {"--midi", base + ".MUS"}).status, 0) << name;
        // A score runs at 140 ticks a second, so an end at tick 1400 means 10 seconds.
        rendered.push_back({base, static_cast<double>(read_mus(song).end) / 140});
        command += " " + base + ".mid";
    }
    // The songs are named relative to the directory, so the cd must succeed first; with && a
    // failed cd also fails the command.
    command = "cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    i = 0;
    // This second call must list the songs in the order of the first, since rendered is matched to
    // them by position.
    for (const auto &[name, song] : demo_songs()) {
        const auto &[base, seconds] = rendered[static_cast<std::size_t>(i++)];
        std::vector<double> levels = window_levels(dir.read(base + ".wav"));
        // Ten windows a second, rounded down: 12.34 s gives 123. Sound after the score's end lies
        // past these windows and is not judged.
        auto windows = static_cast<std::size_t>(seconds * 10);
        // Guards levels[w] below against audio shorter than the song.
        ASSERT_GE(levels.size(), windows) << name;
        std::size_t heard = 0;
        for (std::size_t w = 0; w < windows; w++)
            heard += levels[w] > -40;
        // More than three quarters, in whole numbers: of 100 windows at least 76 must be heard. A
        // song with no full window fails, as 0 is not greater than 0.
        EXPECT_GT(heard * 4, windows * 3)
            << name << ": heard in " << heard << " of " << windows << " windows of 100 ms";
    }
}

} // namespace
