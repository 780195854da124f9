// How the music tool puts its files in place, as users and other users meet it: a kill at each
// step on file systems with and without unnamed files and links, links planted by another user,
// capabilities and set-ID bits, a file system that cannot lock, and the words it prints.
#include <cstdlib>
#include <map>
#include <string>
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

const std::vector<ReadLump> lumps = {{"INFO", "some text"}, {"D_E1M3", "old song"}};

bool is_temporary(const std::string &name) {
    return name[0] == '.' && name.find(".quavril-") != std::string::npos;
}

// Each kind of file the tool writes, killed before each of its renames and links in turn, on
// each kind of file system and with a umask that takes write rights away: what is left is the
// old state or the new one, whole, and the next run ends the work and leaves no temporary file.
TEST(QuavrilFiles, AKillAtEveryStepLeavesEachFileWholeOrAbsent) {
    struct Job {
        const char *what;
        std::vector<std::string> args;
        const char *output; // the file the run makes or changes
        bool changes_wad;
    } jobs[] = {{"a change", song_into_wad, "W.WAD", true},
                {"a new PWAD", {"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"}, "NEW.WAD", false},
                {"a MIDI file", {"--midi", "SONG.MUS", "SONG.mid"}, "SONG.mid", false}};
    const char *systems[] = {"", "QUAVRIL_SHIM_NO_TMPFILE=1", "QUAVRIL_SHIM_NO_LINKS=1"};
    const std::string original = make_wad("PWAD", lumps);
    for (const Job &job : jobs)
        for (const char *system : systems)
            for (int mask : {0022, 0222}) {
                std::string whole; // the output of a run that is not killed
                {
                    TempDir dir;
                    dir.write("SONG.MUS", tune);
                    dir.write("W.WAD", original);
                    RunAs as = with_shim({*system ? system : "QUAVRIL_SHIM_NONE=1"});
                    as.umask = mask;
                    ASSERT_EQ(quavril(dir, job.args, as).status, 0) << job.what;
                    whole = dir.read(job.output);
                }
                for (int step = 1; step < 20; step++) {
                    std::string where = std::string(job.what) + ", " + system + ", umask " +
                                        std::to_string(mask) + ", killed at step " +
                                        std::to_string(step);
                    TempDir dir;
                    dir.write("SONG.MUS", tune);
                    dir.write("W.WAD", original);
                    std::vector<std::string> env = {"QUAVRIL_SHIM_KILL_AT=" + std::to_string(step)};
                    if (*system) env.push_back(system);
                    RunAs as = with_shim(env);
                    as.umask = mask;
                    Result killed = quavril(dir, job.args, as);
                    if (killed.status == 0) break; // every step has been tried
                    ASSERT_EQ(killed.status, 128 + SIGKILL) << where << ": " << killed.err;

                    std::map<std::string, std::string> left = snapshot(dir);
                    for (const auto &[name, bytes] : left) {
                        bool sound = name == "SONG.MUS" ||
                                     (name == "W.WAD" && (bytes == original || bytes == whole)) ||
                                     (name == backup_of("W.WAD") && bytes == original) ||
                                     (name == job.output && bytes == whole) ||
                                     (is_temporary(name) && name.find(job.output) == 1);
                        EXPECT_TRUE(sound)
                            << where << ": " << name << " holds " << bytes.size() << " bytes";
                    }
                    bool done = left.count(job.output) && left[job.output] == whole;
                    RunAs again = *system ? with_shim({system}) : RunAs{};
                    again.umask = mask;
                    Result next = quavril(dir, job.args, again);
                    if (done && !job.changes_wad && job.args[0] == "--midi") {
                        EXPECT_EQ(next.status, 3) << where; // never over a file that is there
                    } else {
                        ASSERT_EQ(next.status, 0) << where << ": " << next.err;
                    }
                    if (job.changes_wad) {
                        EXPECT_EQ(dir.read(backup_of("W.WAD")), original) << where;
                    }
                    if (job.args[0] == "--midi") {
                        EXPECT_EQ(dir.read(job.output), whole) << where;
                    } else {
                        EXPECT_EQ(parse_wad(dir.read(job.output)).lumps.back().data, tune) << where;
                    }
                    for (const auto &[name, bytes] : snapshot(dir))
                        EXPECT_FALSE(is_temporary(name)) << where << ": " << name << " is left";
                }
            }
}

