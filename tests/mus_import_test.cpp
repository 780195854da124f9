// quavril --mus: MIDI files written by an independent program (abc2midi) made into MUS songs,
// checked against the MIDI file as a reader of the tests' own reads it, and back again.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi_reader.h"
#include "quavril_tools.h"
#include "wav_tools.h"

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
        std::string base = tune.name; // each of them short, of letters only
        for (char &c : base)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
        {"a chunk of another kind cut off", header(0, 1, 96) + "XYZW" + be(100, 4) + one_note, 2,
         "no track: the chunk at byte 14, \"XYZW\", is not a track"},
        {"a chunk named mTrk, and no track", header(0, 1, 96) + "mTrk" + be(12, 4) + one_note, 2,
         "no track: the chunk at byte 14, \"mTrk\", is not a track"},
        {"a file that ends inside the first track's chunk header", header(0, 1, 96) + "MTr", 2,
         "truncated: no track in the file"},
        {"a track that runs past its chunk",
         header(0, 1, 96) + track(std::string("\x00\x90\x3c", 3)), 2, "runs past its chunk"},
        {"a score too large for MUS", header(0, 1, 96) + track(many + end_of_track), 2,
         "and a MUS score holds its first"},
        {"a track that runs past its chunk into the next",
         header(1, 2, 96) + track(std::string("\x00\x90\x3c", 3)) + track(one_note), 2,
         "track 1 runs past its chunk"},
        {"a RIFF RMID file whose last chunk's padding runs past its end",
         std::string("RIFF\x00\x2a\x00\x00RMID\x06AM\x06\x01\x00\x00\x00\x00", 21), 2,
         "a RIFF RMID file without a MIDI data chunk"},
        {"a MUS song", std::string("MUS\x1a", 4) + std::string(12, '\0'), 2,
         "is a MUS song already; --midi makes a MIDI file of it"},
        {"format 2", header(2, 1, 96) + track(one_note), 2, "format 2"},
        {"running status at the start of a track",
         header(0, 1, 96) + track(std::string("\x00\x3c\x64", 3) + end_of_track), 2,
         "track 1 uses running status with no channel message before it"},
        {"running status after a meta event with no channel message before it",
         header(0, 1, 96) + track(std::string("\x00\xff\x01\x00\x00\x3c\x64", 7) + end_of_track), 2,
         "running status with no channel message"},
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
        as.timeout = 60; // a hang ends here, and fails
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

