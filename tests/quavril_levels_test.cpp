// The game's levels in the tool: the level list of each kind of IWAD, level names wherever a
// level is taken, a level's music taken out of a PWAD again, the IWAD the settings file names,
// and the warnings and one-line refusals around them. The IWADs are the tests' own: map lumps
// and music lumps, as the game's are laid out.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quavril_tools.h"
#include "wav_tools.h"

namespace {

std::string two_digits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// An episode IWAD with the maps (and each map's music) of the episodes given, but for the music
// lumps left out.
std::string episode_iwad(std::vector<int> episodes, std::vector<std::string> no_music = {}) {
    std::vector<ReadLump> lumps = {{"PLAYPAL", "colours"}};
    for (int e : episodes)
        for (int m = 1; m <= 9; m++) {
            std::string level = "E" + std::to_string(e) + "M" + std::to_string(m);
            lumps.push_back({level, ""});
            lumps.push_back({"THINGS", "things"});
        }
    for (int e : episodes)
        for (int m = 1; m <= 9; m++) {
            std::string music = "D_E" + std::to_string(e) + "M" + std::to_string(m);
            if (std::find(no_music.begin(), no_music.end(), music) == no_music.end())
                lumps.push_back({music, tune});
        }
    return make_wad("IWAD", lumps);
}

// A small MIDI file: one note of half a second.
const std::string small_midi =
    std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14) +
    std::string("MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0", 20);

// A numbered IWAD with maps MAP01 to MAP30; D_RUNNIN a MIDI file; D_BETWEE followed by the
// music lump that MAP05 plays, D_THEDA2 by a lump that is no music.
std::string numbered_iwad() {
    std::vector<ReadLump> lumps;
    for (int n = 1; n <= 30; n++)
        lumps.push_back({"MAP" + two_digits(n), ""});
    lumps.push_back({"D_RUNNIN", small_midi});
    lumps.push_back({"D_BETWEE", tune});
    lumps.push_back({"D_FIFTH", other_tune});
    lumps.push_back({"D_THEDA2", tune});
    lumps.push_back({"DEMO1", "demo"});
    lumps.push_back({"D_ULTIMA", tune});
    return make_wad("IWAD", lumps);
}