// A stop signal at every rename or link: the run ends by it with everything as it was, or,
// once the new file is in place, finishes and says so with status 0.
TEST(QuavrilFiles, AStopSignalAtEveryStepEndsAsWhatWasDone) {
    struct Job {
        std::vector<std::string> args;
        const char *output;
        const char *line; // the start of what a finished run says
    } jobs[] = {{song_into_wad, "W.WAD", "D_E1M3 (e1m3) replaced in W.WAD"},
                {{"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"}, "NEW.WAD", "NEW.WAD created"},
                {{"--midi", "SONG.MUS", "SONG.mid"}, "SONG.mid", "SONG.mid written"}};
    const std::string original = make_wad("PWAD", lumps);
    for (const Job &job : jobs)
        for (const char *system : {"", "QUAVRIL_SHIM_NO_TMPFILE=1", "QUAVRIL_SHIM_NO_LINKS=1"})
            for (int step = 1; step <= 10; step++) { // past the last step, no signal comes
                std::string where = std::string(job.output) + ", " + system + ", SIGTERM at step " +
                                    std::to_string(step);
                TempDir dir;
                dir.write("SONG.MUS", tune);
                dir.write("W.WAD", original);
                auto before = snapshot(dir);
                std::vector<std::string> env = {"QUAVRIL_SHIM_TERM_AT=" + std::to_string(step)};
                if (*system) env.push_back(system);
                Result r = quavril(dir, job.args, with_shim(env));
                if (r.status == 128 + SIGTERM) {
                    EXPECT_EQ(snapshot(dir), before) << where << ": ended by the signal";
                    EXPECT_EQ(r.out, "") << where;
                    continue;
                }
                ASSERT_EQ(r.status, 0) << where << ": " << r.err;
                EXPECT_EQ(r.out.rfind(job.line, 0), 0u) << where << ": " << r.out;
                for (const auto &[name, bytes] : snapshot(dir))
                    EXPECT_FALSE(is_temporary(name)) << where << ": " << name << " is left";
                if (std::string(job.output) == "SONG.mid") {
                    EXPECT_EQ(dir.read("SONG.mid").compare(0, 4, "MThd"), 0) << where;
                } else {
                    EXPECT_EQ(parse_wad(dir.read(job.output)).lumps.back().data, tune) << where;
                }
                if (std::string(job.output) == "W.WAD") {
                    EXPECT_EQ(dir.read(backup_of("W.WAD")), original) << where;
                }
            }
}

// Sets a kernel setting for a test and puts the old value back afterwards.
class KernelSetting {
  public:
    KernelSetting(const std::string &path, const std::string &value) : path_(path) {
        old_ = file_bytes(path);
        std::ofstream(path) << value;
        set_ = file_bytes(path) == value + "\n" || file_bytes(path) == value;
    }
    ~KernelSetting() { std::ofstream(path_) << old_; }
    KernelSetting(const KernelSetting &) = delete;
    KernelSetting &operator=(const KernelSetting &) = delete;
    bool set() const { return set_; }

  private:
    std::string path_, old_;
    bool set_ = false;
};