// Files that players take, each made byte for byte: the note is there, where it should be.
TEST(MidiImport, FilesThatPlayersPlayAreTaken) {
    const std::string note_on("\x00\x90\x3c\x64", 4);
    std::string rmid_body = header(0, 1, 96) + track(one_note);
    std::string rmid = "RIFF" + le(static_cast<std::uint32_t>(rmid_body.size() + 12), 4) + "RMID" +
                       "data" + le(static_cast<std::uint32_t>(rmid_body.size()), 4) + rmid_body;
    std::string cut_track = std::string("\x00\xc0\x13\x00\x90\x3c\x64\x60\x80\x3c\x00", 11) +
                            std::string("\x83\x60\x90\x40\x64\x81\x40\x80", 8);
    struct Case {
        const char *what;
        std::string midi;
        std::uint64_t start, length; // of the one note of key 60, in MUS ticks
        const char *note;            // what the message must say; "" for nothing
    } cases[] = {
        {"running status across a text event",
         header(0, 1, 96) +
             track(note_on + std::string("\x30\xff\x01\x00\x30\x3c\x00", 7) + end_of_track),
         0, 70, ""},
        {"running status across system exclusive",
         header(0, 1, 96) +
             track(note_on + std::string("\x30\xf0\x02\x7e\xf7\x30\x3c\x00", 8) + end_of_track),
         0, 70, ""},
        {"SMPTE time, 25 frames of 40 ticks (a tick a millisecond)",
         header(0, 1, 0xE728) +
             track(std::string("\x83\x74\x90\x3c\x64\x83\x74\x80\x3c\x00", 10) + end_of_track),
         70, 70, ""},
        {"SMPTE time, 29.97 frames of 100 ticks",
         header(0, 1, 0xE364) +
             track(std::string("\x00\x90\x3c\x64\x97\x35\x80\x3c\x00", 9) + end_of_track),
         0, 140, ""}, // 2997 ticks: one second
        {"a RIFF RMID file", rmid, 0, 70, ""},
        {"a file whose last track is missing",
         header(1, 3, 96) + track(std::string("\x00\xff\x51\x03\x07\xa1\x20", 7) + end_of_track) +
             track(one_note),
         0, 70, "the file ends after track 2 of 3 (track 3 is missing); the song lasts 0:01"},
        {"a file cut inside its last track's chunk header",
         header(1, 3, 96) + track(one_note) + "MTrk\x00\x00", 0, 70,
         "the file ends after track 1 of 3 (tracks 2 to 3 are missing); the song lasts 0:01"},
        {"a chunk named mTrk before the track, skipped",
         header(0, 1, 96) + "mTrk" + be(4, 4) + "abcd" + track(one_note), 0, 70,
         "the chunk at byte 14, \"mTrk\", is not a track; it was skipped"},
        {"a header of 10 bytes, the last 4 skipped",
         std::string("MThd\0\0\0\x0a\0\0\0\x01\0\x60xxxx", 18) + track(one_note), 0, 70, ""},
        {"a track whose length runs past the end, its events whole",
         header(0, 1, 96) + "MTrk" + be(100, 4) + one_note, 0, 70,
         "track 1's length runs past the end of the file; its events were read to the end"},
        {"data bytes with their top bit set",
         header(0, 1, 96) +
             track(std::string("\x00\x90\x3c\xe4\x60\x80\x3c\x00", 8) + end_of_track),
         0, 70,
         "data bytes with their top bit set (the first at byte 25) were read without that bit"},
        {"SMPTE time at 16 frames of 70 ticks",
         header(0, 1, 0xF046) +
             track(std::string("\x00\x90\x3c\x64\x88\x60\x80\x3c\x00", 9) + end_of_track),
         0, 140,
         "its SMPTE time of 16 frames a second is no rate the standard has; it was taken as it is"},
        {"a file cut short inside its last track",
         header(1, 3, 96) + track(std::string("\x00\xff\x51\x03\x07\xa1\x20", 7) + end_of_track) +
             "MTrk" + be(200, 4) + cut_track,
         0, 70,
         "the file ends inside track 2 of 3 (track 3 is missing): track 2 stops at 0:03; the "
         "song lasts 0:03"},
        {"a RIFF RMID file with a chunk of odd length (and its pad byte) before the data",
         "RIFF" + le(static_cast<std::uint32_t>(rmid_body.size() + 24), 4) + "RMID" + "LIST" +
             le(3, 4) + std::string("abc\0", 4) + "data" +
             le(static_cast<std::uint32_t>(rmid_body.size()), 4) + rmid_body,
         0, 70, ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("IN.mid", c.midi);
        Result r = quavril(dir, {"--mus", "IN.mid"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        if (*c.note)
            EXPECT_EQ(r.err, std::string("quavril: IN.mid: ") + c.note + "\n") << c.what;
        else
            EXPECT_EQ(r.err, "") << c.what;
        MusScore song = read_mus(dir.read("IN.MUS"));
        EXPECT_EQ(read_mus(dir.read("IN.MUS"), true).unreleased, 0u) << c.what;
        ASSERT_GE(song.notes.size(), 1u) << c.what;
        EXPECT_EQ(song.notes[0].key, 60) << c.what;
        EXPECT_EQ(song.notes[0].start, c.start) << c.what;
        EXPECT_EQ(song.notes[0].length, c.length) << c.what;
    }
}

std::string varlen(std::uint32_t v) {
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

std::string note_event(std::uint32_t delta, int status, int key, int velocity) {
    return varlen(delta) + static_cast<char>(status) + static_cast<char>(key) +
           static_cast<char>(velocity);
}

const std::string organ("\x00\xc0\x13", 3); // program 19, church organ: it sounds until released

// Notes as the engines play them (a release ends every sounding note of its key): a key struck
// twice at once in two tracks, a note begun in one track at the tick another ends the note
// before it, a note shorter than a tick. Each starts and ends where the MIDI's does, and a real
// synthesizer playing the result has nothing ringing on after the last note.
TEST(MidiImport, NotesAsTheEnginesPlayThem) {
    struct Case {
        const char *what;
        int division;
        std::vector<std::string> tracks;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> notes; // start, end in MUS ticks
    } cases[] = {
        {"a part doubled in two tracks: one play, as a release would end both",
         96,
         {organ + note_event(0, 0x90, 60, 100) + note_event(96, 0x80, 60, 0),
          note_event(0, 0x90, 60, 100) + note_event(96, 0x80, 60, 0)},
         {{0, 70}}},
        {"two strikes at once, one released within the tick: one play as long as the longer",
         960,
         {organ + note_event(0, 0x90, 60, 100) + note_event(2, 0x80, 60, 0),
          note_event(0, 0x90, 60, 90) + note_event(960, 0x80, 60, 0)},
         {{0, 70}}},
        {"a short note under a long one of its key: released where the long one ends",
         960,
         {organ + note_event(0, 0x90, 60, 100) + note_event(1920, 0x80, 60, 0),
          note_event(480, 0x90, 60, 90) + note_event(240, 0x80, 60, 0)},
         {{0, 140}, {35, 140}}},
        {"a key struck again in another track at the tick the note before it ends",
         96,
         {organ + note_event(96, 0x90, 60, 100) + note_event(96, 0x80, 60, 0),
          note_event(0, 0x90, 60, 100) + note_event(96, 0x80, 60, 0)},
         {{0, 70}, {70, 140}}},
        {"a drum hit of 4 ms",
         960,
         {organ + note_event(0, 0x90, 60, 100) + note_event(8, 0x80, 60, 0)},
         {{0, 1}}},
        // A note shorter than a tick gives way to the next note of its key.
        // Struck again in its own tick, it keeps its play and release there: every strike sounds.
        {"a groove: a key's note on, off and on again at one time",
         96,
         {organ + note_event(0, 0x90, 60, 100) + note_event(0, 0x80, 60, 0) +
          note_event(0, 0x90, 60, 100) + note_event(96, 0x80, 60, 0)},
         {{0, 0}, {0, 70}}},
        {"a tremolo of 2 ms notes 3 ms apart, then a long one",
         960,
         {organ + note_event(0, 0x90, 60, 100) + note_event(4, 0x80, 60, 0) +
          note_event(2, 0x90, 60, 100) + note_event(4, 0x80, 60, 0) + note_event(2, 0x90, 60, 100) +
          note_event(4, 0x80, 60, 0) + note_event(2, 0x90, 60, 100) + note_event(192, 0x80, 60, 0)},
         {{0, 1}, {1, 2}, {2, 3}, {3, 15}}}, // at 140 strikes a second, every one heard
        {"a tremolo of 1 ms notes in one tick",
         9600,
         {organ + note_event(0, 0x90, 60, 100) + note_event(20, 0x80, 60, 0) +
          note_event(0, 0x90, 60, 100) + note_event(20, 0x80, 60, 0) +
          note_event(0, 0x90, 60, 100) + note_event(9600, 0x80, 60, 0)},
         {{0, 1}, {1, 2}, {2, 70}}},
        {"a note still held when its track ends",
         96,
         {organ + note_event(0, 0x90, 60, 100)},
         {{0, 420}}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string midi = header(1, static_cast<int>(c.tracks.size()), c.division);
        for (const std::string &t : c.tracks) // each ends three seconds after its last note
            midi += track(t + varlen(static_cast<std::uint32_t>(c.division) * 6) +
                          std::string("\xff\x2f\x00", 3));
        dir.write("IN.mid", midi);
        ASSERT_EQ(quavril(dir, {"--mus", "IN.mid"}).status, 0) << c.what;
        MusScore song = read_mus(dir.read("IN.MUS"), true);
        EXPECT_EQ(song.unreleased, 0u) << c.what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const MusNote &n : song.notes)
            got.push_back({n.start, n.start + n.length});
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.notes) << c.what;

        // Through the export and a synthesizer that keeps every voice: nothing rings on in the
        // three seconds of silence at the end of the song.
        ASSERT_EQ(quavril(dir, {"--midi", "IN.MUS", "back.mid"}).status, 0) << c.what;
        std::string command = "cd '" + dir.path() +
                              "' && timidity -c /etc/timidity/freepats.cfg -OwM -s 22050 -idq "
                              "back.mid >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<double> levels = window_levels(dir.read("back.wav"));
        // A released note of the free instrument set dies away within 0.6 s; one that rings on
        // holds its level for a second and more.
        double end = static_cast<double>(c.notes.back().second) / 140;
        ASSERT_GE(levels.size(), static_cast<std::size_t>((end + 1.2) * 10)) << c.what;
        EXPECT_GT(*std::max_element(levels.begin(), levels.begin() + 3), -40)
            << c.what << ": heard";
        for (auto w = static_cast<std::size_t>((end + 0.6) * 10); w < (end + 1.2) * 10; w++)
            EXPECT_LT(levels[w], -55) << c.what << ": a note rings on at " << w * 100 << " ms";
    }
}

// The score of a MUS song: its events, without the header's list of instruments.
std::string score_of(const std::string &song) {
    return song.substr(le32(song, 6) & 0xFFFF, le32(song, 4) & 0xFFFF);
}

// A song of the game's kind: a hi-hat struck twice at one moment, the first louder (play,
// release, play of one key in one tick on the percussion channel), a bend, and a rest of five
// seconds before the game plays it again. Through --midi and back through --mus it is the
// same score, byte for byte.
TEST(MidiImport, TheGamesKindOfSongComesBackWithTheSameEvents) {
    Score s;
    s.event(4, 0, {0, 30});
    s.event(1, 0, {0x80 | 60, 100});
    s.event(1, 15, {0x80 | 42, 120});
    s.event(0, 15, {42});
    s.event(1, 15, {0x80 | 42, 80}, 35);
    s.event(0, 15, {42});
    s.event(1, 15, {0x80 | 42, 120});
    s.event(0, 15, {42});
    s.event(1, 15, {0x80 | 42, 80});
    s.event(2, 0, {140}, 35);
    s.event(0, 15, {42});
    s.event(0, 0, {60}, 700);
    TempDir dir;
    std::string song = s.song();
    dir.write("GAME.MUS", song);
    ASSERT_EQ(quavril(dir, {"--midi", "GAME.MUS", "GAME.mid"}).status, 0);
    Result r = quavril(dir, {"--mus", "GAME.mid", "BACK.MUS"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(score_of(dir.read("BACK.MUS")), score_of(song));
}

// A song far too long for a MUS score: refused with how much fits, or cut at a bar line.
TEST(MidiImport, ASongTooLongIsRefusedOrCutAtABarLine) {
    // 4/4 at 120 a minute: a bar is 2 s, 280 MUS ticks. Eighth notes, a held bass note and a
    // held cymbal over every two bars.
    std::string events = std::string("\x00\xff\x58\x04\x04\x02\x18\x08", 8) + organ;
    int notes = 0;
    for (int bar = 0; bar < 3000; bar++) {
        if (bar % 2 == 0) events += note_event(0, 0x90, 36, 90) + note_event(0, 0x99, 49, 90);
        for (int i = 0; i < 8; i++, notes++)
            events += note_event(0, 0x90, 60 + (bar + i) % 24, 100) +
                      note_event(48, 0x80, 60 + (bar + i) % 24, 0);
        if (bar % 2 == 1) events += note_event(0, 0x80, 36, 0) + note_event(0, 0x89, 49, 0);
    }
    TempDir dir;
    dir.write("LONG.mid", header(0, 1, 96) + track(events + end_of_track));
    Result refused = quavril(dir, {"--mus", "LONG.mid"});
    EXPECT_EQ(refused.status, 2) << refused.err;
    const std::string says =
        "quavril: LONG.mid: the song lasts 100:00 and a MUS score holds its first ";
    ASSERT_EQ(refused.err.compare(0, says.size(), says), 0) << refused.err;
    EXPECT_NE(refused.err.find("; --cut keeps those\n"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(dir).size(), 1u);

    Result cut = quavril(dir, {"--mus", "--cut", "LONG.mid"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    std::string song = dir.read("LONG.MUS");
    EXPECT_LE(le32(song, 4) & 0xFFFF, 65535u);
    MusScore as_played = read_mus(song, true);
    EXPECT_EQ(as_played.end % 280, 0u) << "the score ends at a bar line";
    EXPECT_EQ(as_played.unreleased, 0u) << "nothing sounds past the end";
    std::uint64_t bars = as_played.end / 280;
    std::size_t melody = 0, bass = 0, cymbal = 0;
    for (const MusNote &n : as_played.notes) {
        EXPECT_LE(n.start + n.length, as_played.end);
        (n.channel == 15 ? cymbal : n.key == 36 ? bass : melody)++;
    }
    EXPECT_EQ(melody, bars * 8) << "every note before the cut is there";
    EXPECT_EQ(bass, (bars + 1) / 2) << "held notes released at the cut";
    EXPECT_EQ(cymbal, (bars + 1) / 2) << "held drums released at the cut too";
    std::string kept = refused.err.substr(says.size(), refused.err.find(';') - says.size());
    EXPECT_EQ(cut.err, "quavril: LONG.mid: cut to the first " + kept + " of 100:00, " +
                           std::to_string(bars) + " bars\n");

    // A song that fits is the same with or without --cut.
    dir.write("SHORT.mid", header(0, 1, 96) + track(one_note));
    ASSERT_EQ(quavril(dir, {"--mus", "SHORT.mid", "A.MUS"}).status, 0);
    Result same = quavril(dir, {"--mus", "--cut", "SHORT.mid", "B.MUS"});
    ASSERT_EQ(same.status, 0);
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(dir.read("A.MUS"), dir.read("B.MUS"));
}

// Silence after the last note: up to ten seconds it is part of the song (a rest before the game
// plays it again); longer, the score ends at the bar line after the next and the user is told,
// the silence's length rounded as every length is.
TEST(MidiImport, SilenceAfterTheLastNoteIsKeptUpToTenSeconds) {
    const std::string one_beat_bars("\x00\xff\x58\x04\x01\x02\x18\x08", 8); // 1/4: 0.5 s
    struct Case {
        const char *what;
        std::string signature;
        std::uint32_t silence; // MIDI ticks after the last note, 96 a half second
        std::uint64_t end;     // of the score, MUS ticks
        const char *note;
    } cases[] = {
        {"half a bar", "", 192, 210, ""},
        {"three seconds, six bars of 1/4", one_beat_bars, 576, 490, ""},
        {"ten seconds", "", 1920, 1470, ""},
        {"an hour", "", 96 * 2 * 3600, 560,
         "the last 60:00 are silence after the last note; the song ends at 0:04"},
        {"3:39.77", "", 42196, 560,
         "the last 3:40 are silence after the last note; the song ends at 0:04"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("IN.mid",
                  header(0, 1, 96) + track(c.signature + organ + note_event(0, 0x90, 60, 100) +
                                           note_event(96, 0x80, 60, 0) + varlen(c.silence) +
                                           std::string("\xff\x2f\x00", 3)));
        Result r = quavril(dir, {"--mus", "IN.mid"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, *c.note ? std::string("quavril: IN.mid: ") + c.note + "\n" : "") << c.what;
        MusScore song = read_mus(dir.read("IN.MUS"), true);
        EXPECT_EQ(song.end, c.end) << c.what;
        ASSERT_EQ(song.notes.size(), 1u) << c.what;
        EXPECT_EQ(song.notes[0].length, 70u) << c.what;
    }
}

// The pitch-bend range a song sets (RPN 0) is honoured: one semitone up is 64 steps of the MUS
// wheel at every range; a bend past 2 semitones is clipped, with a warning naming the channel.
TEST(MidiImport, BendsFollowTheRangeTheSongSets) {
    struct Case {
        int semitones;       // the range set; 0: none set (2)
        int bend;            // the 14-bit bend
        int wheel;           // the MUS value
        const char *warning; // "" for none
    } cases[] = {
        {0, 8192 + 4096, 192, ""},
        {1, 16383, 192, ""},
        {2, 8192 + 4096, 192, ""},
        {12, 8192 + 683, 192, ""},
        {12, 8192 - 1365, 0, ""},
        {12, 8192 + 683 * 7, 255, "channel 1 bends by up to 7.0 semitones"},
        {12, 8192 + 2048, 255, "channel 1 bends by up to 3.0 semitones, past the 2"},
        {12, 8192 + 1378, 255, "channel 1 bends by up to 2.02 semitones, past the 2"},
    };
    // The warning names a channel's largest bend, though a smaller one comes after it.
    {
        std::string events =
            organ + std::string("\x00\xb0\x65\x00\x00\xb0\x64\x00\x00\xb0\x06\x0c", 12) +
            std::string("\x00\xe0\x7f\x7f", 4) + std::string("\x10\xe0\x00\x50", 4) + one_note;
        TempDir dir;
        dir.write("B.mid", header(0, 1, 96) + track(events));
        Result r = quavril(dir, {"--mus", "B.mid"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("channel 1 bends by up to 12.0 semitones"), std::string::npos)
            << r.err;
    }
    for (const Case &c : cases) {
        std::string events = organ;
        if (c.semitones)
            events += std::string("\x00\xb0\x65\x00\x00\xb0\x64\x00\x00\xb0\x06", 11) +
                      static_cast<char>(c.semitones) + std::string("\x00\xb0\x26\x00", 4);
        events += std::string("\x00\xe0", 2) + static_cast<char>(c.bend & 0x7F) +
                  static_cast<char>(c.bend >> 7) + one_note;
        TempDir dir;
        dir.write("B.mid", header(0, 1, 96) + track(events));
        Result r = quavril(dir, {"--mus", "B.mid"});
        ASSERT_EQ(r.status, 0) << r.err;
        MusScore song = read_mus(dir.read("B.MUS"));
        ASSERT_EQ(song.bends.size(), 1u) << c.semitones;
        EXPECT_EQ(song.bends[0].value, c.wheel) << c.semitones << " " << c.bend;
        if (*c.warning)
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "") << c.semitones;
    }
}

// Two ports: the second port's parts on MUS channels of their own, each with its instrument;
// percussion of both on channel 15.
// A song of two tracks, the second on the second port, made into P.MUS in dir.
Result two_ports(const TempDir &dir, const std::string &first, const std::string &second) {
    dir.write("P.mid",
              header(1, 2, 96) + track(first + end_of_track) + track(second + end_of_track));
    return quavril(dir, {"--mus", "P.mid"});
}

TEST(MidiImport, ASecondPortsPartsKeepTheirInstruments) {
    std::string port_two("\x00\xff\x21\x01\x01", 5);
    std::string first = std::string("\x00\xc0\x0a\x00\xc1\x0b", 6) + note_event(0, 0x90, 60, 100) +
                        note_event(0, 0x91, 62, 100) + note_event(0, 0x99, 36, 100) +
                        note_event(96, 0x80, 60, 0) + note_event(0, 0x81, 62, 0) +
                        note_event(0, 0x89, 36, 0);
    std::string second = port_two + std::string("\x00\xc0\x14\x00\xc1\x15", 6) +
                         note_event(0, 0x90, 64, 100) + note_event(0, 0x91, 65, 100) +
                         note_event(0, 0x99, 38, 100) + note_event(96, 0x80, 64, 0) +
                         note_event(0, 0x81, 65, 0) + note_event(0, 0x89, 38, 0);
    TempDir dir;
    Result r = two_ports(dir, first, second);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    MusScore song = read_mus(dir.read("P.MUS"));
    std::vector<std::pair<int, int>> programs, notes;
    for (const MusProgram &p : song.programs)
        programs.push_back({p.channel, p.program});
    for (const MusNote &n : song.notes)
        notes.push_back({n.channel, n.key});
    std::sort(programs.begin(), programs.end());
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(programs, (std::vector<std::pair<int, int>>{{0, 10}, {1, 11}, {2, 20}, {3, 21}}));
    EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{
                         {0, 60}, {1, 62}, {2, 64}, {3, 65}, {15, 36}, {15, 38}}));
}

// Where the first port takes every channel, a part of another port shares one: with a part of
// its own instrument where there is one, else the part with the fewest notes; the warning
// names both parts.
TEST(MidiImport, APartWithNoChannelOfItsOwnSharesTheBestOne) {
    std::string first;
    for (int c = 0; c < 16; c++) {
        if (c == 9) continue;
        first += std::string("\x00", 1) + static_cast<char>(0xC0 | c) + static_cast<char>(c * 2);
        int times = c == 5 ? 1 : 2; // channel 6 has the fewest notes
        for (int i = 0; i < times; i++)
            first += note_event(0, 0x90 | c, 60, 100) + note_event(48, 0x80 | c, 60, 0);
    }
    std::string second = std::string("\x00\xff\x21\x01\x01", 5) +
                         std::string("\x00\xc0\x06\x00\xc1\x63", 6) + // 6 as channel 4's; 99
                         std::string("\x00\xc2\x07", 3) + // a part without notes: no warning
                         note_event(0, 0x90, 70, 100) + note_event(0, 0x91, 72, 100) +
                         note_event(96, 0x80, 70, 0) + note_event(0, 0x81, 72, 0);
    TempDir dir;
    Result r = two_ports(dir, first, second);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quavril: P.mid: no MUS channel is free for channel 1 of port 2: it shares "
                     "one with channel 4 of port 1, which plays the same instrument\n"
                     "quavril: P.mid: no MUS channel is free for channel 2 of port 2: it shares "
                     "one with channel 6 of port 1, and plays that part's instrument\n");
    MusScore song = read_mus(dir.read("P.MUS"));
    std::map<int, int> channel_of;
    for (const MusNote &n : song.notes)
        if (n.key != 60) channel_of[n.key] = n.channel;
    EXPECT_EQ(channel_of, (std::map<int, int>{{70, 3}, {72, 5}}));
}

// Parts of a second port that share a MUS channel with a part of the first: a note-off of a
// key the sharing part never struck ends nothing, and the first part's note lasts as written.
TEST(MidiImport, APartsStrayNoteOffNeverEndsAnotherPartsNote) {
    std::string first;
    for (int c = 0; c < 16; c++)
        if (c != 9)
            first += std::string("\x00", 1) + static_cast<char>(0xC0 | c) + static_cast<char>(c) +
                     note_event(0, 0x90 | c, 60, 100);
    first += note_event(192, 0x80, 60, 0);
    for (int c = 1; c < 16; c++)
        if (c != 9) first += note_event(0, 0x80 | c, 60, 0);
    std::string second = std::string("\x00\xff\x21\x01\x01", 5) + std::string("\x00\xc0\x03", 3) +
                         note_event(24, 0x80, 60, 0) + note_event(0, 0x90, 72, 100) +
                         note_event(48, 0x80, 72, 0);
    TempDir dir;
    Result r = two_ports(dir, first, second);
    ASSERT_EQ(r.status, 0) << r.err;
    MusScore song = read_mus(dir.read("P.MUS"), true);
    int first_part = 0;
    for (const MusNote &n : song.notes) {
        if (n.key != 60) continue;
        first_part++;
        EXPECT_EQ(n.length, 140u) << "the note on MUS channel " << n.channel;
    }
    EXPECT_EQ(first_part, 15);
}

// A MIDI file through -s is the song --mus makes of it, byte for byte, with --mus's notes; one
// too long for a MUS score is cut as --cut cuts it, and the line says how much went in.
TEST(MidiImport, AMidiSongGoesStraightIntoAWad) {
    TempDir dir;
    std::string fits = header(0, 1, 96) + track(organ + note_event(0, 0x90, 60, 100) +
                                                note_event(96, 0x80, 60, 0) + end_of_track);
    dir.write("CITY.MID", fits);
    ASSERT_EQ(quavril(dir, {"--mus", "CITY.MID", "CITY.MUS"}).status, 0);
    Result put = quavril(dir, {"e1m3", "-f", "MY.WAD", "-s", "CITY.MID"});
    ASSERT_EQ(put.status, 0) << put.err;
    std::string song = dir.read("CITY.MUS");
    EXPECT_EQ(put.out,
              "MY.WAD created with D_E1M3 (e1m3) (" + std::to_string(song.size()) + " bytes)\n");
    ReadWad made = parse_wad(dir.read("MY.WAD"));
    ASSERT_EQ(made.lumps.size(), 1u);
    EXPECT_EQ(made.lumps[0].data, song);

    std::string events = std::string("\x00\xff\x58\x04\x04\x02\x18\x08", 8) + organ;
    for (int bar = 0; bar < 3000; bar++)
        for (int i = 0; i < 8; i++)
            events += note_event(0, 0x90, 60 + (bar + i) % 24, 100) +
                      note_event(48, 0x80, 60 + (bar + i) % 24, 0);
    dir.write("LONG.mid", header(0, 1, 96) + track(events + end_of_track));
    Result cut = quavril(dir, {"--mus", "LONG.mid", "--cut", "LONG.MUS"}); // flags anywhere
    ASSERT_EQ(cut.status, 0) << cut.err;
    Result long_put = quavril(dir, {"e1m4", "-f", "MY.WAD", "-s", "LONG.mid"});
    ASSERT_EQ(long_put.status, 0) << long_put.err;
    std::string long_song = dir.read("LONG.MUS");
    EXPECT_EQ(parse_wad(dir.read("MY.WAD")).lumps.at(1).data, long_song);
    std::string kept = cut.err.substr(cut.err.find("the first ") + 10, 5);
    EXPECT_EQ(long_put.out, "D_E1M4 (e1m4) added to MY.WAD (" + std::to_string(long_song.size()) +
                                " bytes: the first " + kept + " of 100:00)\n");
    EXPECT_EQ(long_put.err, cut.err) << "--mus's notes";

    dir.write("BROKEN.mid", fits.substr(0, 10));
    auto before = snapshot(dir);
    Result broken = quavril(dir, {"e1m5", "-f", "MY.WAD", "-s", "BROKEN.mid"});
    Result as_mus = quavril(dir, {"--mus", "BROKEN.mid", "B.MUS"});
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.err, as_mus.err);
    EXPECT_TRUE(snapshot(dir) == before) << "nothing changed";
}

// Without OUT, --mus writes an 8.3 name of the current directory, so that the front end lists
// it, and never over a file of that name in any case.
TEST(MidiImport, WithoutOutTheSongGetsADosNameHere) {
    struct Case {
        const char *midi, *mus;
    } cases[] = {
        {"flying_scotsman.mid", "FLYING_S.MUS"}, {"my song.mid", "MY_SONG.MUS"},
        {"a--b..c!!.MID", "A--B_C_.MUS"},        {"sub/tune.mid", "TUNE.MUS"},
        {"\xc3\xa9t\xc3\xa9.mid", "_T_.MUS"},    {"x", "X.MUS"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        mkdir(dir.file("sub").c_str(), 0755);
        dir.write(c.midi, header(0, 1, 96) + track(one_note));
        Result r = quavril(dir, {"--mus", c.midi});
        ASSERT_EQ(r.status, 0) << c.midi << ": " << r.err;
        EXPECT_EQ(r.out, std::string(c.mus) + " written from " + c.midi + "\n");
        EXPECT_EQ(dir.read(c.mus).compare(0, 4, "MUS\x1a"), 0) << c.midi;
    }
    TempDir dir;
    dir.write("tune.mid", header(0, 1, 96) + track(one_note));
    dir.write("Tune.mus", "mine");
    auto before = snapshot(dir);
    Result r = quavril(dir, {"--mus", "tune.mid"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quavril: cannot write TUNE.MUS: Tune.mus is there already; name another "
                     "file as OUT (nothing was created)\n");
    EXPECT_EQ(snapshot(dir), before);
}

// Flams and rolls faster than a tick, strikes at once and a short strike under a long one: the
// song --mus makes of them comes back byte for byte through --midi and --mus.
TEST(MidiImport, ASongTheImportMadeComesBackByteForByte) {
    const std::string flam = organ + note_event(0, 0x90, 60, 120) + note_event(1, 0x80, 60, 0) +
                             note_event(2, 0x90, 60, 60) + note_event(480, 0x80, 60, 0);
    std::string roll = organ;
    for (int i = 0; i < 12; i++) // 24 strikes a tenth of a tick apart
        roll += note_event(i ? 2 : 0, 0x90, 62, 100) + note_event(1, 0x80, 62, 0);
    const std::string at_once = organ + note_event(0, 0x90, 64, 100) + note_event(1, 0x80, 64, 0) +
                                note_event(0, 0x90, 64, 90) + note_event(960, 0x80, 64, 0);
    const std::string under = organ + note_event(0, 0x90, 65, 100) + note_event(480, 0x90, 65, 80) +
                              note_event(100, 0x80, 65, 0) + note_event(800, 0x80, 65, 0);
    for (const std::string &events : {flam, roll, at_once, under, flam + roll + at_once + under}) {
        TempDir dir;
        dir.write("IN.mid", header(0, 1, 960) + track(events + end_of_track));
        ASSERT_EQ(quavril(dir, {"--mus", "IN.mid", "A.MUS"}).status, 0);
        ASSERT_EQ(quavril(dir, {"--midi", "A.MUS", "A.mid"}).status, 0);
        Result back = quavril(dir, {"--mus", "A.mid", "B.MUS"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(dir.read("A.MUS"), dir.read("B.MUS"));
        MusScore song = read_mus(dir.read("A.MUS"), true);
        EXPECT_EQ(song.unreleased, 0u);
        for (const MusNote &n : song.notes)
            EXPECT_GE(n.length, 1u) << "a play and its release in one tick, key " << n.key;
    }
}

#ifdef QUAVRIL_HAVE_FM
// A flam on FM: the loud first strike, 1 ms long, is heard for its tick before the quiet second
// one, which the rules move to the next tick.
TEST(MidiImport, TheFirstStrikeOfAFlamIsHeardOnFm) {
    TempDir dir;
    dir.write("IN.mid",
              header(0, 1, 960) +
                  track(organ + note_event(0, 0x90, 60, 127) + note_event(2, 0x80, 60, 0) +
                        note_event(2, 0x90, 60, 30) + note_event(960, 0x80, 60, 0) + end_of_track));
    ASSERT_EQ(quavril(dir, {"--mus", "IN.mid", "F.MUS"}).status, 0);
    Result r = quavril(dir, {"--play", "F.MUS", "--synth", "fm", "--bank",
                             std::string(QVFACE_DEMO_DIR) + "/DEMO.WAD", "--wav", "F.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    Wav w = read_wav(dir.file("F.wav"));
    double first = loudness(w, 0.001, 0.007), second = loudness(w, 0.05, 0.3);
    EXPECT_GT(first, second + 6) << "the first strike is lost";
}
#endif

// Each direction given the other's file says which option it wants.
TEST(MidiImport, TheWrongDirectionPointsToTheRightOne) {
    TempDir dir;
    dir.write("S.MUS", tune);
    dir.write("T.mid", header(0, 1, 96) + track(one_note));
    Result mus = quavril(dir, {"--mus", "S.MUS"});
    EXPECT_EQ(mus.status, 2);
    EXPECT_EQ(mus.err, "quavril: S.MUS is a MUS song already; --midi makes a MIDI file of it\n");
    Result midi = quavril(dir, {"--midi", "T.mid"});
    EXPECT_EQ(midi.status, 2);
    EXPECT_EQ(midi.err,
              "quavril: T.mid is a MIDI file, not a MUS song; --mus makes a MUS song of it\n");
    EXPECT_EQ(snapshot(dir).size(), 2u);
}

} // namespace