// The game's IWAD as GAME.WAD in dir, named by the settings file there.
void with_iwad(const TempDir &dir, const std::string &iwad) {
    dir.write("qvface.ini", ".\n");
    dir.write("GAME.WAD", iwad);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Each kind of IWAD gives its own levels in the game's order, with the music that plays there
// now: the PWAD's where it has the lump, else the IWAD's, and - where neither has one.
TEST(QuavrilLevels, TheLevelsOfEachKindOfIwad) {
    const std::string e1 = "MUS       26 bytes  0:01";
    struct Case {
        const char *what;
        std::string iwad;
        std::vector<std::string> args;
        std::size_t count;
        std::vector<std::string> rows; // some of the rows, by their first word
    } cases[] = {
        {"a shareware IWAD",
         episode_iwad({1}, {"D_E1M4"}),
         {"--levels"},
         9,
         {"e1m1   D_E1M1   " + e1, "e1m4   D_E1M4   -", "e1m9   D_E1M9   " + e1}},
        {"a full IWAD",
         episode_iwad({1, 2, 3}),
         {"--levels"},
         27,
         {"e1m1   D_E1M1   " + e1, "e2m1   D_E2M1   " + e1, "e3m9   D_E3M9   " + e1}},
        {"a later edition: the fourth episode is not offered",
         episode_iwad({1, 2, 3, 4}),
         {"--levels"},
         27,
         {"e3m9   D_E3M9   " + e1}},
        {"an IWAD of two episodes",
         episode_iwad({1, 3}),
         {"--levels"},
         18,
         {"e3m1   D_E3M1   " + e1}},
        {"a PWAD's music where it has the lump",
         episode_iwad({1}),
         {"--levels", "-f", "MY.WAD"},
         9,
         {"e1m3   D_E1M3   MUS       24 bytes  0:00", "e1m4   D_E1M4   " + e1}},
        {"a numbered IWAD",
         numbered_iwad(),
         {"--levels"},
         30,
         {"map01  D_RUNNIN MIDI      34 bytes  0:01", "map02  D_STALKS -", "map04  D_BETWEE " + e1,
          "map05  D_FIFTH  MUS       24 bytes  0:00", "map13  -", "map30  D_OPENIN -"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        with_iwad(dir, c.iwad);
        dir.write("MY.WAD", make_wad("PWAD", {{"D_E1M3", other_tune}}));
        Result r = quavril(dir, c.args);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        std::vector<std::string> rows = lines_of(r.out);
        EXPECT_EQ(rows.size(), c.count) << c.what << ":\n" << r.out;
        // In the game's order, each level once.
        std::vector<std::string> names;
        for (const std::string &row : rows)
            names.push_back(row.substr(0, row.find(' ')));
        std::vector<std::string> ordered = names;
        std::sort(ordered.begin(), ordered.end());
        EXPECT_EQ(names, ordered) << c.what;
        EXPECT_EQ(std::unique(ordered.begin(), ordered.end()), ordered.end()) << c.what;
        for (const std::string &want : c.rows) {
            std::string first = want.substr(0, want.find(' '));
            auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string &got) {
                return got.compare(0, first.size() + 1, first + " ") == 0;
            });
            ASSERT_NE(row, rows.end()) << c.what << ": no row " << first;
            EXPECT_EQ(*row, want) << c.what;
        }
    }
}

// A level's name is its music lump, by the game's table, for every command that takes a level;
// MAP05's and MAP13's only by the numbered IWAD's directory.
TEST(QuavrilLevels, LevelNamesAreTheirMusicLumps) {
    struct Case {
        const char *word;
        bool numbered_iwad; // else no IWAD at all
        const char *lump, *label;
    } cases[] = {
        {"e1m3", false, "D_E1M3", "D_E1M3 (e1m3)"},
        {"E3M9", false, "D_E3M9", "D_E3M9 (e3m9)"},
        {"d_e2m1", false, "D_E2M1", "D_E2M1 (e2m1)"},
        {"map01", false, "D_RUNNIN", "D_RUNNIN (map01)"},
        {"MAP32", false, "D_ULTIMA", "D_ULTIMA (map32)"},
        {"map12", false, "D_THEDA2", "D_THEDA2 (map12)"},
        {"d_runnin", false, "D_RUNNIN", "D_RUNNIN (map01)"},
        {"map05", true, "D_FIFTH", "D_FIFTH (map05)"},
        {"d_fifth", true, "D_FIFTH", "D_FIFTH (map05)"},
        {"d_inter", false, "D_INTER", "D_INTER"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        if (c.numbered_iwad) with_iwad(dir, numbered_iwad());
        dir.write("SONG.MUS", tune);
        Result put = quavril(dir, {c.word, "-f", "MY.WAD", "-s", "SONG.MUS"});
        ASSERT_EQ(put.status, 0) << c.word << ": " << put.err;
        EXPECT_EQ(put.out, std::string("MY.WAD created with ") + c.label + " (26 bytes)\n");
        EXPECT_EQ(put.err, "") << c.word;
        ReadWad made = parse_wad(dir.read("MY.WAD"));
        ASSERT_EQ(made.lumps.size(), 1u) << c.word;
        EXPECT_EQ(made.lumps[0].name, c.lump) << c.word;

        Result extract = quavril(dir, {"--extract", c.word, "-f", "MY.WAD", "OUT.MUS"});
        EXPECT_EQ(extract.status, 0) << c.word << ": " << extract.err;
        EXPECT_EQ(dir.read("OUT.MUS"), tune) << c.word;

        dir.write("MY.WAD", make_wad("PWAD", {{c.lump, tune}, {"D_OTHER", tune}}));
        Result removed = quavril(dir, {"--remove", c.word, "-f", "MY.WAD"});
        EXPECT_EQ(removed.status, 0) << c.word << ": " << removed.err;
        std::string label = c.label;
        std::string again =
            label.find('(') == std::string::npos
                ? std::string("the IWAD's ") + c.lump + " plays again"
                : label.substr(label.find('(') + 1, label.find(')') - label.find('(') - 1) +
                      " plays the IWAD's music again";
        EXPECT_EQ(removed.out, std::string(c.lump) + " removed from MY.WAD; " + again + "\n");
        EXPECT_EQ(parse_wad(dir.read("MY.WAD")).lumps.size(), 1u) << c.word;
    }
}

#ifdef QUAVRIL_HAVE_SYNTH
// A word that names a file here is that file where a command takes one: --play e1m1 plays the
// song called e1m1, and a level name plays the level's music.
TEST(QuavrilLevels, AFileOfALevelsNameIsThatFile) {
    TempDir dir;
    dir.write("e1m1", tune);
    Result file = quavril(dir, {"--play", "e1m1", "--wav", "A.wav"});
    EXPECT_EQ(file.status, 0) << file.err;
    Result level = quavril(dir, {"--play", "e1m2", "--wav", "B.wav"});
    EXPECT_EQ(level.status, 2);
    EXPECT_EQ(level.err.compare(0, 9, "quavril: "), 0) << level.err;
    EXPECT_NE(level.err.find("name the WAD with -f"), std::string::npos) << level.err;
}

// A level that a PWAD has no music for plays the IWAD's, as the game would, and says so.
TEST(QuavrilLevels, ALevelAPwadLacksPlaysTheIwadsMusic) {
    Score s;
    s.event(4, 0, {0, 73}); // a flute's A4 for a second
    s.event(1, 0, {0x80 | 69, 100}, 140);
    s.event(0, 0, {69}, 70);
    std::vector<ReadLump> lumps = {
        {"E1M1", ""}, {"E1M2", ""}, {"D_E1M1", tune}, {"D_E1M2", s.song()}};
    TempDir dir;
    with_iwad(dir, make_wad("IWAD", lumps));
    dir.write("MY.WAD", make_wad("PWAD", {{"D_E1M1", tune}}));
    Result r = quavril(dir, {"--play", "e1m2", "-f", "MY.WAD", "--soundfont",
                             "/usr/share/sounds/sf2/TimGM6mb.sf2", "--wav", "OUT.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quavril: MY.WAD has no D_E1M2; the IWAD's plays\n");
    Wav w = read_wav(dir.file("OUT.wav"));
    EXPECT_LT(std::abs(cents(pitch(w, 0.2, 0.8), 440.0)), 20) << "the IWAD's A4";
}
#endif

// Every refusal is one line saying what is wrong, with the README's status, and changes nothing:
// bad input with status 2, a slip of the command line with 1 and the way to the usage.
TEST(QuavrilLevels, RefusalsAreOneLineAndChangeNothing) {
    const char *slip = "; quavril --help shows the usage";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *iwad; // "episode", "numbered" or ""
        int status;
        std::string says;
    } cases[] = {
        {"the fourth episode",
         {"e4m1", "-f", "MY.WAD", "-s", "SONG.MUS"},
         "",
         2,
         "e4m1: the fourth episode's levels play songs of the other episodes"},
        {"a map past the last",
         {"map33", "-f", "MY.WAD", "-s", "SONG.MUS"},
         "",
         2,
         "map33 is no level of the game (e1m1 to e3m9, map01 to map32)"},
        {"a tenth map",
         {"e1m10", "-f", "MY.WAD", "-s", "SONG.MUS"},
         "",
         2,
         "e1m10 is no level of the game"},
        {"map zero", {"--extract", "map00", "-f", "MY.WAD"}, "", 2, "map00 is no level"},
        {"episode zero", {"--extract", "e0m1", "-f", "MY.WAD"}, "", 2, "e0m1 is no level"},
        {"map05 without an IWAD",
         {"map05", "-f", "MY.WAD", "-s", "SONG.MUS"},
         "",
         2,
         "map05's music lump is named only by the sequel's IWAD, and no IWAD was found"},
        {"map13 where the IWAD names none",
         {"map13", "-f", "MY.WAD", "-s", "SONG.MUS"},
         "numbered",
         2,
         "map13's music lump is named only by the sequel's IWAD, and the game's"},
        {"map05 of an episode IWAD",
         {"--remove", "map05", "-f", "MY.WAD"},
         "episode",
         2,
         "map05's music lump"},
        {"a word of neither kind",
         {"song", "-f", "MY.WAD", "-s", "SONG.MUS"},
         "",
         1,
         std::string("song names no level and no music lump")},
        {"--remove out of the IWAD",
         {"--remove", "e1m1", "-f", "GAME.WAD"},
         "episode",
         2,
         "GAME.WAD is an IWAD: the engines stop where a level's music lump is missing"},
        {"--remove without -f",
         {"--remove", "e1m1"},
         "episode",
         2,
         "--remove takes music out of a PWAD named with -f, never out of the IWAD"},
        {"--remove of a lump not there",
         {"--remove", "e1m5", "-f", "MY.WAD"},
         "",
         2,
         "no music lump D_E1M5 in MY.WAD; nothing was changed"},
        {"--remove from no file",
         {"--remove", "e1m1", "-f", "NONE.WAD"},
         "",
         2,
         "cannot read NONE.WAD: No such file or directory"},
        {"--levels without an IWAD", {"--levels"}, "", 2, "no settings file qvface.ini here"},
        {"a MIDI song that cannot be read",
         {"e1m1", "-f", "MY.WAD", "-s", "BAD.mid"},
         "",
         2,
         "BAD.mid: "},
        {"--levels with a word",
         {"--levels", "e1m1"},
         "episode",
         1,
         std::string("--levels takes no word, not e1m1") + slip},
        {"--remove with no level",
         {"--remove", "-f", "MY.WAD"},
         "",
         1,
         std::string("no level word (such as e1m3 or d_e1m3)") + slip},
        {"-s without its file", {"e1m1", "-f", "MY.WAD", "-s"}, "", 1, slip},
        {"an unknown option", {"--levels", "--all"}, "", 1, slip},
    };
    for (const Case &c : cases) {
        TempDir dir;
        if (std::string(c.iwad) == "episode") with_iwad(dir, episode_iwad({1}));
        if (std::string(c.iwad) == "numbered") with_iwad(dir, numbered_iwad());
        dir.write("SONG.MUS", tune);
        dir.write("BAD.mid", small_midi.substr(0, 20));
        dir.write("MY.WAD", make_wad("PWAD", {{"D_E1M1", tune}}));
        auto before = snapshot(dir);
        Result r = quavril(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.compare(0, 9, "quavril: "), 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(snapshot(dir), before) << c.what;
    }
}

// Names that no level plays, and PWADs the game would not load as WADs: done, with a warning
// that says what would work.
TEST(QuavrilLevels, WarningsSayWhatWouldWork) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool iwad;
        std::string warning; // "" for none
    } cases[] = {
        {"a sequel-like name of an episode level",
         {"d_map01", "-f", "MY.WAD", "-s", "S.MUS"},
         false,
         "quavril: d_map01: no game plays this lump; map01 plays d_runnin\n"},
        {"a tenth map's lump",
         {"d_e1m10", "-f", "MY.WAD", "-s", "S.MUS"},
         false,
         "quavril: d_e1m10: no game plays this lump\n"},
        {"a lump the game's IWAD holds", {"d_custom", "-f", "MY.WAD", "-s", "S.MUS"}, true, ""},
        {"a lump nobody plays",
         {"d_custom", "-f", "MY.WAD", "-s", "S.MUS"},
         false,
         "quavril: d_custom: no game plays this lump\n"},
        {"a PWAD without the ending",
         {"e1m1", "-f", "mymusic", "-s", "S.MUS"},
         false,
         "quavril: mymusic: the game loads a file whose name does not end in .wad as a single "
         "lump, so no level plays its music; name it mymusic.wad\n"},
        {"the ending in another case", {"e1m1", "-f", "mine.Wad", "-s", "S.MUS"}, false, ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        if (c.iwad)
            with_iwad(dir, make_wad("IWAD", {{"E1M1", ""}, {"D_E1M1", tune}, {"D_CUSTOM", tune}}));
        dir.write("S.MUS", tune);
        Result r = quavril(dir, c.args);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.warning) << c.what;
        EXPECT_NE(r.out, "") << c.what;
    }
}

// The settings file may name the IWAD itself, in any case of its name; a directory of several
// IWADs is refused, naming them and that the settings file can name one.
TEST(QuavrilLevels, TheSettingsFileNamesTheIwadOrItsDirectory) {
    struct Case {
        const char *what, *ini;
        int status;
        std::string says; // the first row, or the message
    } cases[] = {
        {"a directory of two IWADs", "game", 2,
         "quavril: more than one IWAD file in game: game/EPISODE.WAD game/SEQUEL.WAD; the first "
         "word of qvface.ini may name one (such as game/EPISODE.WAD)\n"},
        {"one of them by its name", "game/SEQUEL.WAD", 0, "map01  D_RUNNIN"},
        {"in another case", "game/sequel.wad", 0, "map01  D_RUNNIN"},
        {"the other", "game/EPISODE.WAD\r\n", 0, "e1m1   D_E1M1"},
        {"a PWAD", "game/MINE.WAD", 2,
         "quavril: game/MINE.WAD (named by qvface.ini) is not an IWAD\n"},
        {"no such file", "game/GONE.WAD", 2,
         "quavril: the IWAD game/GONE.WAD named by qvface.ini is not there\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("game").c_str(), 0755), 0);
        dir.write("game/EPISODE.WAD", episode_iwad({1}));
        dir.write("game/SEQUEL.WAD", numbered_iwad());
        dir.write("game/MINE.WAD", make_wad("PWAD", {{"D_E1M1", tune}}));
        dir.write("qvface.ini", c.ini);
        Result r = quavril(dir, {"--levels"});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.out.compare(0, c.says.size(), c.says), 0) << c.what << ": " << r.out;
        else
            EXPECT_EQ(r.err, c.says) << c.what;
    }
}

// --remove takes every lump of the name out with the care of a change: a backup of the old
// file, the rest of the WAD byte for byte, an empty PWAD kept.
TEST(QuavrilRemove, EveryLumpOfTheNameGoesAndTheRestStays) {
    TempDir dir;
    std::string old = make_wad("PWAD", {{"D_E1M3", tune},
                                        {"TEXTURE1", "textures"},
                                        {"d_e1m3", other_tune},
                                        {"D_E1M4", other_tune}});
    dir.write("MY.WAD", old);
    Result r = quavril(dir, {"--remove", "-f", "MY.WAD", "e1m3"}); // flags anywhere
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "D_E1M3 removed from MY.WAD; e1m3 plays the IWAD's music again\n");
    EXPECT_EQ(dir.read("MY.WAD"),
              make_wad("PWAD", {{"TEXTURE1", "textures"}, {"D_E1M4", other_tune}}));
    EXPECT_EQ(dir.read(backup_of("MY.WAD")), old);

    ASSERT_EQ(quavril(dir, {"--remove", "d_e1m4", "-f", "MY.WAD"}).status, 0);
    ASSERT_EQ(quavril(dir, {"--extract", "e1m4", "-f", "MY.WAD"}).status, 2);
    Result last = quavril(dir, {"--remove", "e1m1", "-f", "ONE.WAD"});
    EXPECT_EQ(last.status, 2);
    dir.write("ONE.WAD", make_wad("PWAD", {{"D_E1M1", tune}}));
    ASSERT_EQ(quavril(dir, {"--remove", "e1m1", "-f", "ONE.WAD"}).status, 0);
    EXPECT_EQ(dir.read("ONE.WAD"), make_wad("PWAD", {})) << "an empty PWAD stays";
    EXPECT_EQ(dir.read(backup_of("MY.WAD")), old) << "the first backup is kept";
}