// Another user's link in a shared sticky directory is not followed where the kernel would not
// follow it; the user's own link is, and the file behind it is the one changed.
TEST(QuavrilFiles, LinksAreFollowedOnlyAsTheKernelFollowsThem) {
    KernelSetting protect("/proc/sys/fs/protected_symlinks", "1");
    ASSERT_TRUE(protect.set()) << "the test needs to set fs.protected_symlinks";
    TempDir home, shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    home.write("MINE.WAD", make_wad("PWAD", lumps));
    shared.write("SONG.MUS", tune);
    ASSERT_EQ(symlink(home.file("MINE.WAD").c_str(), shared.file("A.WAD").c_str()), 0);
    ASSERT_EQ(lchown(shared.file("A.WAD").c_str(), nobody, nogroup), 0);

    Result r = quavril(shared, {"d_e1m3", "-f", "A.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "quavril: cannot read A.WAD: Permission denied\n");
    EXPECT_EQ(home.read("MINE.WAD"), make_wad("PWAD", lumps));
    EXPECT_NE(access(home.file(backup_of("MINE.WAD")).c_str(), F_OK), 0);

    // The same link made by the user who runs the tool is the user's own.
    ASSERT_EQ(lchown(shared.file("A.WAD").c_str(), 0, 0), 0);
    Result own = quavril(shared, {"d_e1m3", "-f", "A.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(parse_wad(home.read("MINE.WAD")).lumps[1].data, tune);
    EXPECT_EQ(home.read(backup_of("MINE.WAD")), make_wad("PWAD", lumps));
    struct stat st;
    ASSERT_EQ(lstat(shared.file("A.WAD").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
}

TEST(QuavrilFiles, ALinkToNothingIsRefusedAtOnce) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    ASSERT_EQ(symlink("/nonexistent/X.WAD", dir.file("A.WAD").c_str()), 0);
    RunAs as;
    as.timeout = 5;
    Result r = quavril(dir, {"d_e1m3", "-f", "A.WAD", "-s", "SONG.MUS"}, as);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "quavril: cannot read A.WAD: it is a link to /nonexistent/X.WAD, which is "
                     "not there\n");
    EXPECT_EQ(snapshot(dir).size(), 2u);
}

// The capabilities getcap shows, without the file's name.
std::string capabilities(const TempDir &dir, const std::string &name) {
    std::string out = command_output(dir, "getcap " + name);
    return out.substr(std::min(out.size(), name.size()));
}

// Capabilities and set-user-ID of a file another user owns survive the change, made by root, as
// the backup keeps them; set-group-ID survives a change its owner makes.
TEST(QuavrilFiles, CapabilitiesAndSetIdBitsAreKept) {
    for (const char *system : {"", "QUAVRIL_SHIM_NO_LINKS=1"}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps), 04755);
        ASSERT_EQ(chown(dir.file("W.WAD").c_str(), nobody, nogroup), 0);
        ASSERT_EQ(chmod(dir.file("W.WAD").c_str(), 04755), 0); // chown took the bit away
        ASSERT_EQ(std::system(("setcap cap_net_raw+ep '" + dir.file("W.WAD") + "'").c_str()), 0);
        std::string caps = capabilities(dir, "W.WAD");
        ASSERT_NE(caps.find("cap_net_raw"), std::string::npos) << caps;

        RunAs as = *system ? with_shim({system}) : RunAs{};
        Result r = quavril(dir, song_into_wad, as);
        ASSERT_EQ(r.status, 0) << system << ": " << r.err;
        EXPECT_EQ(parse_wad(dir.read("W.WAD")).lumps[1].data, tune);
        for (const std::string &name : {std::string("W.WAD"), backup_of("W.WAD")}) {
            struct stat st;
            ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 04755u) << system << ": " << name;
            EXPECT_EQ(st.st_uid, nobody) << system << ": " << name;
            EXPECT_EQ(capabilities(dir, name), caps) << system << ": " << name;
        }
    }

    TempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), nobody, nogroup), 0);
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", lumps));
    ASSERT_EQ(chown(dir.file("W.WAD").c_str(), nobody, nogroup), 0);
    ASSERT_EQ(chmod(dir.file("W.WAD").c_str(), 02664), 0);
    Result r = quavril(dir, song_into_wad, as_nobody());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir.file("W.WAD").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02664u);
}

// A WAD of the user who changes it but of another group keeps that group, as its backup does.
TEST(QuavrilFiles, TheOwnersFileOfAnotherGroupKeepsItsGroup) {
    const gid_t games = 60;
    for (const char *system : {"", "QUAVRIL_SHIM_NO_LINKS=1"}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps), 0664);
        ASSERT_EQ(chown(dir.file("W.WAD").c_str(), getuid(), games), 0);
        RunAs as = *system ? with_shim({system}) : RunAs{};
        Result r = quavril(dir, song_into_wad, as);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &name : {std::string("W.WAD"), backup_of("W.WAD")}) {
            struct stat st;
            ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_gid, games) << system << ": " << name;
            EXPECT_EQ(st.st_mode & 07777, 0664u) << system << ": " << name;
        }
    }
}

