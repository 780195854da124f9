// quavril --play --synth fm: the game's FM sound, judged by the sound. The banks are the tests'
// own: every voice a sine (a silent modulator, a carrier of multiple 1), so that each voice
// sounding is one clear partial at the pitch the driver gives it.
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quavril_tools.h"
#include "wav_tools.h"

namespace {

#ifdef QUAVRIL_HAVE_FM

constexpr int ticks = 140; // a second

// What a test bank's instrument is beyond a sine of note offset -12.
struct Sine {
    int offset = -12, second_offset = -12;
    bool fixed = false, two_voices = false;
    int fine_tune = 128, fixed_note = 0;
};

std::string sine_voice(int offset) {
    // Modulator: sustaining, multiple 1, fast attack, level 0x3F (silent). Carrier: the same at
    // full level, released fast. Feedback 0, frequency modulation: the carrier's sine alone.
    std::string v = {'\x21', '\xF0', '\x0F', '\0', '\0', '\x3F', '\0',
                     '\x21', '\xF0', '\x0F', '\0', '\0', '\0',   '\0'};
    return v + le(static_cast<std::uint16_t>(offset), 2);
}

// A bank of 175 sines; instruments listed in special are as they say.
std::string sine_bank(const std::map<int, Sine> &special = {}) {
    std::string bank = "#OPL_II#";
    for (int i = 0; i < 175; i++) {
        Sine s = special.count(i) ? special.at(i) : Sine{};
        bank += le((s.fixed ? 1 : 0) | (s.two_voices ? 4 : 0), 2) + static_cast<char>(s.fine_tune) +
                static_cast<char>(s.fixed_note) + sine_voice(s.offset) +
                sine_voice(s.second_offset);
    }
    for (int i = 0; i < 175; i++)
        bank += std::string(32, '\0');
    return bank;
}

// The pitch the driver plays a note at: MIDI key note, one octave up.
double driver_hz(int note) {
    return 440 * std::pow(2.0, (note - 57) / 12.0);
}

// A song: on channel ch (its instrument program), keys struck together for a second, then
// released and a second of silence.
std::string chord(int program, std::vector<int> keys, int ch = 0) {
    Score s;
    if (ch != 15) s.event(4, ch, {0, program});
    for (std::size_t i = 0; i < keys.size(); i++)
        s.event(1, ch, {0x80 | keys[i], 127}, i + 1 == keys.size() ? ticks : 0);
    for (std::size_t i = 0; i < keys.size(); i++)
        s.event(0, ch, {keys[i]}, i + 1 == keys.size() ? ticks : 0);
    return s.song();
}

// The song rendered through FM with the bank: the sound, or a problem.
Wav fm_render(const TempDir &dir, const std::string &song, const std::string &bank,
              std::vector<std::string> more = {}) {
    dir.write("SONG.MUS", song);
    dir.write("BANK.lmp", bank);
    unlink(dir.file("OUT.wav").c_str());
    std::vector<std::string> args = {"--play", "SONG.MUS", "--synth", "fm",
                                     "--bank", "BANK.lmp", "--wav",   "OUT.wav"};
    args.insert(args.end(), more.begin(), more.end());
    Result r = quavril(dir, args);
    Wav w = read_wav(dir.file("OUT.wav"));
    if (r.status != 0) w.problem = "status " + std::to_string(r.status) + ": " + r.err;
    return w;
}

// The partials of hz present in the first second: those within 15 dB of the strongest.
int heard(const Wav &w, const std::vector<double> &hz) {
    std::vector<double> levels;
    for (double f : hz)
        levels.push_back(level_at(w, 0.2, 0.9, f));
    double top = *std::max_element(levels.begin(), levels.end());
    return static_cast<int>(
        std::count_if(levels.begin(), levels.end(), [&](double l) { return l > top - 15; }));
}

TEST(QuavrilFm, EachVoiceSoundsAtThePitchTheDriverGivesIt) {
    struct Case {
        const char *what;
        std::map<int, Sine> bank;
        std::string song;
        double hz;
    } cases[] = {
        {"note offset -12: the key's own pitch", {}, chord(0, {69}), 440},
        {"note offset 0: an octave up", {{5, {0, 0}}}, chord(5, {69}), 880},
        {"fixed pitch, key 60",
         {{7, {-12, -12, true, false, 128, 81}}},
         chord(7, {60}),
         driver_hz(81)},
        {"fixed pitch, key 72",
         {{7, {-12, -12, true, false, 128, 81}}},
         chord(7, {72}),
         driver_hz(81)},
        {"a key past the top folded down by octaves",
         {{9, {40, 40}}},
         chord(9, {69}),
         driver_hz(69 + 40 - 24)},
        {"percussion key 38: instrument 131, note 60",
         {{131, {-12, -12, true, false, 128, 74}}},
         chord(0, {38}, 15),
         driver_hz(74)},
        {"percussion key 36 plays instrument 129, a sine at note 60 less 12",
         {},
         chord(0, {36}, 15),
         driver_hz(48)},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Wav w = fm_render(dir, c.song, sine_bank(c.bank));
        ASSERT_EQ(w.problem, "") << c.what;
        EXPECT_GT(loudness(w, 0.1, 0.9), -40) << c.what << ": heard";
        EXPECT_NEAR(cents(c.hz, pitch(w, 0.1, 0.9)), 0, 10) << c.what;
        EXPECT_LT(loudness(w, 1.5, 1.9), -60) << c.what << ": released";
    }
}

// A two-voice instrument with a fine tune of 192: its second voice a semitone above the first.
TEST(QuavrilFm, ASecondVoiceSoundsAtItsFineTune) {
    TempDir dir;
    Wav w = fm_render(dir, chord(3, {69}), sine_bank({{3, {-12, -12, false, true, 192, 0}}}));
    ASSERT_EQ(w.problem, "");
    double first = level_at(w, 0.2, 0.9, 440), second = level_at(w, 0.2, 0.9, 466.16),
           between = level_at(w, 0.2, 0.9, 415.3);
    EXPECT_NEAR(first, second, 3);
    EXPECT_GT(second, between + 20) << "two partials a semitone apart, nothing a semitone below";
}

// An FM song ends with its sound: the WAV ends within 2 s of the song's end, in both modes,
// for the demo's songs with its own bank (whose voices leave the chip's output at an offset and
// some quietly ringing), as General MIDI does.
TEST(QuavrilFm, TheSoundEndsWithTheSong) {
    TempDir dir;
    std::string demo = QVFACE_DEMO_DIR;
    for (const char *song : {"TUNE001.MUS", "TUNE002.MUS", "TUNE010.MUS"})
        for (const char *mode : {"", "--opl3"}) {
            std::vector<std::string> args = {"--play", demo + "/" + song,  "--synth", "fm",
                                             "--bank", demo + "/DEMO.WAD", "--wav",   "OUT.wav"};
            if (*mode) args.push_back(mode);
            unlink(dir.file("OUT.wav").c_str());
            Result r = quavril(dir, args);
            ASSERT_EQ(r.status, 0) << song << " " << mode << ": " << r.err;
            Wav w = read_wav(dir.file("OUT.wav"));
            double seconds = static_cast<double>(w.mono.size()) / w.rate;
            double song_seconds = read_mus(file_bytes(demo + "/" + song)).end / 140.0;
            EXPECT_GE(seconds, song_seconds) << song << " " << mode;
            EXPECT_LT(seconds, song_seconds + 2.0) << song << " " << mode << ": runs on past it";
        }
}

// The pitch wheel bends a semitone either way at a quarter of its range from the centre, and
// is back at the note when centred.
TEST(QuavrilFm, ThePitchWheelBendsBySemitones) {
    struct Case {
        int wheel;
        double hz;
    } cases[] = {{192, 440 * std::pow(2.0, 1.0 / 12)}, // key 69 at the bank's offset: 440 Hz
                 {64, 440 * std::pow(2.0, -1.0 / 12)},
                 {128, 440},
                 {255, 440 * std::pow(2.0, 127.0 / 64 / 12)}};
    for (const Case &c : cases) {
        Score s;
        s.event(4, 0, {0, 0});
        s.event(2, 0, {c.wheel});
        s.event(1, 0, {0x80 | 69, 127}, ticks);
        s.event(0, 0, {69}, ticks / 2);
        TempDir dir;
        Wav w = fm_render(dir, s.song(), sine_bank());
        ASSERT_EQ(w.problem, "") << c.wheel;
        EXPECT_NEAR(cents(c.hz, pitch(w, 0.2, 0.9)), 0, 10) << "the wheel at " << c.wheel;
    }
}

// A voice freed is taken again last: a note's release rings on under the next note, which gets
// a voice that has been free longer.
TEST(QuavrilFm, AReleaseRingsOnUnderTheNextNote) {
    Sine slow; // its carrier released slowly: a tail of about a second
    std::string bank = sine_bank({{1, slow}});
    std::size_t at = 8 + 1 * 36 + 4 + 7 + 2; // instrument 1, first voice, carrier's release
    bank[at] = '\x03';
    Score s;
    s.event(4, 0, {0, 1});
    s.event(4, 1, {0, 0});
    s.event(1, 0, {0x80 | 69, 127}, ticks / 2); // A4 for half a second, then released
    s.event(0, 0, {69});
    s.event(1, 1, {0x80 | 76, 127}, ticks / 2); // E5 at once on another channel
    s.event(0, 1, {76}, ticks);
    TempDir dir;
    Wav w = fm_render(dir, s.song(), bank);
    ASSERT_EQ(w.problem, "");
    double tail = level_at(w, 0.55, 0.8, 440), next = level_at(w, 0.55, 0.8, 659.26);
    EXPECT_GT(next, -40) << "the next note sounds";
    EXPECT_GT(tail, next - 30) << "the first note's release is cut";
}

// The channel volume is capped at 120 as the driver caps it: 127 as loud as 120, 100 quieter.
TEST(QuavrilFm, TheChannelVolumeIsCappedAt120) {
    std::map<int, double> level;
    for (int volume : {100, 120, 127}) {
        Score s;
        s.event(4, 0, {0, 0});
        s.event(4, 0, {3, volume});
        s.event(1, 0, {0x80 | 69, 127}, ticks);
        s.event(0, 0, {69}, ticks / 2);
        TempDir dir;
        Wav w = fm_render(dir, s.song(), sine_bank());
        ASSERT_EQ(w.problem, "") << volume;
        level[volume] = loudness(w, 0.2, 0.9);
    }
    EXPECT_NEAR(level[127], level[120], 0.3);
    EXPECT_LT(level[100], level[120] - 1.0);
}

// Twelve keys at once: nine voices in OPL2 mode, eighteen in OPL3.
TEST(QuavrilFm, OplTwoHasNineVoicesAndOplThreeEighteen) {
    std::vector<int> keys;
    std::vector<double> hz;
    for (int i = 0; i < 12; i++) {
        keys.push_back(48 + 3 * i);
        hz.push_back(440 * std::pow(2.0, (48 + 3 * i - 69) / 12.0));
    }
    TempDir dir;
    Wav two = fm_render(dir, chord(0, keys), sine_bank());
    ASSERT_EQ(two.problem, "");
    EXPECT_EQ(heard(two, hz), 9);
    Wav three = fm_render(dir, chord(0, keys), sine_bank(), {"--opl3"});
    ASSERT_EQ(three.problem, "");
    EXPECT_EQ(heard(three, hz), 12);
}

// Pan in OPL3 mode as the MUS format means it: 0 left, 127 right, 64 both.
TEST(QuavrilFm, PanIsLeftAtZeroAndRightAtTheTop) {
    for (int pan : {0, 64, 127}) {
        Score s;
        s.event(4, 0, {0, 0});
        s.event(4, 0, {4, pan});
        s.event(1, 0, {0x80 | 69, 127}, ticks);
        s.event(0, 0, {69}, ticks);
        TempDir dir;
        Wav w = fm_render(dir, s.song(), sine_bank(), {"--opl3"});
        ASSERT_EQ(w.problem, "");
        double left = loudness_of(w.left, w.rate, 0.2, 0.9),
               right = loudness_of(w.right, w.rate, 0.2, 0.9);
        if (pan == 0) {
            EXPECT_GT(left, right + 40) << "pan 0";
        } else if (pan == 127) {
            EXPECT_GT(right, left + 40) << "pan 127";
        } else {
            EXPECT_NEAR(left, right, 1) << "pan 64";
        }
    }
}

// The driver's measured rules. When every voice is busy, the voice taken back is of the channel
// that first got an event last (not of the highest-numbered one): here channel 5 starts the song
// and channel 0 follows, so a new note on 5 takes the last of channel 0's voices.
TEST(QuavrilFm, AVoiceIsTakenBackByTheOrderChannelsBegan) {
    Score s;
    s.event(4, 5, {0, 0});
    s.event(4, 0, {0, 0});
    s.event(1, 5, {0x80 | 45, 127}); // 110 Hz, the song's first note, held
    for (int k = 0; k < 8; k++)
        s.event(1, 0, {0x80 | (60 + 2 * k), 127}, k == 7 ? ticks / 2 : 0); // the other 8 voices
    s.event(1, 5, {0x80 | 81, 127}, ticks);                                // a tenth note at 880 Hz
    s.event(0, 5, {45});
    s.event(0, 5, {81});
    for (int k = 0; k < 8; k++)
        s.event(0, 0, {60 + 2 * k});
    TempDir dir;
    Wav w = fm_render(dir, s.song(), sine_bank());
    ASSERT_EQ(w.problem, "");
    auto hz = [](int key) { return 440 * std::pow(2.0, (key - 69) / 12.0); };
    EXPECT_GT(level_at(w, 0.6, 1.4, hz(81)), -45) << "the tenth note sounds";
    EXPECT_GT(level_at(w, 0.6, 1.4, hz(45)), level_at(w, 0.1, 0.45, hz(45)) - 3)
        << "the first channel's note was taken back";
    EXPECT_LT(level_at(w, 0.6, 1.4, hz(74)), level_at(w, 0.1, 0.45, hz(74)) - 20)
        << "the last voice of the channel that began last sounds on";
}

// Frequency numbers are rounded down in the lowest block that fits, as the driver rounds them:
// each note of an octave at that pitch, where rounding to the nearest is up to 3.4 cents away.
TEST(QuavrilFm, FrequencyNumbersAreRoundedDown) {
    int told_apart = 0;
    for (int key = 60; key < 72; key++) {
        double hz = 440 * std::pow(2.0, (key - 69) / 12.0); // the key at the bank's offset
        int block = 0;
        auto fnum = [&](int b, bool down) {
            double f = hz * (1 << (20 - b)) / 49716;
            return down ? std::floor(f) : std::round(f);
        };
        while (fnum(block, true) > 1023)
            block++;
        double down = fnum(block, true) * 49716 / (1 << (20 - block)),
               nearest = fnum(block, false) * 49716 / (1 << (20 - block));
        told_apart += std::abs(cents(down, nearest)) > 2;
        TempDir dir;
        Wav w = fm_render(dir, chord(0, {key}), sine_bank());
        ASSERT_EQ(w.problem, "") << key;
        // The emulator's clock puts every pitch about 0.7 cents high.
        EXPECT_NEAR(cents(down, pitch(w, 0.1, 0.9)), 0, 1.2) << "key " << key;
    }
    EXPECT_GE(told_apart, 3) << "the keys tell the two roundings apart";
}

// Levels as the driver computes them, with no headroom of ours: note volume 5 at channel volume
// 120 is level 60 and note volume 127 level 1, 59 steps of 0.75 dB apart.
TEST(QuavrilFm, QuietNotesAreAsQuietAsTheDriverMakesThem) {
    std::map<int, double> level;
    for (int volume : {5, 127}) {
        Score s;
        s.event(4, 0, {0, 0});
        s.event(4, 0, {3, 120});
        s.event(1, 0, {0x80 | 69, volume}, ticks);
        s.event(0, 0, {69}, ticks / 2);
        TempDir dir;
        Wav w = fm_render(dir, s.song(), sine_bank());
        ASSERT_EQ(w.problem, "") << volume;
        level[volume] = level_at(w, 0.2, 0.9, 440);
    }
    EXPECT_NEAR(level[127] - level[5], 59 * 0.75, 1.0);
}

// The pan bits go to a voice only when it loads an instrument: a voice that plays again with
// the instrument it holds keeps the side it was loaded with, whatever the pan is now.
TEST(QuavrilFm, APanChangeReachesOnlyVoicesThatLoadAnInstrument) {
    Score s;
    s.event(4, 0, {0, 0});
    s.event(4, 0, {4, 0});         // left
    for (int i = 0; i < 18; i++) { // each of the 18 voices loaded with the sine, on the left
        s.event(1, 0, {0x80 | 69, 127}, 7);
        s.event(0, 0, {69}, 7);
    }
    s.event(4, 0, {4, 127}, ticks / 2); // right, and the first voice again
    s.event(1, 0, {0x80 | 69, 127}, ticks);
    s.event(0, 0, {69}, ticks / 2);
    TempDir dir;
    Wav w = fm_render(dir, s.song(), sine_bank(), {"--opl3"});
    ASSERT_EQ(w.problem, "");
    double from = 18 * 14 / 140.0 + 0.5 + 0.1, to = from + 0.7;
    EXPECT_GT(loudness_of(w.left, w.rate, from, to), loudness_of(w.right, w.rate, from, to) + 40);
}

// Where the bank comes from: --bank (a WAD or the lump), else the -f WAD's own, else the
// IWAD's; and the synthesizer the tool takes when none is named.
TEST(QuavrilFm, TheBankAndTheSynthesizerAreFoundInTheirOrder) {
    // Each bank plays instrument 0 at a pitch of its own.
    auto bank_at = [](int note) { return sine_bank({{0, {-12, -12, true, false, 128, note}}}); };
    const std::string song = chord(0, {69});
    TempDir dir;
    dir.write("SONG.MUS", song);
    ASSERT_EQ(mkdir(dir.file("game").c_str(), 0755), 0);
    dir.write("qvface.ini", "game\n");
    dir.write("game/MAIN.WAD", make_wad("IWAD", {{"GENMIDI", bank_at(60)}, {"D_E1M1", song}}));
    dir.write("P.WAD", make_wad("PWAD", {{"D_E1M1", song}, {"GENMIDI", bank_at(64)}}));
    dir.write("BARE.WAD", make_wad("PWAD", {{"D_E1M1", song}}));
    dir.write("B.WAD", make_wad("PWAD", {{"GENMIDI", bank_at(67)}}));
    dir.write("B.lmp", bank_at(71));
    const std::string timgm = "QUAVRIL_SOUNDFONT=/usr/share/sounds/sf2/TimGM6mb.sf2";
    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        double hz; // 440: General MIDI, the key's own pitch
    } cases[] = {
        {"--bank of a lump", {"SONG.MUS", "--synth", "fm", "--bank", "B.lmp"}, {}, driver_hz(71)},
        {"--bank of a WAD over the -f WAD's",
         {"d_e1m1", "-f", "P.WAD", "--synth", "fm", "--bank", "B.WAD"},
         {},
         driver_hz(67)},
        {"the -f WAD's own over the IWAD's",
         {"d_e1m1", "-f", "P.WAD", "--synth", "fm"},
         {},
         driver_hz(64)},
        {"the IWAD's where the -f WAD has none",
         {"d_e1m1", "-f", "BARE.WAD", "--synth", "fm"},
         {},
         driver_hz(60)},
        {"the IWAD's for a song file", {"SONG.MUS", "--synth", "fm"}, {}, driver_hz(60)},
        {"no --synth, no SoundFont named, a bank found: FM", {"SONG.MUS"}, {}, driver_hz(60)},
        {"no --synth, a SoundFont named: General MIDI", {"SONG.MUS"}, {timgm}, 440},
        {"QUAVRIL_SYNTH=fm over a SoundFont named",
         {"SONG.MUS"},
         {timgm, "QUAVRIL_SYNTH=fm"},
         driver_hz(60)},
        {"--synth gm over QUAVRIL_SYNTH=fm",
         {"SONG.MUS", "--synth", "gm"},
         {timgm, "QUAVRIL_SYNTH=fm"},
         440},
    };
#ifdef QUAVRIL_HAVE_SYNTH
    const bool general_midi = true;
#else
    const bool general_midi = false; // built without it: its rows say nothing here
#endif
    for (const Case &c : cases) {
        if (c.hz == 440 && !general_midi) continue;
        unlink(dir.file("OUT.wav").c_str());
        std::vector<std::string> args = {"--play"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--wav", "OUT.wav"});
        Result r = quavril(dir, args, with_env(c.env));
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        Wav w = read_wav(dir.file("OUT.wav"));
        ASSERT_EQ(w.problem, "") << c.what;
        EXPECT_NEAR(cents(c.hz, pitch(w, 0.1, 0.9)), 0, 10) << c.what;
    }
    // Without any bank the tool's choice is General MIDI.
    if (!general_midi) return;
    unlink(dir.file("qvface.ini").c_str());
    unlink(dir.file("OUT.wav").c_str());
    Result gm = quavril(dir, {"--play", "SONG.MUS", "--wav", "OUT.wav"});
    ASSERT_EQ(gm.status, 0) << gm.err;
    EXPECT_NEAR(cents(440, pitch(read_wav(dir.file("OUT.wav")), 0.1, 0.9)), 0, 10);
}

// Every refusal: status, one line naming what is wrong and where, no file written.
TEST(QuavrilFm, RefusalsSayWhatIsWrongAndWriteNothing) {
    TempDir dir;
    dir.write("SONG.MUS", chord(0, {69}));
    dir.write("SHORT.lmp", sine_bank().substr(0, 11000));
    dir.write("HEADLESS.lmp", "#OPL_IX#" + sine_bank().substr(8));
    dir.write("NOBANK.WAD", make_wad("PWAD", {{"D_E1M1", chord(0, {69})}}));
    dir.write("BAD.WAD", make_wad("PWAD", {{"GENMIDI", "too short"}}));
    dir.write("GOOD.lmp", sine_bank());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"SONG.MUS", "--synth", "fm"},
         2,
         "quavril: no instrument bank (GENMIDI) found: no IWAD (no settings file qvface.ini here "
         "to name the WAD directory); name one with --bank\n"},
        {{"d_e1m1", "-f", "NOBANK.WAD", "--synth", "fm"},
         2,
         "quavril: no instrument bank (GENMIDI) found: not in NOBANK.WAD, no IWAD (no settings "
         "file qvface.ini here to name the WAD directory); name one with --bank\n"},
        {{"SONG.MUS", "--bank", "SHORT.lmp"}, 2, "quavril: SHORT.lmp is not an instrument bank\n"},
        {{"SONG.MUS", "--bank", "HEADLESS.lmp"},
         2,
         "quavril: HEADLESS.lmp is not an instrument bank\n"},
        {{"SONG.MUS", "--bank", "BAD.WAD"}, 2, "quavril: BAD.WAD is not an instrument bank\n"},
        {{"SONG.MUS", "--bank", "NOBANK.WAD"},
         2,
         "quavril: NOBANK.WAD holds no instrument bank (GENMIDI)\n"},
        {{"SONG.MUS", "--bank", "NONE.lmp"},
         2,
         "quavril: cannot read the bank NONE.lmp: No such file or directory\n"},
        {{"SONG.MUS", "--synth", "opl"},
         1,
         "quavril: --synth takes fm or gm, not opl; quavril --help shows the usage\n"},
        {{"SONG.MUS", "--synth", "gm", "--opl3", "--soundfont",
          "/usr/share/sounds/sf2/TimGM6mb.sf2"},
         1,
         "quavril: --opl3 is for the FM synthesizer, not General MIDI; quavril --help shows "
         "the usage\n"},
    };
    for (const Case &c : cases) {
        auto before = snapshot(dir);
        std::vector<std::string> args = {"--play"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--wav", "OUT.wav"});
        Result r = quavril(dir, args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(dir), before) << r.err;
    }
}

