// The music tool where real use is rough: runs at once on one WAD, runs cut short by a signal or
// kill -9, extended attributes and ACLs, a settings file that is a FIFO, and hostile names.
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quavril_tools.h"

namespace {

const std::vector<ReadLump> lumps = {
    {"INFO", "some text"}, {"D_E1M3", "old song"}, {"MARKER", ""}, {"LAST", "tail"}};

bool has_lump(const ReadWad &wad, const std::string &name, const std::string &data) {
    for (const ReadLump &l : wad.lumps)
        if (l.name == name && l.data == data) return true;
    return false;
}

// Waits until path exists, for at most ten seconds.
bool appears(const std::string &path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the file holds text, for at most ten seconds.
bool appears_in(const std::string &path, const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (file_bytes(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Ten runs started at one moment, each adding its own lump: every one succeeds and every change
// is in the result, with and without a backup there already, with and without hard links.
TEST(QuavrilTogether, TenRunsAtOnceOnOneWadLoseNoChange) {
    const char *levels[] = {"d_e1m1", "d_e1m2", "d_e1m4", "d_e1m5", "d_e1m6",
                            "d_e1m7", "d_e1m8", "d_e1m9", "d_e2m1", "d_e2m2"};
    struct Case {
        const char *what;
        bool backup_there;
        const char *shim;      // a file system without some of what the kernel offers
        bool wad_there = true; // else the runs make it: one creates it, the others change it
    } cases[] = {{"no backup yet", false, ""},
                 {"a backup there", true, ""},
                 {"no backup yet, no hard links", false, "QUAVRIL_SHIM_NO_LINKS=1"},
                 {"no backup yet, no unnamed files", false, "QUAVRIL_SHIM_NO_TMPFILE=1"},
                 {"no WAD yet", false, "", false},
                 {"no WAD yet, no hard links", false, "QUAVRIL_SHIM_NO_LINKS=1", false}};
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        std::string original = make_wad("PWAD", lumps);
        if (c.wad_there) dir.write("W.WAD", original);
        RunAs as = *c.shim ? with_shim({c.shim}) : RunAs{};
        if (c.backup_there) {
            ASSERT_EQ(quavril(dir, {"d_e3m1", "-f", "W.WAD", "-s", "SONG.MUS"}).status, 0);
        }
        Barrier barrier;
        std::vector<Running> runs;
        for (const char *level : levels)
            runs.push_back(
                start_quavril(dir, {level, "-f", "W.WAD", "-s", "SONG.MUS"}, as, &barrier));
        barrier.release();
        for (Running &run : runs) {
            Result r = finish(run);
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.what << ": a live run's file taken for a leftover?";
        }
        ReadWad wad = parse_wad(dir.read("W.WAD"));
        EXPECT_EQ(wad.problem, "") << c.what;
        for (const char *level : levels) {
            std::string name = level;
            for (char &ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(has_lump(wad, name, tune)) << c.what << ": " << name << " lost";
        }
        for (const ReadLump &l : lumps)
            if (l.name != "D_E1M3" && c.wad_there) {
                EXPECT_TRUE(has_lump(wad, l.name, l.data)) << c.what;
            }
        if (c.wad_there)
            EXPECT_EQ(dir.read(backup_of("W.WAD")), original) << c.what << ": the first old file";
        else
            EXPECT_EQ(parse_wad(dir.read(backup_of("W.WAD"))).lumps.size(), 1u)
                << c.what << ": as made";
        EXPECT_EQ(snapshot(dir).size(), 3u) << c.what << ": nothing left over";
    }
}

// A large WAD on a file system without hard links, killed at random moments of its change: the
// WAD is the old or the new file, the backup absent or whole (never shorter), and the next run
// leaves no temporary file and a whole backup.
TEST(QuavrilInterrupted, KillNineAtRandomMomentsLosesNothing) {
    std::vector<ReadLump> big;
    for (int i = 0; i < 24; i++)
        big.push_back(
            {"DATA" + std::to_string(i), std::string(300000, static_cast<char>('a' + i))});
    big.push_back({"D_E1M3", "old song"});
    std::string original = make_wad("IWAD", big);
    RunAs as = with_shim({"QUAVRIL_SHIM_NO_LINKS=1"});

    // One whole run, for the new file and for how long a change takes.
    TempDir whole;
    whole.write("SONG.MUS", tune);
    whole.write("W.WAD", original);
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(quavril(whole, song_into_wad, as).status, 0);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - began)
                    .count();
    std::string changed = whole.read("W.WAD");

    unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, took + took / 2);
    for (int round = 0; round < 40; round++) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", original);
        Running run = start_quavril(dir, song_into_wad, as);
        long at = moment(random);
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        kill(run.pid, SIGKILL);
        finish(run);
        std::string where = "seed " + std::to_string(seed) + ", killed at " + std::to_string(at) +
                            " us of " + std::to_string(took);

        std::string now = dir.read("W.WAD");
        EXPECT_TRUE(now == original || now == changed) << where;
        // The backup is whole or not there; anything else is a temporary file of the tool's.
        for (const auto &[name, bytes] : snapshot(dir)) {
            bool temporary = name.rfind(".W.WAD.", 0) == 0 && name.find(".quavril-") != name.npos;
            bool sound = name == backup_of("W.WAD")
                             ? bytes == original
                             : name == "W.WAD" || name == "SONG.MUS" || temporary;
            EXPECT_TRUE(sound) << where << ": " << name;
        }

        Result next = quavril(dir, song_into_wad, as);
        ASSERT_EQ(next.status, 0) << where << ": " << next.err;
        EXPECT_EQ(dir.read("W.WAD"), changed) << where;
        EXPECT_EQ(dir.read(backup_of("W.WAD")), original) << where;
        EXPECT_EQ(snapshot(dir).size(), 3u) << where << ": a temporary file is left";
    }
}

// A stop signal while the change is under way: the run ends by that signal, the WAD as it was,
// no temporary file and no backup of its making left.
TEST(QuavrilInterrupted, StopSignalsTakeAwayWhatTheChangeMade) {
    struct Where {
        const char *what;
        const char *links;
        int flush; // the flush at which the signal comes
    } wheres[] = {{"writing the new file", "", 1},
                  {"writing the backup copy", "QUAVRIL_SHIM_NO_LINKS=1", 2}};
    for (const Where &w : wheres)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            TempDir dir, marks;
            dir.write("SONG.MUS", tune);
            dir.write("W.WAD", make_wad("PWAD", lumps));
            auto before = snapshot(dir);
            std::vector<std::string> env = {"QUAVRIL_SHIM_STALL=" + std::to_string(w.flush) + " " +
                                            marks.file("stalled")};
            if (*w.links) env.push_back(w.links);
            Running run = start_quavril(dir, song_into_wad, with_shim(env));
            ASSERT_TRUE(appears(marks.file("stalled"))) << w.what;
            kill(run.pid, sig);
            Result r = finish(run);
            std::string what = std::string(w.what) + ", signal " + std::to_string(sig);
            EXPECT_EQ(r.status, 128 + sig) << what << ": " << r.err;
            EXPECT_EQ(snapshot(dir), before) << what;
        }
}

// The next run that writes a name removes what a run killed with -9 left for it, and only
// that: files of the tool's own naming for that name, of this user, that no run holds. Files
// a user keeps are never touched, whatever their name, size or mode.
TEST(QuavrilInterrupted, LeftoversOfAKilledRunGoAtTheNextRunThatWritesTheName) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", lumps));
    const char *left[] = {".W.WAD.quavril-a1B2c3", ".W.WAD.bak.quavril-Zz9yY8",
                          ".NEW.WAD.quavril-q1w2e3", ".SONG.mid.quavril-000000"};
    for (const char *name : left)
        dir.write(name, "half a file");
    std::map<std::string, std::string> kept = {
        {".W.WAD.abc123", "the user's notes"},  // the naming of no run of the tool
        {".W.WAD.mine", "the user's"},          //
        {".X.WAD.quavril-a1B2c3", "another's"}, // for another name
        {".W.WAD.quavril-long123", "too long"}, // not six letters
        {".W.WAD.quavril-nobody", "another user's"},
        {".W.WAD.quavril-locked", "a live run's"}};
    for (const auto &[name, bytes] : kept)
        dir.write(name, bytes);
    ASSERT_EQ(chown(dir.file(".W.WAD.quavril-nobody").c_str(), nobody, nogroup), 0);
    dir.write("SONG.mid", "", 0200); // an empty file the user keeps
    int live = open(dir.file(".W.WAD.quavril-locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(live, LOCK_EX), 0); // as a run that works on it holds it

    Result r = quavril(dir, song_into_wad);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quavril: removed " + dir.file(left[0]) +
                         ", a temporary file left by a run that was stopped\n"
                         "quavril: removed " +
                         dir.file(left[1]) + ", a temporary file left by a run that was stopped\n");
    Result made = quavril(dir, {"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "quavril: removed .NEW.WAD.quavril-q1w2e3, a temporary file left by a "
                        "run that was stopped\n");
    Result midi = quavril(dir, {"--midi", "SONG.MUS"});
    EXPECT_EQ(midi.status, 3) << midi.err;
    EXPECT_NE(midi.err.find("a file of that name is there"), std::string::npos) << midi.err;
    close(live);

    for (const char *name : left)
        EXPECT_NE(access(dir.file(name).c_str(), F_OK), 0) << name;
    for (const auto &[name, bytes] : kept)
        EXPECT_EQ(dir.read(name), bytes) << name;
    EXPECT_EQ(dir.read("SONG.mid"), "");
    EXPECT_EQ(dir.read(backup_of("W.WAD")), make_wad("PWAD", lumps));
    EXPECT_EQ(parse_wad(dir.read("NEW.WAD")).lumps.at(0).data, tune);
}

// Who holds a lock, as the tool names that process: here, this test.
std::string this_process() {
    return "process " + std::to_string(getpid()) + " of user " + getpwuid(geteuid())->pw_name;
}

// A change waits for the one under way, says after a second who holds the WAD, and then makes
// its own.
TEST(QuavrilTogether, ARunWaitsForTheLockAndSaysWhoHoldsIt) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", lumps));
    int held = open(dir.file("W.WAD").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0); // as another change of it holds it
    Running run = start_quavril(dir, song_into_wad);
    ASSERT_TRUE(appears_in(run.streams->file("err"), "waiting for W.WAD"));
    EXPECT_EQ(dir.read("W.WAD"), make_wad("PWAD", lumps)) << "changed while locked";
    close(held);
    Result r = finish(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "quavril: waiting for W.WAD, which " + this_process() + " holds locked\n");
    EXPECT_EQ(parse_wad(dir.read("W.WAD")).lumps[1].data, tune);
}

// The wait for locks is the run's whole wait: a holder that keeps replacing the WAD, each new
// file locked before the old one is let go, never makes a run wait past QUAVRIL_LOCK_WAIT, and
// the user is told once.
TEST(QuavrilTogether, TheLockWaitBoundsTheWholeRunAcrossReopens) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", lumps));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        int held = open(dir.file("W.WAD").c_str(), O_RDONLY);
        flock(held, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        for (int round = 0; round < 40; round++) {
            usleep(150000);
            std::string next = dir.file("NEXT.WAD");
            std::ofstream(next, std::ios::binary) << make_wad("PWAD", lumps);
            int fd = open(next.c_str(), O_RDONLY);
            flock(fd, LOCK_EX);
            rename(next.c_str(), dir.file("W.WAD").c_str());
            close(held); // the old one let go: the waiting run takes it and finds it replaced
            held = fd;
        }
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    auto began = std::chrono::steady_clock::now();
    Result r = quavril(dir, song_into_wad, with_env({"QUAVRIL_LOCK_WAIT=1.5"}));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_LT(took, 2.5) << r.err;
    EXPECT_GE(took, 1.4);
    std::size_t told = 0;
    for (std::size_t at = r.err.find("waiting for"); at != std::string::npos;
         at = r.err.find("waiting for", at + 1))
        told++;
    EXPECT_EQ(told, 1u) << r.err;
    EXPECT_NE(r.err.find("held it locked for 1.5 seconds; nothing was changed"), std::string::npos)
        << r.err;
}

// A setting of QUAVRIL_LOCK_WAIT that is no number of seconds is a bad command line.
TEST(QuavrilTogether, ALockWaitOfAnyOtherFormIsRefused) {
    for (const char *setting : {"2x", "-5", "1,5", "forever"}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps));
        auto before = snapshot(dir);
        Result r =
            quavril(dir, song_into_wad, with_env({std::string("QUAVRIL_LOCK_WAIT=") + setting}));
        EXPECT_EQ(r.status, 1) << setting;
        EXPECT_EQ(
            r.err.compare(0, 31, "quavril: QUAVRIL_LOCK_WAIT is " + std::string(1, setting[0])), 0)
            << r.err;
        EXPECT_EQ(snapshot(dir), before) << setting;
    }
}