// A --remove stopped at each of its steps, by kill -9 or a stop signal, on file systems with
// and without hard links, or refused the room it needs: the WAD is the old or the new one, byte
// for byte, and the next run finishes the job.
TEST(QuavrilRemove, StoppedAtEachStepTheWadIsOldOrNew) {
    std::string old =
        make_wad("PWAD", {{"D_E1M3", tune}, {"DATA", std::string(200000, 'd')}, {"D_E1M4", tune}});
    std::string removed = make_wad("PWAD", {{"DATA", std::string(200000, 'd')}, {"D_E1M4", tune}});
    const std::vector<std::string> remove = {"--remove", "e1m3", "-f", "MY.WAD"};
    for (const char *links : {"", "QUAVRIL_SHIM_NO_LINKS=1"})
        for (const char *fault : {"QUAVRIL_SHIM_KILL_AT=", "QUAVRIL_SHIM_TERM_AT="})
            for (int step = 1; step <= 5; step++) {
                TempDir dir;
                dir.write("MY.WAD", old);
                std::vector<std::string> env = {fault + std::to_string(step)};
                if (*links) env.push_back(links);
                Result r = quavril(dir, remove, with_shim(env));
                std::string where = std::string(fault) + std::to_string(step) + " " + links;
                std::string now = dir.read("MY.WAD");
                EXPECT_TRUE(now == old || now == removed) << where;
                if (r.status == 0) {
                    EXPECT_EQ(now, removed) << where;
                }
                Result next = quavril(dir, remove);
                EXPECT_EQ(dir.read("MY.WAD"), removed) << where << ": " << next.err;
                EXPECT_EQ(dir.read(backup_of("MY.WAD")), old) << where;
                EXPECT_EQ(snapshot(dir).size(), 2u) << where << ": a file left over";
            }
    TempDir full;
    full.write("MY.WAD", old);
    Result r = quavril(full, remove, size_limited(100000));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(full.read("MY.WAD"), old);
    EXPECT_EQ(snapshot(full).size(), 1u);
}

} // namespace