// Where files cannot be locked, a change is refused in plain words; what changes no WAD works.
TEST(QuavrilFiles, AFileSystemThatCannotLockRefusesOnlyChanges) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("W.WAD", make_wad("PWAD", lumps));
    RunAs as = with_shim({"QUAVRIL_SHIM_NO_FLOCK=1"});
    Result change = quavril(dir, song_into_wad, as);
    EXPECT_EQ(change.status, 3);
    EXPECT_EQ(change.err, "quavril: cannot change W.WAD: its file system cannot lock files (No "
                          "locks available); nothing was changed\n");
    EXPECT_EQ(dir.read("W.WAD"), make_wad("PWAD", lumps));
    EXPECT_EQ(snapshot(dir).size(), 2u);

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--midi", "SONG.MUS", "SONG.mid"},
          {"--mus", "SONG.mid", "BACK.MUS"},
          {"--extract", "d_e1m3", "-f", "W.WAD", "OLD.LMP"}}) {
        Result r = quavril(dir, args, as);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_TRUE(dir.read(args.back()).size() > 0) << args[0];
    }
    EXPECT_EQ(dir.read("OLD.LMP"), "old song");
}

// A file system that refuses every mode change (FAT through FUSE): a change whose new file has
// the old one's mode already goes through, with links or without; one that needs a mode change
// is refused with the reason, nothing changed.
TEST(QuavrilFiles, AFileSystemWithoutModeChangesTakesChangesThatNeedNone) {
    for (const char *links : {"QUAVRIL_SHIM_NONE=1", "QUAVRIL_SHIM_NO_LINKS=1"}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps));
        ASSERT_EQ(chmod(dir.file("W.WAD").c_str(), 0600), 0); // as new files are made there
        Result r = quavril(dir, song_into_wad, with_shim({"QUAVRIL_SHIM_NO_CHMOD=1", links}));
        EXPECT_EQ(r.status, 0) << links << ": " << r.err;
        EXPECT_EQ(parse_wad(dir.read("W.WAD")).lumps[1].data, tune) << links;
        EXPECT_EQ(dir.read(backup_of("W.WAD")), make_wad("PWAD", lumps)) << links;

        ASSERT_EQ(chmod(dir.file("W.WAD").c_str(), 0644), 0);
        auto before = snapshot(dir);
        Result refused = quavril(dir, song_into_wad, with_shim({"QUAVRIL_SHIM_NO_CHMOD=1", links}));
        EXPECT_EQ(refused.status, 3) << links;
        EXPECT_EQ(refused.err, "quavril: cannot write W.WAD: the new file cannot keep the mode of "
                               "the old one: Function not implemented (the old file is "
                               "unchanged)\n")
            << links;
        EXPECT_EQ(snapshot(dir), before) << links;
    }
}

// A directory that cannot be flushed after the new file took its name: the work is done and
// told, and the run says it may not be on disk yet, with status 1.
TEST(QuavrilFiles, AFailedFlushOfTheDirectoryIsTold) {
    const std::string power_cut = "its directory could not be flushed to disk (Input/output "
                                  "error), so a power cut may still take it away\n";
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {song_into_wad, "D_E1M3 (e1m3) replaced in W.WAD",
         "quavril: W.WAD is changed, but " + power_cut},
        {{"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"},
         "NEW.WAD created with D_E1M3 (e1m3)",
         "quavril: NEW.WAD is made, but " + power_cut},
        {{"--midi", "SONG.MUS"},
         "SONG.mid written from SONG.MUS",
         "quavril: SONG.mid is made, but " + power_cut},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps));
        Result r = quavril(dir, c.args, with_shim({"QUAVRIL_SHIM_DIRECTORY_SYNC_FAILS=1"}));
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