// Each failure is told as what it is: a lock that fails for another reason than no support, a
// look at the new backup that fails; and the WAD's own backup, a second name of it after a run
// was killed between the backup and the rename, is no "other name".
TEST(QuavrilFaults, MessagesSayWhatFailed) {
    struct Case {
        const char *what;
        std::vector<std::string> shim;
        bool backup_linked;
        int status;
        std::string says;
    } cases[] = {
        {"a lock that fails",
         {"QUAVRIL_SHIM_FLOCK_FAILS=1"},
         false,
         3,
         "quavril: cannot lock W.WAD: Input/output error; nothing was changed\n"},
        {"no lock support",
         {"QUAVRIL_SHIM_NO_FLOCK=1"},
         false,
         3,
         "quavril: cannot change W.WAD: its file system cannot lock files (No locks available); "
         "nothing was changed\n"},
        {"a look at the new backup that fails",
         {"QUAVRIL_SHIM_LSTAT_FAILS=" + backup_of("W.WAD")},
         false,
         3,
         "quavril: cannot write W.WAD: cannot look at the new backup "},
        {"the backup a killed run left", {}, true, 0, ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps));
        if (c.backup_linked) {
            ASSERT_EQ(link(dir.file("W.WAD").c_str(), dir.file(backup_of("W.WAD")).c_str()), 0);
        }
        auto before = snapshot(dir);
        Result r = quavril(dir, song_into_wad, c.shim.empty() ? RunAs{} : with_shim(c.shim));
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.compare(0, c.says.size(), c.says), 0) << c.what << ": " << r.err;
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(snapshot(dir), before) << c.what;
        } else {
            EXPECT_EQ(r.err, "") << c.what;
        }
    }
}