// A bank of any bytes plays without a fault: each register takes only its own bits.
TEST(QuavrilFm, ABankOfAnyBytesPlays) {
    std::mt19937 random(11);
    for (int round = 0; round < 5; round++) {
        std::string bank = "#OPL_II#";
        while (bank.size() < 11908)
            bank += static_cast<char>(random());
        std::vector<int> keys;
        for (int i = 0; i < 20; i++)
            keys.push_back(static_cast<int>(random() % 128));
        TempDir dir;
        Wav w = fm_render(dir, chord(static_cast<int>(random() % 128), keys), bank, {"--opl3"});
        EXPECT_EQ(w.problem, "") << "round " << round;
        Wav drums = fm_render(dir, chord(0, keys, 15), bank);
        EXPECT_EQ(drums.problem, "") << "round " << round;
    }
}

// The FM sound at the driver's loudness: eighteen voices at full volume never clip.
TEST(QuavrilFm, EighteenVoicesAtFullVolumeAndADenseSongClampAsTheChipDoes) {
    std::vector<int> keys;
    for (int i = 0; i < 18; i++)
        keys.push_back(40 + 2 * i);
    TempDir dir;
    Wav w = fm_render(dir, chord(0, keys), sine_bank(), {"--opl3"});
    ASSERT_EQ(w.problem, "");
    EXPECT_LT(peak(w), 32767.0 / 32768) << "a sample clipped";
    EXPECT_GT(loudness(w, 0.2, 0.9), -20) << "loud";

    // A dense song with the demo's bank, whose patches add their operators: in OPL3 mode the
    // chip's mix passes full scale and the chip clamps it, as the engine's does; it never
    // wraps round.
    dir.write("DENSE.MUS", dense_song());
    for (bool opl3 : {false, true}) {
        unlink(dir.file("DENSE.wav").c_str());
        std::vector<std::string> args = {"--play",  "DENSE.MUS",
                                         "--synth", "fm",
                                         "--bank",  std::string(QVFACE_DEMO_DIR) + "/DEMO.WAD",
                                         "--wav",   "DENSE.wav"};
        if (opl3) args.push_back("--opl3");
        ASSERT_EQ(quavril(dir, args).status, 0) << opl3;
        Wav dense = read_wav(dir.file("DENSE.wav"));
        ASSERT_EQ(dense.problem, "") << opl3;
        if (!opl3) {
            EXPECT_LT(peak(dense), 32767.0 / 32768) << "OPL2: a sample clipped";
        }
        double jump = 0;
        for (std::size_t i = 1; i < dense.left.size(); i++)
            jump = std::max(jump, std::abs(dense.left[i] - dense.left[i - 1]));
        EXPECT_LT(jump, 1.5) << "OPL3 " << opl3 << ": the sound wrapped round";
        EXPECT_GT(loudness(dense, 0.5, 3.5), -20) << "OPL3 " << opl3 << ": loud";
    }
}

