// The music tool: what it writes into WAD files, and what it refuses.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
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

// The inode of a file, to tell a hard link from a copy.
ino_t inode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const std::vector<ReadLump> pwad_lumps = {{"INFO", "some text"},
                                          {"D_E1M3", "old song"},
                                          {"MARKER", ""},
                                          {"D_E1M4", "another"},
                                          {"LAST", "tail"}};

// The change the tables make: the song S.MUS into W.WAD as D_E1M3.
const std::vector<std::string> change = {"d_e1m3", "-f", "W.WAD", "-s", "S.MUS"};

// A setup that puts song at S.MUS and wad at W.WAD.
std::function<void(const TempDir &)> files(std::string song, std::string wad) {
    return [=](const TempDir &d) {
        d.write("S.MUS", song);
        d.write("W.WAD", wad);
    };
}

TEST(Quavril, ReplacesTheLumpAndKeepsEveryOtherByteForByte) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    std::string original = make_wad("PWAD", pwad_lumps);
    dir.write("MYWAD.WAD", original, 0640);
    Result r = quavril(dir, {"d_e1m3", "-f", "MYWAD.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "D_E1M3 (e1m3) replaced in MYWAD.WAD (" + std::to_string(tune.size()) + " bytes)\n");
    ReadWad w = parse_wad(dir.read("MYWAD.WAD"));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.id, "PWAD");
    ASSERT_EQ(w.lumps.size(), pwad_lumps.size());
    for (size_t i = 0; i < w.lumps.size(); i++) {
        EXPECT_EQ(w.lumps[i].name, pwad_lumps[i].name);
        EXPECT_EQ(w.lumps[i].data, i == 1 ? tune : pwad_lumps[i].data) << w.lumps[i].name;
    }
    // The pin of the backup's name: every other test takes it from the tool (backup_of).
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

    // A name stored in lower case is that lump all the same: replaced, none added.
    dir.write("LOWER.WAD", make_wad("PWAD", {{"d_e2m1", "a"}, {"X", "x"}}));
    Result r = quavril(dir, {"d_e2m1", "-f", "LOWER.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.out.compare(0, 28, "D_E2M1 (e2m1) replaced in LO"), 0) << r.out;
    ReadWad lower = parse_wad(dir.read("LOWER.WAD"));
    ASSERT_EQ(lower.lumps.size(), 2u);
    EXPECT_EQ(lower.lumps[0].data, tune);
}

TEST(Quavril, AddsTheLumpAtTheEndWhenThereIsNone) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("MYWAD.WAD", make_wad("PWAD", pwad_lumps));
    Result r = quavril(dir, {"d_e3m9", "-f", "MYWAD.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "D_E3M9 (e3m9) added to MYWAD.WAD (" + std::to_string(tune.size()) + " bytes)\n");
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
    EXPECT_EQ(r.out,
              "NEW.WAD created with D_E1M1 (e1m1) (" + std::to_string(tune.size()) + " bytes)\n");
    ReadWad w = parse_wad(dir.read("NEW.WAD"));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.id, "PWAD");
    ASSERT_EQ(w.lumps.size(), 1u);
    EXPECT_EQ(w.lumps[0].name, "D_E1M1");
    EXPECT_EQ(w.lumps[0].data, tune);
    EXPECT_EQ(snapshot(dir).count(backup_of("NEW.WAD")), 0u);
}

TEST(Quavril, TheBackupIsMadeOnceAndNeverOverwritten) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("OTHER.MUS", other_tune);
    std::string original = make_wad("PWAD", pwad_lumps);
    dir.write("MYWAD.WAD", original);
    EXPECT_EQ(quavril(dir, {"d_e1m3", "-f", "MYWAD.WAD", "-s", "SONG.MUS"}).status, 0);
    EXPECT_EQ(quavril(dir, {"d_e1m3", "-f", "MYWAD.WAD", "-s", "OTHER.MUS"}).status, 0);
    EXPECT_EQ(dir.read(backup_of("MYWAD.WAD")), original);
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
    // Written on DOS: the line ends in CR LF, and the CR is no part of the word.
    dir.write("QVFACE.INI", "game\r\nmore words\r\n");
    Result r = quavril(dir, {"d_e1m3", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "D_E1M3 (e1m3) replaced in game/GAME.WAD (" + std::to_string(tune.size()) +
                         " bytes)\n");
    ReadWad w = parse_wad(dir.read("game/GAME.WAD"));
    EXPECT_EQ(w.id, "IWAD");
    EXPECT_EQ(w.lumps[1].data, tune);
    EXPECT_EQ(dir.read(backup_of("game/GAME.WAD")), iwad);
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

TEST(Quavril, AWriteThatFailsHalfWayLeavesTheOldFile) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    std::string big = make_wad("PWAD", {{"D_E1M3", "old"}, {"DATA", std::string(200000, 'd')}});
    dir.write("BIG.WAD", big);
    dir.write(backup_of("BIG.WAD"), big); // so only the new file is written
    auto before = snapshot(dir);
    Result r = quavril(dir, {"d_e1m3", "-f", "BIG.WAD", "-s", "SONG.MUS"}, size_limited(100000));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("BIG.WAD"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir), before); // and no temporary file
    // The same when the backup cannot be written.
    unlink(dir.file(backup_of("BIG.WAD")).c_str());
    before = snapshot(dir);
    r = quavril(dir, {"d_e1m3", "-f", "BIG.WAD", "-s", "SONG.MUS"}, size_limited(100000));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(snapshot(dir), before);
}

TEST(Quavril, ReadOnlyDirectoryFailsCleanly) {
    // Root writes into read-only directories: an unprivileged user, then.
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", pwad_lumps));
    dir.write(backup_of("W.WAD"), "x");
    RunAs as;
    if (geteuid() == 0) {
        as = as_nobody();
        ASSERT_EQ(chown(dir.file("W.WAD").c_str(), nobody, nogroup), 0);
        ASSERT_EQ(chown(dir.file(backup_of("W.WAD")).c_str(), nobody, nogroup), 0);
        ASSERT_EQ(chown(dir.path().c_str(), nobody, nogroup), 0);
    }
    chmod(dir.path().c_str(), 0555);
    auto before = snapshot(dir);
    Result r = quavril(dir, song_into_wad, as);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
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
    // An answer that cannot be written fails, with a message on standard error.
    for (const char *option : {"--help", "--version"}) {
        std::string command = std::string("'") + QUAVRIL_BINARY + "' " + option +
                              " >/dev/full 2>'" + dir.file("err") + "'";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option;
        EXPECT_EQ(dir.read("err"),
                  "quavril: cannot write to standard output: No space left on device\n");
    }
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

TEST(Quavril, TheBackupIsTheOldFileItselfOrAFlushedCopy) {
    for (bool links : {true, false}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        std::string original = make_wad("PWAD", pwad_lumps);
        dir.write("W.WAD", original);
        ino_t old = inode(dir.file("W.WAD"));
        RunAs as = links ? RunAs{} : with_shim({"QUAVRIL_SHIM_NO_LINKS=1"});
        Result r = quavril(dir, song_into_wad, as);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read(backup_of("W.WAD")), original);
        if (links)
            EXPECT_EQ(inode(dir.file(backup_of("W.WAD"))), old) << "a hard link to the old file";
        else
            EXPECT_NE(inode(dir.file(backup_of("W.WAD"))), old) << "a copy";
        EXPECT_EQ(parse_wad(dir.read("W.WAD")).lumps[1].data, tune);
        EXPECT_EQ(snapshot(dir).size(), 3u) << "no temporary file left";
    }
}

// Flushed before the rename, the directory after it, whatever the backup is.
TEST(Quavril, TheChangeIsFlushedBeforeTheRenameAndTheDirectoryAfter) {
    for (const char *links : {"", "QUAVRIL_SHIM_NO_LINKS=1"}) {
        TempDir dir, logs;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", pwad_lumps));
        std::vector<std::string> env = {"QUAVRIL_SHIM_LOG=" + logs.file("calls")};
        if (*links) env.push_back(links);
        ASSERT_EQ(quavril(dir, song_into_wad, with_shim(env)).status, 0);
        std::string calls = logs.read("calls");
        // The new file is flushed, the backup linked, and the new file (unnamed, it gets a
        // temporary name first) renamed over the old; without links (FAT), the backup is a
        // flushed copy given its name by a rename once the name is seen to be free, and that
        // name flushed to disk before the WAD's rename.
#ifdef QVFACE_PORTABLE
        std::string want = *links ? "fsync\nlink\nfsync\nlink\nrename\nfsync\nrename\nfsync\n"
                                  : "fsync\nlink\nrename\nfsync\n";
#else
        std::string want = *links
                               ? "fsync\nlink\nfsync\nrename\nlink\nrename\nfsync\nrename\nfsync\n"
                               : "fsync\nlink\nlink\nrename\nfsync\n";
#endif
        EXPECT_EQ(calls, want) << links;
    }
}

TEST(Quavril, OwnerGroupAndModeAreKeptOrNothingChanges) {
    // Root changes a user's WAD: it stays the user's, with its mode, the set-user-ID and
    // set-group-ID bits too (a change of owner drops them, so they are set again after it).
    for (mode_t mode : {0640u, 06755u}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", pwad_lumps));
        if (chown(dir.file("W.WAD").c_str(), nobody, nogroup) != 0) GTEST_SKIP() << "needs root";
        chmod(dir.file("W.WAD").c_str(), mode);
        ASSERT_EQ(quavril(dir, song_into_wad).status, 0);
        struct stat st;
        ASSERT_EQ(stat(dir.file("W.WAD").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, nogroup);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(parse_wad(dir.read("W.WAD")).lumps[1].data, tune);
    }
    // An unprivileged user, in a directory that user may write.
    struct Case {
        const char *what;
        uid_t owner;
        int mode;
        const char *says;
    } cases[] = {
        {"the user's own WAD, read-only", nobody, 0444, "may not change W.WAD"},
        {"another user's WAD that the user may not write", 0, 0644, "may not change W.WAD"},
        {"another user's WAD that anyone may write", 0, 0666, "owner"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        chmod(dir.path().c_str(), 0777);
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", pwad_lumps), c.mode);
        ASSERT_EQ(chown(dir.file("W.WAD").c_str(), c.owner, c.owner ? nogroup : 0), 0);
        chmod(dir.file("W.WAD").c_str(), static_cast<mode_t>(c.mode));
        auto before = snapshot(dir);
        Result r = quavril(dir, song_into_wad, as_nobody());
        EXPECT_EQ(r.status, 3) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(snapshot(dir), before) << c.what;
        struct stat st;
        ASSERT_EQ(stat(dir.file("W.WAD").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner) << c.what;
    }
}

// What users slip into, and files that are not what they seem: a clear message, the documented
// status, every file as it was and nothing left behind.
// Bad input, slips of the keyboard and strange files: the run says what is wrong and where,
// ends with its status, and every file is as it was.
TEST(Quavril, BadInputSlipsAndStrangeFilesChangeNothing) {
    std::string wad = make_wad("PWAD", pwad_lumps);
    const std::string &good_wad = wad;
    std::string bad_count = good_wad, huge_count = good_wad, bad_dir = good_wad,
                bad_lump = good_wad;
    bad_count.replace(4, 4, le(0xFFFFFFFF, 4));
    huge_count.replace(4, 4, le(100000, 4));
    bad_dir.replace(8, 4, le(static_cast<std::uint32_t>(good_wad.size()) - 8, 4));
    bad_lump.replace(good_wad.size() - 5 * 16 + 4, 4, le(1 << 20, 4)); // the first lump's size
    std::string iwad = make_wad("IWAD", pwad_lumps);
    static const std::string other_wad =
        make_wad("PWAD", {{"D_E1M3", "other"}, {"X", std::string(100, 'x')}});
    RunAs swapped = with_shim({"QUAVRIL_SHIM_SWAP=OTHER.WAD W.WAD"});
    RunAs swapped_without_links =
        with_shim({"QUAVRIL_SHIM_SWAP=OTHER.WAD W.WAD", "QUAVRIL_SHIM_NO_LINKS=1"});
    RunAs copy_too_large = with_shim({"QUAVRIL_SHIM_NO_LINKS=1"});
    copy_too_large.size_limit = 7000; // the new file fits, the copy of the old one does not
    struct Case {
        const char *what;
        std::function<void(const TempDir &)> setup; // beside S.MUS (tune) and W.WAD
        std::vector<std::string> args;
        int status;
        std::string says;
        RunAs as = {};
        bool swapped = false; // the shim renames OTHER.WAD over W.WAD at the first flush
    } cases[] = {
        {"song not MUS", files("RIFF....", good_wad), change, 2, "S.MUS"},
        {"truncated song", files(make_mus("\x10\x3c\x60", 40), good_wad), change, 2, "S.MUS"},
        {"header only", files(std::string("MUS\x1a", 4), good_wad), change, 2, "S.MUS"},
        {"invalid event", files(make_mus("\x10\x3c\x70\x60"), good_wad), change, 2, "S.MUS"},
        {"no score end", files(make_mus("\x10\x3c\x00\x3c"), good_wad), change, 2, "S.MUS"},
        {"event cut off", files(make_mus("\x40\x01"), good_wad), change, 2, "S.MUS"},
        {"endless delay", files(make_mus("\x90\x3c\xff\xff"), good_wad), change, 2, "S.MUS"},
        {"WAD with a bad id", files(tune, "JUNK" + good_wad.substr(4)), change, 2, "W.WAD"},
        {"negative count", files(tune, bad_count), change, 2, "W.WAD"},
        {"oversized count", files(tune, huge_count), change, 2, "W.WAD"},
        {"directory outside", files(tune, bad_dir), change, 2,
         "W.WAD: the directory lies outside the file"},
        {"lump outside", files(tune, bad_lump), change, 2, "W.WAD"},
        {"short WAD", files(tune, "PWAD"), change, 2, "W.WAD"},
        {"missing song",
         files(tune, good_wad),
         {"d_e1m3", "-f", "W.WAD", "-s", "NONE.MUS"},
         2,
         "NONE.MUS"},
        {"level word no lump name",
         files(tune, good_wad),
         {"d_e1m1x99", "-f", "W.WAD", "-s", "S.MUS"},
         1,
         "d_e1m1x99"},
        {"level word with a dash",
         files(tune, good_wad),
         {"d-e1m1", "-f", "W.WAD", "-s", "S.MUS"},
         1,
         "d-e1m1"},
        {"no -s", files(tune, good_wad), {"d_e1m3", "-f", "W.WAD"}, 1, "-s"},
        {"-s without a name", files(tune, good_wad), {"d_e1m3", "-s"}, 1, "-s"},
        {"an empty word after -f",
         files(tune, good_wad),
         {"d_e1m3", "-f", "", "-s", "S.MUS"},
         1,
         "-f needs a file name"},
        {"an empty word after -s",
         files(tune, good_wad),
         {"d_e1m3", "-f", "W.WAD", "-s", ""},
         1,
         "-s needs a file name"},
        {"unknown option", files(tune, good_wad), {"d_e1m3", "-x", "-s", "S.MUS"}, 1, "-x"},
        {"two level words",
         files(tune, good_wad),
         {"d_e1m3", "d_e1m4", "-s", "S.MUS"},
         1,
         "d_e1m4"},
        {"no words at all", files(tune, good_wad), {}, 1, "level"},
        {"a measure end event",
         [](const TempDir &d) { d.write("S.MUS", make_mus(std::string("\x10\x3c\x50\x60", 4))); },
         change,
         2,
         "measure end event (type 5) at byte 20",
         {}},
        {"an event of type 7",
         [](const TempDir &d) { d.write("S.MUS", make_mus(std::string("\x70\x60", 2))); },
         change,
         2,
         "invalid event (type 7) at byte 18",
         {}},
        {"the palette's name",
         [](const TempDir &) {},
         {"playpal", "-f", "W.WAD", "-s", "S.MUS"},
         1,
         "playpal names no level and no music lump",
         {}},
        {"a 10-byte song cut inside its header",
         [](const TempDir &d) {
             d.write("S.MUS", std::string("MUS\x1a\x08\x00\x12\x00\x01\x00", 10));
         },
         change,
         2,
         "truncated",
         {}},
        {"a sparse 200 GB song",
         [](const TempDir &d) {
             d.write("S.MUS", tune);
             EXPECT_EQ(truncate(d.file("S.MUS").c_str(), 200ll << 30), 0);
         },
         change,
         2,
         "larger than the 4 MiB it may be",
         {}},
        {"a FIFO as the song",
         [](const TempDir &d) {
             unlink(d.file("S.MUS").c_str());
             mkfifo(d.file("S.MUS").c_str(), 0644);
         },
         change,
         2,
         "not a regular file",
         {}},
        {"a FIFO as the WAD",
         [](const TempDir &d) { mkfifo(d.file("F.WAD").c_str(), 0644); },
         {"d_e1m3", "-f", "F.WAD", "-s", "S.MUS"},
         2,
         "not a regular file",
         {}},
        {"a FIFO among the WADs of the IWAD directory",
         [iwad](const TempDir &d) {
             d.write("qvface.ini", ".");
             mkfifo(d.file("A.WAD").c_str(), 0644);
             d.write("W.WAD", iwad);
             // Found past the FIFO, the IWAD then fails at its backup.
             EXPECT_EQ(symlink("nowhere", d.file(backup_of("W.WAD")).c_str()), 0);
         },
         {"d_e1m3", "-s", "S.MUS"},
         3,
         backup_of("W.WAD") + " is there but is not a regular file",
         {}},
        {"a dangling link as the backup",
         [](const TempDir &d) {
             EXPECT_EQ(symlink("nowhere", d.file(backup_of("W.WAD")).c_str()), 0);
         },
         change,
         3,
         backup_of("W.WAD") + " is there but is not a regular file",
         {}},
        {"a directory as the backup",
         [](const TempDir &d) { mkdir(d.file(backup_of("W.WAD")).c_str(), 0755); },
         change,
         3,
         "not a regular file",
         {}},
        // The same-file check before the rename stops each of these, whatever the backup is.
        {"the WAD renamed to another WAD while the tool works",
         [](const TempDir &d) { d.write("OTHER.WAD", other_wad); }, change, 3,
         "replaced by another file", swapped, true},
        {"the WAD renamed to another WAD, with a backup there already",
         [wad](const TempDir &d) {
             d.write("OTHER.WAD", other_wad);
             d.write(backup_of("W.WAD"), wad);
         },
         change, 3, "replaced by another file", swapped, true},
        {"the WAD renamed to another WAD, with no hard links",
         [](const TempDir &d) { d.write("OTHER.WAD", other_wad); }, change, 3,
         "replaced by another file", swapped_without_links, true},
        {"a PWAD of 0 lumps whose directory lies past its end",
         [](const TempDir &d) { d.write("W.WAD", "PWAD" + le(0, 4) + le(100, 4)); },
         change,
         2,
         "the directory lies outside the file",
         {}},
        {"a new PWAD that cannot be written",
         [](const TempDir &d) { d.write("S.MUS", tune + std::string(300000, '\0')); },
         {"d_e1m3", "-f", "NEW.WAD", "-s", "S.MUS"},
         3,
         "(nothing was created)",
         size_limited(200000)},
        {"the backup copy cannot be written, with no hard links",
         [](const TempDir &d) {
             d.write("W.WAD", make_wad("PWAD", {{"D_E1M3", std::string(5000, 's')},
                                                {"DATA", std::string(5000, 'd')}}));
         },
         change, 3, "cannot write the backup", copy_too_large},
    };
    for (Case &c : cases) {
        TempDir dir;
        dir.write("S.MUS", tune);
        dir.write("W.WAD", wad);
        c.setup(dir);
        c.as.timeout = 10; // a wait on a FIFO would end here with SIGALRM
        auto before = snapshot(dir);
        Result r = quavril(dir, c.args, c.as);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.compare(0, 9, "quavril: "), 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        auto after = snapshot(dir);
        if (c.swapped) {
            // The swap is the user's doing; the tool left the other WAD under the name as it was.
            before["W.WAD"] = before["OTHER.WAD"];
            before.erase("OTHER.WAD");
        }
        EXPECT_EQ(after, before) << c.what;
    }
}

// A sparse WAD whose directory claims many lumps: the most the tool reads, with too little
// memory for them, is a clear failure; more than any WAD in use is refused before memory is
// taken for it. Under the sanitizers, whose runtime reserves more address space than a memory
// limit allows, only the refusal runs, without a limit.
TEST(Quavril, AHugeDirectoryIsAClearFailure) {
    struct Case {
        std::uint32_t lumps;
        long memory_limit;
        const char *says;
    } cases[] = {
#ifndef QVFACE_SANITIZED
        {1u << 22, 48l << 20, "quavril: not enough memory"},
        {1u << 27, 256l << 20, "claims 134217728 lumps, more than the 4194304"},
#else
        {1u << 27, -1, "claims 134217728 lumps, more than the 4194304"},
#endif
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("S.MUS", tune);
        dir.write("W.WAD", "PWAD" + le(c.lumps, 4) + le(12, 4));
        ASSERT_EQ(truncate(dir.file("W.WAD").c_str(), 16ll * c.lumps + 12), 0);
        auto before = snapshot(dir);
        RunAs as = {};
        as.memory_limit = c.memory_limit;
        for (std::vector<std::string> args :
             {std::vector<std::string>{"--list", "W.WAD"}, change}) {
            Result r = quavril(dir, args, as);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_EQ(snapshot(dir), before);
    }
}

#ifndef QVFACE_SANITIZED
TEST(Quavril, TheSongIsHeldOnceHoweverManyLumpsItReplaces) {
    // A song of 1 MiB (the score, then padding); a copy of it for each lump would not fit the
    // memory limit.
    std::string song = tune + std::string((1 << 20) - tune.size(), '\0');
    RunAs as;
    as.memory_limit = 48l << 20;
    as.timeout = 60;
    struct Case {
        int lumps, status;
    } cases[] = {{64, 0}, {2100, 2}}; // 2100 MiB would pass the 2 GiB a WAD can hold
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("S.MUS", song);
        dir.write("W.WAD", make_wad("PWAD", std::vector<ReadLump>(static_cast<std::size_t>(c.lumps),
                                                                  ReadLump{"D_E1M3", "x"})));
        dir.write(backup_of("W.WAD"), "kept");
        Result r = quavril(dir, change, as);
        ASSERT_EQ(r.status, c.status) << c.lumps << ": " << r.err;
        if (c.status == 0) {
            ReadWad w = parse_wad(dir.read("W.WAD"));
            ASSERT_EQ(w.lumps.size(), 64u);
            for (const ReadLump &l : w.lumps)
                EXPECT_TRUE(l.data == song);
        } else {
            EXPECT_NE(r.err.find("would grow past the 2 GiB"), std::string::npos) << r.err;
        }
    }
}
#endif

// Without hard links, new files still never take the place of one that is there.
TEST(Quavril, NewFilesWithoutHardLinksNeverReplaceOne) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("TAKEN.mid", "mine");
    RunAs as = with_shim({"QUAVRIL_SHIM_NO_LINKS=1"});
    Result made = quavril(dir, {"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"}, as);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(parse_wad(dir.read("NEW.WAD")).lumps.at(0).data, tune);
    EXPECT_EQ(quavril(dir, {"--midi", "SONG.MUS"}, as).status, 0);
    EXPECT_EQ(dir.read("SONG.mid").compare(0, 4, "MThd"), 0);
    auto before = snapshot(dir);
    Result refused = quavril(dir, {"--midi", "SONG.MUS", "TAKEN.mid"}, as);
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_EQ(snapshot(dir), before); // and no temporary file left
}