// A process of another user that keeps a lock, on the WAD or on its directory: no run waits
// for it for ever. A change waits for the WAD as long as QUAVRIL_LOCK_WAIT says, then gives up
// with nothing changed; a leftover's look-alike under a locked directory is left for later.
TEST(QuavrilTogether, NoOtherUsersLockHangsARun) {
    struct Holder { // a process of user nobody holding a lock on path until it is killed
        pid_t pid = -1;
        explicit Holder(const std::string &path) {
            int ready[2];
            if (pipe(ready) != 0) return;
            pid = fork();
            if (pid == 0) {
                int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (setgid(nogroup) != 0 || setuid(nobody) != 0 || flock(fd, LOCK_EX) != 0)
                    _exit(1);
                if (write(ready[1], "", 1) != 1) _exit(1);
                pause();
                _exit(0);
            }
            close(ready[1]);
            char c;
            if (read(ready[0], &c, 1) != 1) pid = -1;
            close(ready[0]);
        }
        ~Holder() {
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
        std::string named() const { return "process " + std::to_string(pid) + " of user nobody"; }
    };
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", lumps));
    {
        Holder other(dir.file("W.WAD"));
        ASSERT_GT(other.pid, 0);
        auto before = snapshot(dir);
        Result r = quavril(dir, song_into_wad, with_env({"QUAVRIL_LOCK_WAIT=2"}));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "quavril: waiting for W.WAD, which " + other.named() +
                             " holds locked\nquavril: cannot change W.WAD: " + other.named() +
                             " held it locked for 2 seconds; nothing was changed\n");
        EXPECT_EQ(snapshot(dir), before);
    }

    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const char *look_alikes[] = {".W.WAD.quavril-aaaaaa", ".W.WAD.bak.quavril-aaaaaa",
                                 ".NEW.WAD.quavril-aaaaaa", ".SONG.mid.quavril-aaaaaa"};
    for (const char *name : look_alikes) {
        dir.write(name, "not a leftover of this user");
        ASSERT_EQ(chown(dir.file(name).c_str(), nobody, nogroup), 0);
    }
    Holder other(dir.path());
    ASSERT_GT(other.pid, 0);
    for (const auto &args :
         {song_into_wad, std::vector<std::string>{"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"},
          std::vector<std::string>{"--midi", "SONG.MUS", "SONG.mid"}}) {
        RunAs as = with_env({"QUAVRIL_LOCK_WAIT=2"});
        as.timeout = 10;
        Result r = quavril(dir, args, as);
#ifdef QVFACE_PORTABLE
        // Without unnamed files a new file is named under the directory's lock: the run waits
        // for it only so long, and says who holds it.
        EXPECT_EQ(r.status, 3) << args[2] << ": " << r.err;
        EXPECT_NE(r.err.find(other.named() + " held it locked for 2 seconds"), std::string::npos)
            << r.err;
#else
        EXPECT_EQ(r.status, 0) << args[2] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[2];
#endif
    }
    for (const char *name : look_alikes)
        EXPECT_EQ(dir.read(name), "not a leftover of this user");
}