// The demo's own bank, in its game WAD: its songs are heard through FM with no SoundFont named,
// as --synth fm plays them, every drum of the kit among them.
TEST(QuavrilFm, TheDemosBankIsHeard) {
    const std::string demo = QVFACE_DEMO_DIR;
    TempDir dir;
    dir.write("qvface.ini", demo + "\n");
    std::ifstream in(demo + "/TUNE003.MUS", std::ios::binary); // one with a percussion part
    dir.write("TUNE003.MUS", std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(quavril(dir, {"--play", "TUNE003.MUS", "--wav", "CHOSEN.wav"}).status, 0);
    ASSERT_EQ(quavril(dir, {"--play", "TUNE003.MUS", "--synth", "fm", "--wav", "FM.wav"}).status,
              0);
    EXPECT_EQ(dir.read("CHOSEN.wav"), dir.read("FM.wav"));
    Wav w = read_wav(dir.file("FM.wav"));
    ASSERT_EQ(w.problem, "");
    for (double t = 0; t < 3; t += 0.5)
        EXPECT_GT(loudness(w, t, t + 0.5), -40) << t;
    // Each key of the kit, a fifth of a second apart: each is heard.
    Score kit;
    for (int key = 35; key <= 81; key++)
        kit.event(1, 15, {0x80 | key, 127}, ticks / 5);
    dir.write("KIT.MUS", kit.song());
    ASSERT_EQ(quavril(dir, {"--play", "KIT.MUS", "--wav", "KIT.wav"}).status, 0);
    Wav drums = read_wav(dir.file("KIT.wav"));
    ASSERT_EQ(drums.problem, "");
    for (int key = 35; key <= 81; key++) {
        double at = (key - 35) * 0.2;
        EXPECT_GT(loudness(drums, at, at + 0.05), -45) << "key " << key;
    }
}

#ifdef QUAVRIL_HAVE_SYNTH
// Live, through the synthesizer library's audio driver, either synthesizer: here the ALSA
// driver, its default device a file of the test's own (16-bit stereo) in front of the null
// device, which takes the sound as fast as it comes.
TEST(QuavrilFm, TheAudioOutputPlaysEitherSynthesizer) {
    TempDir dir;
    dir.write("SONG.MUS", chord(0, {69}));
    dir.write("BANK.lmp", sine_bank());
    dir.write("asound.conf", "</usr/share/alsa/alsa.conf>\n"
                             "pcm.!default { type plug slave { pcm \"heard\" format S16_LE rate "
                             "44100 channels 2 } }\n"
                             "pcm.heard { type file slave.pcm \"null\" file \"" +
                                 dir.file("heard.raw") + "\" format \"raw\" }\n");
    for (const std::vector<std::string> &synth :
         {std::vector<std::string>{"--synth", "fm", "--bank", "BANK.lmp"},
          {"--synth", "gm", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2"}}) {
        unlink(dir.file("heard.raw").c_str());
        std::vector<std::string> args = {"--play", "SONG.MUS"};
        args.insert(args.end(), synth.begin(), synth.end());
        Result r = quavril(
            dir, args,
            with_env({"QUAVRIL_AUDIO=alsa", "ALSA_CONFIG_PATH=" + dir.file("asound.conf")}));
        ASSERT_EQ(r.status, 0) << synth[1] << ": " << r.err;
        EXPECT_EQ(r.out, "SONG.MUS: 0:02, " +
                             std::string(synth[1] == "fm" ? "FM" : "General MIDI") + "\n");
        std::string raw = dir.read("heard.raw");
        ASSERT_GT(raw.size(), 4u * 44100) << synth[1];
        // As a WAV file, to be judged as every rendering is.
        dir.write("heard.wav", "RIFF" + le(static_cast<std::uint32_t>(raw.size() + 36), 4) +
                                   "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) +
                                   le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" +
                                   le(static_cast<std::uint32_t>(raw.size()), 4) + raw);
        Wav w = read_wav(dir.file("heard.wav"));
        ASSERT_EQ(w.problem, "") << synth[1];
        EXPECT_GT(loudness(w, 0.1, 0.9), -45) << synth[1];
        EXPECT_NEAR(cents(440, pitch(w, 0.1, 0.9)), 0, 10) << synth[1];
    }
}
#endif

#elif defined(QUAVRIL_HAVE_SYNTH)

TEST(QuavrilFm, WithoutTheEmulatorFmSaysSo) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    Result r = quavril(dir, {"--play", "SONG.MUS", "--synth", "fm"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quavril: this quavril was built without the FM synthesizer (libadplug)\n");
}

#endif

} // namespace