// The lump cap holds both ways: a WAD at the cap is read, and a change that would pass it is
// refused with the WAD as it was.
TEST(QuavrilFiles, NoChangeMakesAWadPastTheLumpCap) {
    constexpr std::uint32_t cap = 4194304;
    TempDir dir;
    dir.write("SONG.MUS", tune);
    std::string wad = "PWAD" + le(cap, 4) + le(12, 4);
    std::string entry = le(12, 4) + le(0, 4) + std::string("MARKER\0\0", 8);
    wad.reserve(wad.size() + entry.size() * cap);
    for (std::uint32_t i = 0; i < cap; i++)
        wad += entry;
    dir.write("W.WAD", wad);
    Result listed = quavril(dir, {"--list", "W.WAD"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    Result r = quavril(dir, song_into_wad);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quavril: W.WAD would hold more than the 4194304 lumps this tool reads "
                     "(nothing was changed)\n");
    EXPECT_EQ(dir.read("W.WAD"), wad);
    EXPECT_EQ(snapshot(dir).size(), 2u);
}

// Every kind of new file gets 0666 less the umask, as a file the user makes with any program.
TEST(QuavrilFiles, EveryNewFileHasTheModeTheUmaskGives) {
    struct Kind {
        std::vector<std::string> args;
        const char *made;
    } kinds[] = {
        {{"d_e1m3", "-f", "NEW.WAD", "-s", "SONG.MUS"}, "NEW.WAD"},
        {{"--midi", "SONG.MUS", "SONG.mid"}, "SONG.mid"},
        {{"--mus", "IN.mid", "BACK.MUS"}, "BACK.MUS"},
        {{"--extract", "d_e1m3", "-f", "W.WAD", "OUT.LMP"}, "OUT.LMP"},
#ifdef QUAVRIL_HAVE_SYNTH
        {{"--play", "SONG.MUS", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "--wav",
          "OUT.wav"},
         "OUT.wav"},
#endif
    };
    for (int mask : {0022, 0027, 0077})
        for (const Kind &k : kinds) {
            TempDir dir;
            dir.write("SONG.MUS", tune);
            dir.write("W.WAD", make_wad("PWAD", lumps));
            ASSERT_EQ(quavril(dir, {"--midi", "SONG.MUS", "IN.mid"}).status, 0);
            RunAs as;
            as.umask = mask;
            Result r = quavril(dir, k.args, as);
            ASSERT_EQ(r.status, 0) << k.made << ": " << r.err;
            struct stat st;
            ASSERT_EQ(stat(dir.file(k.made).c_str(), &st), 0) << k.made;
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~static_cast<unsigned>(mask))
                << k.made << ", umask " << std::oct << mask;
        }
}

// A WAD without an ACL, changed in a directory whose default ACL a new file would take: the
// new WAD keeps the old one's permissions, no ACL among them.
TEST(QuavrilFiles, AWadWithoutAnAclKeepsNoneInADirectoryWithADefaultAcl) {
    for (const char *links : {"QUAVRIL_SHIM_NONE=1", "QUAVRIL_SHIM_NO_LINKS=1"}) {
        TempDir dir;
        dir.write("SONG.MUS", tune);
        dir.write("W.WAD", make_wad("PWAD", lumps));
        std::string plain = command_output(dir.path(), "getfacl -c W.WAD 2>&1");
        ASSERT_EQ(command_output(dir.path(), "setfacl -d -m u:nobody:rwx . 2>&1 && echo set"),
                  "set\n");
        Result r = quavril(dir, song_into_wad, with_shim({links}));
        ASSERT_EQ(r.status, 0) << links << ": " << r.err;
        EXPECT_EQ(command_output(dir.path(), "getfacl -c W.WAD 2>&1"), plain) << links;
    }
}

// A backup that is another user's is not trusted; a WAD with other names is changed, and the
// user is told that those names keep the old file.
TEST(QuavrilFiles, TheUserIsToldOfAForeignBackupAndOfOtherNames) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    dir.write("A.WAD", make_wad("PWAD", lumps));
    dir.write(backup_of("A.WAD"), "planted");
    ASSERT_EQ(chown(dir.file(backup_of("A.WAD")).c_str(), nobody, nogroup), 0);
    Result r = quavril(dir, {"d_e1m3", "-f", "A.WAD", "-s", "SONG.MUS"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quavril: " + backup_of("A.WAD") +
                         " belongs to nobody, not to the WAD's owner; move it away "
                         "to let the tool back up A.WAD\n");
    EXPECT_EQ(dir.read("A.WAD"), make_wad("PWAD", lumps));
    EXPECT_EQ(dir.read(backup_of("A.WAD")), "planted");

    TempDir linked;
    linked.write("SONG.MUS", tune);
    linked.write("W.WAD", make_wad("PWAD", lumps));
    ASSERT_EQ(link(linked.file("W.WAD").c_str(), linked.file("OTHER.WAD").c_str()), 0);
    Result l = quavril(linked, song_into_wad);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "quavril: W.WAD has other names (hard links), which keep the old file\n");
    EXPECT_EQ(parse_wad(linked.read("W.WAD")).lumps[1].data, tune);
    EXPECT_EQ(linked.read("OTHER.WAD"), make_wad("PWAD", lumps));
}

