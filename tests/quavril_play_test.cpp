// quavril --play, heard: songs of known notes rendered to WAV and judged by their sound, the
// same notes through a MIDI file and the synthesizer's own player, and every refusal.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quavril_tools.h"
#include "wav_tools.h"

namespace {

#ifdef QUAVRIL_HAVE_SYNTH

constexpr int ticks = 140; // a second
const std::string timgm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Notes one at a time, each on its own stretch of time: A4 on channel 0, E5 on channel 1, a
// snare on the percussion channel, A4 bent up a semitone, and C5 struck twice and released
// once, which ends both.
std::string known_notes() {
    Score s;
    s.event(4, 0, {0, 73}); // flute
    s.event(4, 1, {0, 73});
    s.event(1, 0, {0x80 | 69, 100}, ticks / 2); // 0.0 s
    s.event(0, 0, {69}, ticks);                 // 0.5 s
    s.event(1, 1, {0x80 | 76, 100}, ticks / 2); // 1.5 s
    s.event(0, 1, {76}, ticks);                 // 2.0 s
    s.event(1, 15, {0x80 | 38, 120}, 7);        // 3.0 s
    s.event(0, 15, {38}, ticks - 7);
    s.event(2, 0, {192}); // 4.0 s: a semitone up
    s.event(1, 0, {69}, ticks / 2);
    s.event(0, 0, {69});
    s.event(2, 0, {128}, ticks);        // 4.5 s
    s.event(1, 0, {72}, ticks / 5);     // 5.5 s
    s.event(1, 0, {72}, ticks * 3 / 5); // 5.7 s
    s.event(0, 0, {72}, ticks);         // 6.3 s
    return s.song();
}

struct Stretch {
    const char *what;
    double from, to;
    bool sounds;
    double hz; // 0: no pitch to judge
};
const Stretch stretches[] = {
    {"A4", 0.05, 0.45, true, 440.0},
    {"after A4", 0.95, 1.45, false, 0},
    {"E5 on another channel", 1.55, 1.95, true, 659.255},
    {"after E5", 2.45, 2.95, false, 0},
    {"the snare", 3.0, 3.1, true, 0},
    {"after the snare", 3.6, 3.95, false, 0},
    {"A4 bent a semitone up", 4.05, 4.45, true, 466.164},
    {"after the bend", 4.95, 5.45, false, 0},
    {"C5 struck twice", 5.75, 6.25, true, 523.251},
    {"after one release of both", 6.8, 7.2, false, 0},
};

TEST(QuavrilPlay, TheNotesSoundWhenTheyAreWrittenAtTheirPitch) {
    TempDir dir;
    dir.write("NOTES.MUS", known_notes());
    Result r = quavril(dir, {"--play", "NOTES.MUS", "--soundfont", timgm, "--wav", "NOTES.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NOTES.MUS: 0:07, General MIDI\n");
    Wav wav = read_wav(dir.file("NOTES.wav"));
    ASSERT_EQ(wav.problem, "");
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.channels, 2);
    for (const Stretch &s : stretches) {
        double db = loudness(wav, s.from, s.to);
        if (s.sounds) {
            EXPECT_GT(db, -45) << s.what;
        } else {
            EXPECT_LT(db, -60) << s.what;
        }
        if (s.hz > 0) {
            EXPECT_NEAR(cents(s.hz, pitch(wav, s.from, s.to)), 0, 15) << s.what;
        }
    }
    // The last notes' release, and then the file ends.
    double seconds = static_cast<double>(wav.mono.size()) / wav.rate;
    EXPECT_GE(seconds, 7.3);
    EXPECT_LT(seconds, 7.3 + 3);
}

// The same song as a MIDI file, played by the synthesizer's own player, sounds the same: the
// loudness of every tenth of a second within 1 dB where either sounds.
// The known notes played by the tool, and as a MIDI file by the synthesizer's own player with
// its options (empty: its defaults).
struct OursAndTheirs {
    Wav ours, theirs;
};
OursAndTheirs ours_and_theirs(const TempDir &dir, const std::string &options) {
    dir.write("NOTES.MUS", known_notes());
    EXPECT_EQ(
        quavril(dir, {"--play", "NOTES.MUS", "--soundfont", timgm, "--wav", "OURS.wav"}).status, 0);
    EXPECT_EQ(quavril(dir, {"--midi", "NOTES.MUS", "NOTES.mid"}).status, 0);
    std::string said = command_output(dir.path(), "fluidsynth -ni -q " + options +
                                                      " -r 44100 -F THEIRS.wav -T wav " + timgm +
                                                      " NOTES.mid 2>&1");
    OursAndTheirs both{read_wav(dir.file("OURS.wav")), read_wav(dir.file("THEIRS.wav"))};
    EXPECT_EQ(both.theirs.problem, "") << said;
    EXPECT_EQ(both.ours.problem, "");
    return both;
}

TEST(QuavrilPlay, ItSoundsAsTheSynthesizersOwnPlayerPlaysTheMidiFile) {
    TempDir dir;
    // At the gain of the engines' General MIDI, which the tool plays at.
    auto [ours, theirs] = ours_and_theirs(dir, "-g 0.6");
    int compared = 0;
    for (double t = 0; t + 0.1 < 7.3; t += 0.1) {
        double a = loudness(ours, t, t + 0.1), b = loudness(theirs, t, t + 0.1);
        if (a < -40 && b < -40) continue; // 50 dB below the notes at their gain
        compared++;
        EXPECT_NEAR(a, b, 1) << "at " << t << " s";
    }
    EXPECT_GT(compared, 20);
}

// A MIDI file plays as the MUS song that --mus makes of it, with its notes; a level plays the
// last lump of its name, from a PWAD or from the game's IWAD.
TEST(QuavrilPlay, MidiFilesAndLevelsAreHeard) {
    TempDir dir;
    dir.write("NOTES.MUS", known_notes());
    ASSERT_EQ(quavril(dir, {"--midi", "NOTES.MUS", "NOTES.mid"}).status, 0);
    dir.write("W.WAD", make_wad("PWAD", {{"D_E1M3", tune}, {"D_E1M3", known_notes()}}));
    struct Case {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {{{"--play", "NOTES.mid"}, "NOTES.mid: 0:07, General MIDI\n"},
                 {{"--play", "d_e1m3", "-f", "W.WAD"}, "D_E1M3: 0:07, General MIDI\n"}};
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--soundfont", timgm, "--wav", "OUT.wav"});
        unlink(dir.file("OUT.wav").c_str());
        Result r = quavril(dir, args);
        ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out);
        Wav wav = read_wav(dir.file("OUT.wav"));
        ASSERT_EQ(wav.problem, "") << c.args[1];
        EXPECT_NEAR(cents(440, pitch(wav, 0.05, 0.45)), 0, 15) << c.args[1];
        EXPECT_LT(loudness(wav, 0.95, 1.45), -60) << c.args[1];
    }
    // The demo's game WAD, found through its settings file as a change finds it.
    TempDir out;
    std::string said = command_output(QVFACE_DEMO_DIR, "'" + std::string(QUAVRIL_BINARY) +
                                                           "' --play d_e1m1 --wav '" +
                                                           out.file("E1M1.wav") + "' 2>&1");
    Wav e1m1 = read_wav(out.file("E1M1.wav"));
    ASSERT_EQ(e1m1.problem, "") << said;
    EXPECT_GT(loudness(e1m1, 0, static_cast<double>(e1m1.mono.size()) / e1m1.rate), -45);
}

