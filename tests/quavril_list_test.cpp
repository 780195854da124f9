// quavril --list and --extract: what a WAD's music is, and a level's song taken out of it.
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quavril_tools.h"

namespace {

// A MUS song of 1:23: one note held for 11620 ticks.
const std::string long_tune = make_mus(std::string("\x90\x3c\xda\x64\x00\x3c\x60", 7));
// A MIDI song of 2:51: one note held 342 quarter notes at 120 a minute.
const std::string midi_tune =
    std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x0e", 22) +
    std::string("\x00\x90\x3c\x64\x82\x80\x40\x80\x3c\x00\x00\xff\x2f\x00", 14);
// The track holds a delay and a note-on with its key but no velocity, so the song breaks off
// inside its first event. Both headers are sound: 22 bytes of them and 3 of track make 25.
const std::string broken_midi = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x03", 22) +
                                std::string("\x00\x90\x3c", 3);

// The tests share these lumps, and their order matters: the listing follows it. INFO, PLAYPAL and
// MARKER lack the D_ prefix and must not be listed. The literal of D_E1M8 is split because "\x1a"
// followed directly by the b of "broken" would be read as one longer hex escape.
const std::vector<ReadLump> music = {{"INFO", "text"},
                                     {"D_E1M1", long_tune},
                                     {"PLAYPAL", "colours"},
                                     {"D_RUNNIN", midi_tune},
                                     {"D_E1M9", "not a song"},
                                     {"D_E1M8", "MUS\x1a"
                                                "broken"},
                                     {"D_E2M1", broken_midi},
                                     {"MARKER", ""}};

TEST(QuavrilList, EveryMusicLumpWithItsKindSizeAndLength) {
    TempDir dir;
    dir.write("W.WAD", make_wad("PWAD", music));
    Result r = quavril(dir, {"--list", "W.WAD"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Songs that cannot be timed are no error: the listing stays silent about them on standard
    // error and still ends with 0.
    EXPECT_EQ(r.err, "");
    // The kind comes from the data's first bytes, so a broken song is still called MUS or MIDI and
    // only its length becomes a dash. 11620 ticks at 140 a second are 83 seconds, 1:23; 342
    // quarter notes of half a second are 171 seconds, 2:51.
    EXPECT_EQ(r.out, "D_E1M1   MUS       25 bytes  1:23\n"
                     "D_RUNNIN MIDI      36 bytes  2:51\n"
                     "D_E1M9   other     10 bytes  -\n"
                     "D_E1M8   MUS       10 bytes  -\n"
                     "D_E2M1   MIDI      25 bytes  -\n");

    // A WAD without music lumps: nothing, and status 0.
    dir.write("NONE.WAD", make_wad("PWAD", {{"PLAYPAL", "colours"}}));
    Result none = quavril(dir, {"--list", "NONE.WAD"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

// Without a WAD, the game's IWAD, found through qvface.ini: the demo's, one row a mission.
TEST(QuavrilList, TheDemosIwadThroughTheSettingsFile) {
    TempDir here;
    here.write("qvface.ini", std::string(QVFACE_DEMO_DIR) + "\n");
    Result r = quavril(here, {"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected rows are built from the demo WAD as the test's own parser reads it, so names
    // and sizes are not fixed here and may change with the demo.
    ReadWad demo = parse_wad(file_bytes(std::string(QVFACE_DEMO_DIR) + "/DEMO.WAD"));
    std::string want;
    for (const ReadLump &l : demo.lumps) {
        if (l.name.compare(0, 2, "D_") != 0) continue;
        char row[64];
        // The row stops after "0:" since the seconds are not worked out here; the tool's rows lose
        // their last two digits below to match.
        std::snprintf(row, sizeof row, "%-8s MUS  %7zu bytes  0:", l.name.c_str(), l.data.size());
        want += row;
    }
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < r.out.size();) {
        std::size_t end = r.out.find('\n', at);
        rows.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    // The fixed count is needed beside the comparison: if songs were missing from the demo WAD,
    // both sides would shrink alike and still be equal.
    ASSERT_EQ(rows.size(), 27u) << r.out;
    std::string got;
    for (const std::string &row : rows)
        got += row.substr(0, row.size() - 2); // all under a minute: "0:" and two digits
    EXPECT_EQ(got, want);
}

// The settings file's first word names the WAD directory, whatever blanks, tabs, DOS line
// ends and empty lines stand before it.
TEST(QuavrilList, TheSettingsFilesFirstWordAfterBlankLines) {
    // Each text must yield the word "game" alone. A carriage return kept in the word, or "more
    // words" taken with it, would name a directory that does not exist.
    for (const char *ini :
         {"game", "\n\n  \tgame\n", "\r\n \t \r\ngame more words\r\n", "\t\tgame"}) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("game").c_str(), 0755), 0);
        dir.write("game/G.WAD", make_wad("IWAD", music));
        dir.write("qvface.ini", ini);
        Result r = quavril(dir, {"--list"});
        EXPECT_EQ(r.status, 0) << ini << ": " << r.err;
        EXPECT_NE(r.out.find("D_E1M1"), std::string::npos) << ini;
    }
}

TEST(QuavrilExtract, EachKindByteForByteWithAndWithoutOutAndWad) {
    struct Case {
        // The level may be typed in either case, but the default file name takes the lump's
        // upper-case name. Its ending follows the data: .MUS, .mid, or .lmp for what is neither.
        const char *level, *file; // the file it makes by default
        std::string data;
    } cases[] = {{"d_e1m1", "D_E1M1.MUS", long_tune},
                 {"d_runnin", "D_RUNNIN.mid", midi_tune},
                 {"D_E1M9", "D_E1M9.lmp", "not a song"}};
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("W.WAD", make_wad("PWAD", music));
        // Both WADs lie in the directory that the settings file names, so the run without -f has
        // to pick G.WAD by its IWAD id, not by its file name.
        dir.write("G.WAD", make_wad("IWAD", music));
        dir.write("qvface.ini", ".\r\n");
        auto wads = snapshot(dir);
        Result r = quavril(dir, {"--extract", c.level, "-f", "W.WAD"});
        ASSERT_EQ(r.status, 0) << c.level << ": " << r.err;
        // The lump's name is the file name up to the dot, as in "D_E1M1.MUS written from D_E1M1 in
        // W.WAD (25 bytes)".
        EXPECT_EQ(r.out, std::string(c.file) + " written from " +
                             std::string(c.file).substr(0, std::string(c.file).find('.')) +
                             " in W.WAD (" + std::to_string(c.data.size()) + " bytes)\n")
            << c.level;
        EXPECT_EQ(dir.read(c.file), c.data) << c.level;
        Result named = quavril(dir, {"--extract", c.level, "OUT.bin"}); // from the IWAD
        ASSERT_EQ(named.status, 0) << c.level << ": " << named.err;
        EXPECT_EQ(dir.read("OUT.bin"), c.data) << c.level;
        auto after = snapshot(dir);
        for (const auto &[name, data] : wads)
            EXPECT_EQ(after[name], data) << c.level << ": " << name << " changed";
        // The two new files are the one with the default name and OUT.bin; a temporary file left
        // behind would make a third.
        EXPECT_EQ(after.size(), wads.size() + 2) << c.level;
    }

    // Of several lumps of the name, the one the game plays: the last.
    TempDir dir;
    // The first lump is no song, so taking it by mistake would also give the file another ending,
    // and D_E1M1.MUS would not be there to read.
    dir.write("W.WAD", make_wad("PWAD", {{"D_E1M1", "first"}, {"D_E1M1", long_tune}}));
    Result r = quavril(dir, {"--extract", "d_e1m1", "-f", "W.WAD"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("D_E1M1.MUS"), long_tune);
    // The note about duplicates goes to standard error although the run succeeds with status 0.
    EXPECT_EQ(r.err, "quavril: W.WAD holds 2 lumps D_E1M1; the last, which the game plays, was "
                     "written\n");
}

TEST(QuavrilExtract, RefusalsLeaveEveryFileAsItWas) {
    std::string wad = make_wad("PWAD", music);
    std::string outside = wad;
    // Bytes 8 to 11 of the header hold the directory's offset. Set to the file's size, it puts all
    // 8 entries of 16 bytes past the end, while the id and the count stay valid.
    outside.replace(8, 4, le(static_cast<std::uint32_t>(wad.size()), 4));
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // 1 stands for a wrong command line, 2 for a WAD or lump that cannot be used, 3 for an
        // output that cannot be made.
        int status;
        const char *says;
        // Root can read a file of mode 0, so the cases about permissions must run as another user.
        bool as_nobody = false;
    } cases[] = {
        {"a bad header", {"--extract", "d_e1m1", "-f", "TEXT.WAD"}, 2, "not a WAD file"},
        {"a directory outside the file",
         {"--extract", "d_e1m1", "-f", "OUT.WAD"},
         2,
         "the directory lies outside the file"},
        {"a FIFO", {"--extract", "d_e1m1", "-f", "FIFO.WAD"}, 2, "not a regular file"},
        {"a lump that is not there",
         {"--extract", "d_e1m4", "-f", "GAME.WAD"},
         2,
         "quavril: no music lump D_E1M4 in GAME.WAD\n"},
        {"an unreadable WAD",
         {"--extract", "d_e1m1", "-f", "LOCKED.WAD"},
         2,
         "Permission denied",
         true},
        {"an output that is there",
         {"--extract", "d_e1m1", "-f", "GAME.WAD", "MINE.MUS"},
         3,
         "(nothing was created)"},
        {"a map's lump", {"--extract", "E1M1X", "-f", "GAME.WAD"}, 2, "is no level of the game"},
        {"two outputs", {"--extract", "d_e1m1", "A", "B"}, 1, "one output file at most"},
        {"--list of a bad header", {"--list", "TEXT.WAD"}, 2, "not a WAD file"},
        {"--list of a FIFO", {"--list", "FIFO.WAD"}, 2, "not a regular file"},
        {"--list of an unreadable WAD", {"--list", "LOCKED.WAD"}, 2, "Permission denied", true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The unprivileged user must be able to enter the directory and write there, so that the
        // refusal comes from LOCKED.WAD and not from the directory.
        chmod(dir.path().c_str(), 0777);
        dir.write("GAME.WAD", wad);
        dir.write("TEXT.WAD", "not a WAD at all");
        dir.write("OUT.WAD", outside);
        dir.write("LOCKED.WAD", wad, 0);
        dir.write("MINE.MUS", "mine");
        ASSERT_EQ(mkfifo(dir.file("FIFO.WAD").c_str(), 0644), 0);
        // Taken once all the files are in place, so the comparison at the end shows a changed WAD,
        // an overwritten MINE.MUS and a half-made output alike.
        auto before = snapshot(dir);
        RunAs as;
        if (c.as_nobody) {
            as.uid = 65534;
            as.gid = 65534;
        }
        as.timeout = 10; // a wait on the FIFO ends here, and fails
        Result r = quavril(dir, c.args, as);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.compare(0, 9, "quavril: "), 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(snapshot(dir), before) << c.what;
    }
}

} // namespace