// Names are escaped once, output that cannot be written is an error, and columns stay apart.
TEST(QuavrilFiles, MessagesTellTheNamesAndTheFailuresAsTheyAre) {
    TempDir dir;
    dir.write("SONG.MUS", tune);
    const std::string odd = "W\x1b[31m.WAD";
    dir.write(odd, make_wad("PWAD", lumps));
    int held = open(dir.file(odd).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Running run = start_quavril(dir, {"d_e1m3", "-f", odd, "-s", "SONG.MUS"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run.streams->read("err").find("waiting") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        usleep(5000);
    close(held);
    Result waited = finish(run);
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.err, "quavril: waiting for W\\033[31m.WAD, which process " +
                              std::to_string(getpid()) + " of user " +
                              getpwuid(geteuid())->pw_name + " holds locked\n");

    // A right-to-left override would turn the rest of the line around.
    const std::string turned = "A\xe2\x80\xae"
                               "DAW.WAD";
    Result bidi = quavril(dir, {"d_e1m3", "-f", turned, "-s", "NONE.MUS"});
    EXPECT_EQ(bidi.status, 2);
    EXPECT_EQ(bidi.err.find("\xe2\x80\xae"), std::string::npos) << bidi.err;
    EXPECT_NE(bidi.err.find("NONE.MUS"), std::string::npos) << bidi.err;
    dir.write(turned, "not a WAD");
    Result listed = quavril(dir, {"--list", turned});
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.err.find("\xe2\x80\xae"), std::string::npos) << listed.err;

    // Output that cannot be written; what was made all the same is said on standard error.
    const std::string full = "quavril: cannot write to standard output: No space left on device\n";
    struct Unwritten {
        std::string args, err;
    } unwritten[] = {
        {"--list W.WAD", full},
        {"--extract d_e1m3 -f W.WAD OUT.LMP",
         full + "quavril: done all the same: OUT.LMP written from D_E1M3 in W.WAD (8 bytes)\n"},
        {"d_e1m3 -f W.WAD -s SONG.MUS",
         full + "quavril: done all the same: D_E1M3 (e1m3) replaced in W.WAD (" +
             std::to_string(tune.size()) + " bytes)\n"},
    };
    for (const Unwritten &u : unwritten) {
        dir.write("W.WAD", make_wad("PWAD", lumps));
        std::string command = std::string("'") + QUAVRIL_BINARY + "' " + u.args +
                              " >/dev/full 2>'" + dir.file("err") + "'";
        int status = std::system(("cd '" + dir.path() + "' && " + command).c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << u.args;
        EXPECT_EQ(dir.read("err"), u.err) << u.args;
    }

    // A lump of ten million bytes and more keeps its columns apart.
    dir.write("BIG.WAD", make_wad("PWAD", {{"D_BIG", std::string(21474830, 'x')}}));
    Result big = quavril(dir, {"--list", "BIG.WAD"});
    EXPECT_EQ(big.status, 0) << big.err;
    EXPECT_NE(big.out.find("D_BIG    other 21474830 bytes"), std::string::npos) << big.out;

    // The longest names a file system takes still leave room for the tool's temporary names.
    std::string name = std::string(246, 'L') + ".WAD";
    dir.write(name, make_wad("PWAD", lumps));
    Result longest = quavril(dir, {"d_e1m3", "-f", name, "-s", "SONG.MUS"});
    EXPECT_EQ(longest.status, 0) << longest.err;
    EXPECT_EQ(parse_wad(dir.read(name)).lumps[1].data, tune);
}

} // namespace
