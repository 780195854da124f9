// The music tool: what it writes into WAD files, and what it refuses.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quavril_tools.h"

namespace {

const std::vector<ReadLump> pwad_lumps = {{"INFO", "some text"},
                                          {"D_E1M3", "old song"},
                                          {"MARKER", ""},
                                          {"D_E1M4", "another"},
                                          {"LAST", "tail"}};

TEST(Quavril, ReplacesTheLumpAndKeepsEveryOtherByteForByte) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    std::string original = make_wad("PWAD", pwad_lumps);
    dir.write("MYWAD.WAD", original, 0640);
    Result r = quavril(dir, {"d_e1m3", "-f", "MYWAD.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "D_E1M3 replaced in MYWAD.WAD (" + std::to_string(tune.size()) + " bytes)\n");
    ReadWad w = parse_wad(dir.read("MYWAD.WAD"));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.id, "PWAD");
    ASSERT_EQ(w.lumps.size(), pwad_lumps.size());
    for (size_t i = 0; i < w.lumps.size(); i++) {
        EXPECT_EQ(w.lumps[i].name, pwad_lumps[i].name);
        EXPECT_EQ(w.lumps[i].data, i == 1 ? tune : pwad_lumps[i].data) << w.lumps[i].name;
    }
    EXPECT_EQ(dir.read("MYWAD.WAD.bak"), original);
    struct stat st;
    stat(dir.file("MYWAD.WAD").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(snapshot(dir).size(), 3u); // no temporary file left
}

TEST(Quavril, EveryLumpOfThatNameIsReplaced) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("TWICE.WAD", make_wad("PWAD", {{"D_E2M1", "a"}, {"X", "x"}, {"D_E2M1", "b"}}));
    EXPECT_EQ(quavril(dir, {"d_e2m1", "-f", "TWICE.WAD", "-s", "SONG.MUS"}).status, 0);
    ReadWad w = parse_wad(dir.read("TWICE.WAD"));
    ASSERT_EQ(w.lumps.size(), 3u);
    EXPECT_EQ(w.lumps[0].data, tune);
    EXPECT_EQ(w.lumps[1].data, "x");
    EXPECT_EQ(w.lumps[2].data, tune);
}

TEST(Quavril, AddsTheLumpAtTheEndWhenThereIsNone) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("MYWAD.WAD", make_wad("PWAD", pwad_lumps));
    Result r = quavril(dir, {"d_e3m9", "-f", "MYWAD.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "D_E3M9 added to MYWAD.WAD (" + std::to_string(tune.size()) + " bytes)\n");
    ReadWad w = parse_wad(dir.read("MYWAD.WAD"));
    EXPECT_EQ(w.problem, "");
    ASSERT_EQ(w.lumps.size(), pwad_lumps.size() + 1);
    for (size_t i = 0; i < pwad_lumps.size(); i++)
        EXPECT_EQ(w.lumps[i].data, pwad_lumps[i].data);
    EXPECT_EQ(w.lumps.back().name, "D_E3M9");
    EXPECT_EQ(w.lumps.back().data, tune);
}

TEST(Quavril, CreatesANewPwad) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    Result r = quavril(dir, {"d_e1m1", "-f", "NEW.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NEW.WAD created with D_E1M1 (" + std::to_string(tune.size()) + " bytes)\n");
    ReadWad w = parse_wad(dir.read("NEW.WAD"));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.id, "PWAD");
    ASSERT_EQ(w.lumps.size(), 1u);
    EXPECT_EQ(w.lumps[0].name, "D_E1M1");
    EXPECT_EQ(w.lumps[0].data, tune);
    EXPECT_EQ(snapshot(dir).count("NEW.WAD.bak"), 0u);
}

TEST(Quavril, TheBackupIsMadeOnceAndNeverOverwritten) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("OTHER.MUS", other_tune);
    std::string original = make_wad("PWAD", pwad_lumps);
    dir.write("MYWAD.WAD", original);
    EXPECT_EQ(quavril(dir, {"d_e1m3", "-f", "MYWAD.WAD", "-s", "SONG.MUS"}).status, 0);
    EXPECT_EQ(quavril(dir, {"d_e1m3", "-f", "MYWAD.WAD", "-s", "OTHER.MUS"}).status, 0);
    EXPECT_EQ(dir.read("MYWAD.WAD.bak"), original);
    EXPECT_EQ(parse_wad(dir.read("MYWAD.WAD")).lumps[1].data, other_tune);
}