// General MIDI as loud as the engines play it at their default music volume: 9.5 dB above
// the synthesizer library's own default, and no sample clipped however dense the song.
TEST(QuavrilPlay, GeneralMidiIsAsLoudAsTheEnginesPlayItAndNeverClips) {
    TempDir dir;
    auto [ours, theirs] = ours_and_theirs(dir, "");
    for (double t : {0.1, 1.6, 4.1})
        EXPECT_NEAR(loudness(ours, t, t + 0.3) - loudness(theirs, t, t + 0.3), 9.5, 1) << t;

    dir.write("DENSE.MUS", dense_song());
    ASSERT_EQ(
        quavril(dir, {"--play", "DENSE.MUS", "--soundfont", timgm, "--wav", "DENSE.wav"}).status,
        0);
    Wav dense = read_wav(dir.file("DENSE.wav"));
    ASSERT_EQ(dense.problem, "");
    EXPECT_LT(peak(dense), 32767.0 / 32768) << "a sample clipped";
    EXPECT_GT(loudness(dense, 0.5, 3.5), -20) << "loud";
}

// Every refusal: its status, its message, and no file written.
// A recording where the name is taken goes to the first free name beside it, so that each run
// makes its own; one that fails leaves no file, and says nothing of a sound that never came.
TEST(QuavrilPlay, EachRecordingIsItsOwnAndAFailedOneLeavesNothing) {
    TempDir dir;
    Score s;
    s.event(4, 0, {0, 73});
    s.event(1, 0, {0x80 | 69, 100}, 70);
    s.event(0, 0, {69}, 10);
    dir.write("S.MUS", s.song());
    dir.write("rec.wav", "the user's");
    const std::vector<std::string> play = {"--play", "S.MUS", "--soundfont", timgm};
    for (const char *made : {"rec-2.wav", "rec-3.wav"}) {
        Result r = quavril(dir, play, with_env({"QUAVRIL_AUDIO=file:rec.wav"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::string("quavril: rec.wav is there; recording to ") + made + "\n");
        EXPECT_EQ(r.out, "S.MUS: 0:01, General MIDI\n");
        EXPECT_GT(peak(read_wav(dir.file(made))), 0.01) << made;
    }
    EXPECT_EQ(dir.read("rec.wav"), "the user's");

    TempDir full;
    full.write("S.MUS", s.song());
    RunAs small = size_limited(200); // the header, and not the first sound
    small.plain_env = {"QUAVRIL_AUDIO=file:REC.wav"};
    Result r = quavril(full, play, small);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "") << "the sound never started";
    EXPECT_NE(r.err.find("cannot write REC.wav: "), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(full).size(), 1u) << "the failed recording is gone";
}

TEST(QuavrilPlay, RefusalsSayWhatIsWrongAndWriteNothing) {
    TempDir dir;
    dir.write("NOTES.MUS", known_notes());
    dir.write("NOT.SF2", "RIFF\0\0\0\0WAVEjunk");
    // A SoundFont's header over chunks of the wrong sizes: the libraries under the synthesizer
    // complain of it on standard error in their own words.
    dir.write("BROKEN.SF2",
              std::string("RIFF\x20\0\0\0sfbkLIST\x10\0\0\0INFOifil\x04\0\0\0\x02\0\x01\0", 32));
    dir.write("THERE.wav", "the user's");
    dir.write("BAD.MUS", "MUS\x1a broken");
    dir.write("W.WAD", make_wad("PWAD", {{"D_E1M3", tune}}));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {{"NOTES.MUS", "--soundfont", "NOT.SF2"}, {}, 2, "quavril: NOT.SF2 is not a SoundFont\n"},
        {{"NOTES.MUS", "--soundfont", "BROKEN.SF2"},
         {},
         2,
         "quavril: the synthesizer cannot load the SoundFont BROKEN.SF2 (SoundFont file size "
         "mismatch)\n"},
        {{"NOTES.MUS", "--soundfont", "NONE.SF2"},
         {},
         2,
         "quavril: cannot read the SoundFont NONE.SF2: No such file or directory\n"},
        {{"NOTES.MUS"},
         {"QUAVRIL_SOUNDFONT=NONE.SF2"},
         2,
         "quavril: cannot read the SoundFont NONE.SF2: No such file or directory\n"},
        // --soundfont wins over QUAVRIL_SOUNDFONT, and the message names the one it took.
        {{"NOTES.MUS", "--soundfont", "NONE.SF2"},
         {"QUAVRIL_SOUNDFONT=" + timgm},
         2,
         "quavril: cannot read the SoundFont NONE.SF2: No such file or directory\n"},
        {{"NOTES.MUS", "--soundfont", timgm, "--wav", "THERE.wav"},
         {},
         3,
         "quavril: cannot write THERE.wav: a file of that name is there (nothing was created)\n"},
        {{"NOTES.MUS", "--soundfont", timgm},
         {"QUAVRIL_AUDIO=file:NO/SUCH/DIR.wav"},
         3,
         "quavril: no sound output (cannot make NO/SUCH/DIR.wav: No such file or directory); "
         "--wav OUT writes the song to a file\n"},
        {{"NOTES.MUS", "--soundfont", timgm},
         {"QUAVRIL_AUDIO=nosuchdriver"},
         3,
         "quavril: no sound output (Couldn't find the requested audio driver 'nosuchdriver'.); "
         "--wav OUT writes the song to a file\n"},
        {{"d_e1m9", "-f", "W.WAD"}, {}, 2, "quavril: no music lump D_E1M9 in W.WAD\n"},
        {{"NONE.MUS"}, {}, 2, "quavril: cannot read NONE.MUS: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        auto before = snapshot(dir);
        std::vector<std::string> args = {"--play"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = quavril(dir, args, with_env(c.env));
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << r.err;
        EXPECT_TRUE(snapshot(dir) == before) << r.err;
    }
    Result bad = quavril(dir, {"--play", "BAD.MUS", "--soundfont", timgm, "--wav", "B.wav"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.compare(0, 18, "quavril: BAD.MUS: "), 0) << bad.err;
    EXPECT_NE(access(dir.file("B.wav").c_str(), F_OK), 0);

    // No SoundFont at any of the system's places.
    std::string hide;
    for (const char *place : {"/usr/share/sounds", "/usr/share/soundfonts"})
        if (access(place, F_OK) == 0) hide += std::string("mount -t tmpfs none ") + place + " && ";
    std::string said = command_output(dir, "unshare -m sh -c \"" + hide + "'" + QUAVRIL_BINARY +
                                               "' --play NOTES.MUS\" 2>&1; echo $?");
    EXPECT_EQ(said, "quavril: no SoundFont found; install fluid-soundfont-gm or name one with "
                    "--soundfont\n2\n");
}

// --soundfont wins over QUAVRIL_SOUNDFONT, where both name a SoundFont that loads.
TEST(QuavrilPlay, TheSoundFontNamedOnTheCommandLineWins) {
    TempDir dir;
    dir.write("NOTES.MUS", known_notes());
    dir.write("NOT.SF2", "RIFF\0\0\0\0WAVEjunk");
    Result r = quavril(dir, {"--play", "NOTES.MUS", "--soundfont", timgm, "--wav", "N.wav"},
                       with_env({"QUAVRIL_SOUNDFONT=NOT.SF2"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_wav(dir.file("N.wav")).problem, "");
}

// A song longer than the ten seconds of release tail: the sound runs to the score end and past
// it, then dies away; the tail is counted from the score end, not from the start.
TEST(QuavrilPlay, ALongSongPlaysToItsEndAndThenDiesAway) {
    Score s;
    s.event(4, 0, {0, 19}); // a church organ: it sounds until released
    s.event(1, 0, {0x80 | 60, 100}, 12 * ticks);
    s.event(0, 0, {60}, ticks / 2);
    TempDir dir;
    dir.write("LONG.MUS", s.song());
    Result r = quavril(dir, {"--play", "LONG.MUS", "--soundfont", timgm, "--wav", "LONG.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    Wav w = read_wav(dir.file("LONG.wav"));
    ASSERT_EQ(w.problem, "");
    double seconds = static_cast<double>(w.mono.size()) / w.rate;
    EXPECT_GT(seconds, 12.5) << "cut before the score end";
    EXPECT_LT(seconds, 12.5 + 10);
    EXPECT_GT(loudness(w, 11.5, 11.9), -45) << "the note before its release";
    EXPECT_LT(loudness(w, seconds - 0.1, seconds), -60) << "the end in near silence";
}

// A full disk is told as that: the reason of the write that failed, nothing left behind.
TEST(QuavrilPlay, AWavOntoAFullDiskSaysTheDiskIsFull) {
    TempDir dir, full;
    dir.write("NOTES.MUS", known_notes());
    // A small file system of the test's own, filled before the run.
    std::string said = command_output(
        dir.path(), "unshare -m sh -c \"mount -t tmpfs -o size=64k none '" + full.path() +
                        "' && (cat /dev/zero > '" + full.file("FILL") +
                        "' 2>/dev/null; true) && '" + QUAVRIL_BINARY +
                        "' --play NOTES.MUS --soundfont '" + timgm + "' --wav '" +
                        full.file("OUT.wav") + "'; echo \\$?; ls '" + full.path() + "'\" 2>&1");
    if (said.find("mount:") == 0) GTEST_SKIP() << said;
    EXPECT_EQ(said, "NOTES.MUS: 0:07, General MIDI\nquavril: cannot write " + full.file("OUT.wav") +
                        ": No space left on device (nothing was created)\n3\nFILL\n");
}

// A stop signal ends the sound at once: a recording is whole up to the stop, has sound in it,
// and nothing is written after; the run ends by the signal.
TEST(QuavrilPlay, AStopSignalEndsTheSoundAtOnce) {
    std::vector<std::vector<std::string>> synths = {{"--soundfont", timgm}};
#ifdef QUAVRIL_HAVE_FM
    synths.push_back({"--synth", "fm", "--bank", std::string(QVFACE_DEMO_DIR) + "/DEMO.WAD"});
#endif
    for (const std::vector<std::string> &synth : synths)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::string what = synth[1] + ", signal " + std::to_string(sig);
            TempDir dir;
            dir.write("NOTES.MUS", known_notes());
            std::vector<std::string> args = {"--play", "NOTES.MUS"};
            args.insert(args.end(), synth.begin(), synth.end());
            Running run =
                start_quavril(dir, args, with_env({"QUAVRIL_AUDIO=file:" + dir.file("REC.wav")}));
            // Until the recording holds the first half second.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            struct stat st {};
            while ((stat(dir.file("REC.wav").c_str(), &st) != 0 || st.st_size < 44 + 4 * 22050) &&
                   std::chrono::steady_clock::now() < deadline)
                usleep(2000);
            auto asked = std::chrono::steady_clock::now();
            kill(run.pid, sig);
            Result r = finish(run);
            double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
            EXPECT_LT(took, 0.5) << what;
            EXPECT_EQ(r.out, "NOTES.MUS: 0:07, " +
                                 std::string(synth[1] == "fm" ? "FM" : "General MIDI") + "\n")
                << what;
            Wav rec = read_wav(dir.file("REC.wav"));
            ASSERT_EQ(rec.problem, "") << what;
            double seconds = static_cast<double>(rec.mono.size()) / rec.rate;
            EXPECT_GE(seconds, 0.5) << what;
            EXPECT_LT(seconds, 0.5 + took + 0.2) << what << ": written after the stop";
            EXPECT_GT(loudness(rec, 0.05, 0.45), -45) << what;
            EXPECT_EQ(snapshot(dir).size(), 2u) << what;
        }
}

// On a terminal, a progress line rewritten each second and taken away at the end; the line
// on standard output stays.
TEST(QuavrilPlay, OnATerminalTheProgressLineComesAndGoes) {
    TempDir dir;
    Score s;
    s.event(1, 0, {0x80 | 69, 100}, 2 * ticks + ticks / 3); // 2.33 s: told as 0:02
    s.event(0, 0, {69});
    dir.write("S.MUS", s.song());
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("QUAVRIL_AUDIO", "file:REC.wav", 1);
        execl(QUAVRIL_BINARY, QUAVRIL_BINARY, "--play", "S.MUS", "--soundfont", timgm.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<std::size_t>(n));
    int status;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string line = "playing S.MUS 0:00 of 0:02";
    EXPECT_EQ(seen, "S.MUS: 0:02, General MIDI\r\n\r" + line +
                        "\rplaying S.MUS 0:01 of 0:02\rplaying S.MUS "
                        "0:02 of 0:02\r" +
                        std::string(line.size(), ' ') + "\r");
}

#elif !defined(QUAVRIL_HAVE_FM)

TEST(QuavrilPlay, WithoutTheSynthesizerPlayingSaysSo) {
    TempDir dir;
    dir.write("NOTES.MUS", tune);
    Result r = quavril(dir, {"--play", "NOTES.MUS"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "quavril: this quavril was built without a synthesizer (libfluidsynth, libadplug)\n");
}

#endif

} // namespace