// An ACL for another user and a user attribute stay on the new file, whatever the backup is;
// where one cannot be kept, nothing changes and the message names it.
TEST(QuavrilAttributes, AclAndExtendedAttributesAreKeptOrNothingChanges) {
    for (const char *links : {"", "QUAVRIL_SHIM_NO_LINKS=1"}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps), 0640);
        ASSERT_EQ(command_output(dir, "setfacl -m u:nobody:rw- W.WAD && "
                                      "setfattr -n user.origin -v 'the map pack' W.WAD && echo ok"),
                  "ok\n");
        std::string attributes = command_output(dir, "getfattr -d -m - --absolute-names W.WAD");
        std::string acl = command_output(dir, "getfacl -c W.WAD");
        ASSERT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
        ASSERT_NE(acl.find("group::r--"), std::string::npos) << acl;
        RunAs as = *links ? with_shim({links}) : RunAs{};
        Result r = quavril(dir, song_into_wad, as);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(command_output(dir, "getfacl -c W.WAD"), acl) << links;
        EXPECT_EQ(command_output(dir, "getfattr -d -m - --absolute-names W.WAD"), attributes);
        EXPECT_EQ(command_output(dir, "getfacl -c " + backup_of("W.WAD")), acl)
            << links << ": the backup";
        EXPECT_EQ(parse_wad(dir.read("W.WAD")).lumps[1].data, tune);
    }
    // One that cannot be written, or read: nothing changes, and the message names it.
    struct Fault {
        const char *shim, *names;
    } faults[] = {{"QUAVRIL_SHIM_NO_XATTR=user.origin", "user.origin"},
                  {"QUAVRIL_SHIM_XATTR_READ_FAILS=user.origin",
                   "cannot read the old file's attribute user.origin: Input/output error"},
                  {"QUAVRIL_SHIM_XATTR_READ_FAILS=system.posix_acl_access",
                   "cannot read the old file's attribute system.posix_acl_access"}};
    for (const Fault &f : faults) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps));
        ASSERT_EQ(command_output(dir, "setfattr -n user.origin -v pack W.WAD && "
                                      "setfacl -m u:nobody:rw- W.WAD && echo ok"),
                  "ok\n");
        auto before = snapshot(dir);
        Result r = quavril(dir, song_into_wad, with_shim({f.shim}));
        EXPECT_EQ(r.status, 3) << f.shim << ": " << r.err;
        EXPECT_NE(r.err.find(f.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(the old file is unchanged)"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before) << f.shim;
    }
}