TEST(Quavril, ChangesTheIwadThatTheSettingsFileNames) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    mkdir(dir.file("game").c_str(), 0755);
    std::string iwad = make_wad("IWAD", pwad_lumps);
    dir.write("game/GAME.WAD", iwad);
    dir.write("game/extra.wad", make_wad("PWAD", pwad_lumps));
    dir.write("game/notes.txt", "IWAD but no .WAD name");
    dir.write("QVFACE.INI", "game\nmore words\n");
    Result r = quavril(dir, {"d_e1m3", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "D_E1M3 replaced in game/GAME.WAD (" + std::to_string(tune.size()) + " bytes)\n");
    ReadWad w = parse_wad(dir.read("game/GAME.WAD"));
    EXPECT_EQ(w.id, "IWAD");
    EXPECT_EQ(w.lumps[1].data, tune);
    EXPECT_EQ(dir.read("game/GAME.WAD.bak"), iwad);
}

TEST(Quavril, WithoutOneIwadItSaysWhatItFound) {
    struct Case {
        const char *what;
        std::vector<std::string> iwads;
        const char *says;
    } cases[] = {
        {"none", {}, "no IWAD file in game"},
        {"two", {"A.WAD", "b.wad"}, "more than one IWAD file in game: game/A.WAD game/b.wad"}};
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        mkdir(dir.file("game").c_str(), 0755);
        dir.write("game/P.WAD", make_wad("PWAD", pwad_lumps));
        for (const std::string &name : c.iwads)
            dir.write("game/" + name, make_wad("IWAD", pwad_lumps));
        dir.write("qvface.ini", "game");
        auto before = snapshot(dir);
        Result r = quavril(dir, {"d_e1m3", "-s", "SONG.MUS"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("-f"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before);
    }
    TempDir bare;
    bare.write("SONG.MUS", tune);
    Result r = quavril(bare, {"d_e1m3", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qvface.ini"), std::string::npos) << r.err;
}

TEST(Quavril, BadInputChangesNothing) {
    std::string good_wad = make_wad("PWAD", pwad_lumps);
    std::string bad_count = good_wad, huge_count = good_wad, bad_dir = good_wad,
                bad_lump = good_wad;
    bad_count.replace(4, 4, le(0xFFFFFFFF, 4));
    huge_count.replace(4, 4, le(100000, 4));
    bad_dir.replace(8, 4, le(static_cast<std::uint32_t>(good_wad.size()) - 8, 4));
    bad_lump.replace(good_wad.size() - 5 * 16 + 4, 4, le(1 << 20, 4)); // the first lump's size
    struct Case {
        const char *what;
        std::string song, wad;
        std::vector<std::string> args;
        int status;
        const char *names; // the file the message must name
    } cases[] = {
        {"song not MUS",
         "RIFF....",
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"truncated song",
         make_mus("\x10\x3c\x60", 40),
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"header only",
         std::string("MUS\x1a", 4),
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"invalid event",
         make_mus("\x10\x3c\x70\x60"),
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"no score end",
         make_mus("\x10\x3c\x00\x3c"),
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"event cut off",
         make_mus("\x40\x01"),
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"endless delay",
         make_mus("\x90\x3c\xff\xff"),
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "S.MUS"},
        {"WAD with a bad id",
         tune,
         "JUNK" + good_wad.substr(4),
         {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"},
         2,
         "W.WAD"},
        {"negative count", tune, bad_count, {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"}, 2, "W.WAD"},
        {"oversized count", tune, huge_count, {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"}, 2, "W.WAD"},
        {"directory outside", tune, bad_dir, {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"}, 2, "W.WAD"},
        {"lump outside", tune, bad_lump, {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"}, 2, "W.WAD"},
        {"short WAD", tune, "PWAD", {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"}, 2, "W.WAD"},
        {"missing song",
         tune,
         good_wad,
         {"d_e1m3", "-f", "W.WAD", "-s", "NONE.MUS"},
         2,
         "NONE.MUS"},
        {"level word no lump name",
         tune,
         good_wad,
         {"d_e1m1x99", "-f", "W.WAD", "-s", "S.MUS"},
         1,
         "d_e1m1x99"},
        {"level word with a dash",
         tune,
         good_wad,
         {"d-e1m1", "-f", "W.WAD", "-s", "S.MUS"},
         1,
         "d-e1m1"},
        {"no -s", tune, good_wad, {"d_e1m3", "-f", "W.WAD"}, 1, "-s"},
        {"-s without a name", tune, good_wad, {"d_e1m3", "-s"}, 1, "-s"},
        {"unknown option", tune, good_wad, {"d_e1m3", "-x", "-s", "S.MUS"}, 1, "-x"},
        {"two level words", tune, good_wad, {"d_e1m3", "d_e1m4", "-s", "S.MUS"}, 1, "d_e1m4"},
        {"no words at all", tune, good_wad, {}, 1, "level"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("S.MUS", c.song);
        dir.write("W.WAD", c.wad);
        auto before = snapshot(dir);
        Result r = quavril(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.compare(0, 9, "quavril: "), 0) << c.what;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(snapshot(dir), before) << c.what;
    }
}

TEST(Quavril, AWriteThatFailsHalfWayLeavesTheOldFile) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    std::string big = make_wad("PWAD", {{"D_E1M3", "old"}, {"DATA", std::string(200000, 'd')}});
    dir.write("BIG.WAD", big);
    dir.write("BIG.WAD.bak", big); // so only the new file is written
    auto before = snapshot(dir);
    Result r = quavril(dir, {"d_e1m3", "-f", "BIG.WAD", "-s", "SONG.MUS"}, size_limited(100000));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("BIG.WAD"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir), before); // and no temporary file
    // The same when the backup cannot be written.
    unlink(dir.file("BIG.WAD.bak").c_str());
    before = snapshot(dir);
    r = quavril(dir, {"d_e1m3", "-f", "BIG.WAD", "-s", "SONG.MUS"}, size_limited(100000));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(snapshot(dir), before);
}

TEST(Quavril, ReadOnlyDirectoryFailsCleanly) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", pwad_lumps));
    dir.write("W.WAD.bak", "x");
    chmod(dir.path().c_str(), 0555);
    auto before = snapshot(dir);
    EXPECT_EQ(quavril(dir, {"d_e1m3", "-f", "W.WAD", "-s", "SONG.MUS"}).status, 3);
    EXPECT_EQ(snapshot(dir), before);
}

TEST(Quavril, ALinkedWadKeepsItsLink) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    mkdir(dir.file("real").c_str(), 0755);
    dir.write("real/W.WAD", make_wad("PWAD", pwad_lumps));
    ASSERT_EQ(symlink("real/W.WAD", dir.file("LINK.WAD").c_str()), 0);
    EXPECT_EQ(quavril(dir, {"d_e1m3", "-f", "LINK.WAD", "-s", "SONG.MUS"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("LINK.WAD").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(parse_wad(dir.read("real/W.WAD")).lumps[1].data, tune);
}

TEST(Quavril, HelpAndVersion) {
    TempDir dir;
    Result help = quavril(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.compare(0, 38, "usage: quavril LEVEL [-f WAD] -s SONG\n"), 0);
    Result version = quavril(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quavril 1.0\n");
}

TEST(Demo, EverySongPassesTheToolsCheckAndTheGameWadHoldsEveryMission) {
    TempDir out;
    const std::string demo = QVFACE_DEMO_DIR;
    auto file = [&](const std::string &name) { return demo + "/" + name; };
    auto read = [&](const std::string &name) {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<std::string> songs;
    DIR *d = opendir(QVFACE_DEMO_DIR);
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 &&
            (name.substr(name.size() - 4) == ".MUS" || name.substr(name.size() - 4) == ".mus"))
            songs.push_back(name);
    }
    closedir(d);
    EXPECT_GT(songs.size(), 101u);
    int lower = 0;
    for (const std::string &s : songs)
        lower += s[0] >= 'a' && s[0] <= 'z';
    EXPECT_GT(lower, 0);
    // The tool's own check passes on every song: a new PWAD takes each of them.
    for (const std::string &s : songs) {
        Result r = quavril(out, {"d_e1m1", "-f", "T.WAD", "-s", file(s)});
        EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }
    ReadWad game = parse_wad(read("DEMO.WAD"));
    EXPECT_EQ(game.id, "IWAD");
    EXPECT_EQ(game.problem, "");
    int music = 0;
    for (const ReadLump &l : game.lumps)
        music += l.name.compare(0, 3, "D_E") == 0;
    EXPECT_EQ(music, 27);
    EXPECT_GT(game.lumps.size(), 27u);
    EXPECT_EQ(read("qvface.ini").substr(0, 1), ".");
    struct stat st;
    ASSERT_EQ(stat(file("QUAVRIL.EXE").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

} // namespace