// True when text could move a terminal: a control byte other than the line end, DEL, a C1
// control raw or in UTF-8.
bool reaches_the_terminal(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\xc2\x9b"
                            "1m\x9b";

TEST(QuavrilNames, NamesFromOutsideAreShownWithTheirControlsEscaped) {
    struct Case {
        const char *what;
        std::string ini;                // the settings file
        std::vector<std::string> iwads; // IWAD files beside it
        std::vector<std::string> args;  // the command line
        const char *says;               // a piece of what is printed
    } cases[] = {
        {"names in the IWAD directory",
         ".\n",
         {"A.WAD", hostile + ".WAD"},
         {"d_e1m3", "-s", "SONG.MUS"},
         "\\033]0;pwned\\007\\033[2J\\302\\2331m\\233.WAD"},
        {"the settings file's word",
         hostile + "\n",
         {},
         {"d_e1m3", "-s", "SONG.MUS"},
         "no IWAD file in \\033]0;pwned"},
        {"a WAD path on the command line",
         "",
         {},
         {"d_e1m3", "-f", hostile + ".WAD", "-s", "SONG.MUS"},
         "\\033]0;pwned\\007\\033[2J\\302\\2331m\\233.WAD created with D_E1M3 (e1m3)"},
        {"a song path", "", {}, {"d_e1m3", "-f", "N.WAD", "-s", hostile}, "cannot read \\033]0;"},
        {"a level word", "", {}, {hostile, "-s", "SONG.MUS"}, "\\033]0;pwned\\007"},
        {"a --midi output", "", {}, {"--midi", "SONG.MUS", hostile + ".mid"}, "\\033]0;pwned"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        if (!c.ini.empty()) dir.write("qvface.ini", c.ini);
        for (const std::string &name : c.iwads)
            dir.write(name, make_wad("IWAD", lumps));
        Result r = quavril(dir, c.args);
        EXPECT_FALSE(reaches_the_terminal(r.out)) << c.what << ": " << r.out;
        EXPECT_FALSE(reaches_the_terminal(r.err)) << c.what << ": " << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos)
            << c.what << ": " << r.out << r.err;
    }
}

// The settings file as a FIFO: refused at once, never waited on.
TEST(QuavrilNames, ASettingsFileThatIsAFifoIsRefusedAtOnce) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    ASSERT_EQ(mkfifo(dir.file("qvface.ini").c_str(), 0644), 0);
    RunAs as;
    as.timeout = 5;
    Result r = quavril(dir, {"d_e1m3", "-s", "SONG.MUS"}, as);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot read the settings file qvface.ini: not a regular file"),
              std::string::npos)
        << r.err;
}

} // namespace
