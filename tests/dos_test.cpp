// The DOS services and the song scan, over real temporary directories.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "name_list.h"
#include "platform/dos.h"
#include "pty_harness.h"

// The counter is shared by the whole test process, as is the current directory that the fixture
// below changes. A test that reads the counter has to zero it right before the call it measures,
// or stat calls made earlier would count too.
extern int stat_calls; // counted by the test's wrap of stat

namespace {

// Works in a temporary directory of its own, as the program works in its start directory.
class InDir : public ::testing::Test {
  protected:
    // The old directory is saved before the change, so that TearDown can return to it while dir
    // still exists: members are destroyed only after TearDown. In between, bare names in a test
    // mean files in dir.
    void SetUp() override {
        ASSERT_TRUE(getcwd(home, sizeof home));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(home), 0); }
    void touch(const std::string &name, int mode = 0644) { dir.write(name, "MUS\x1a", mode); }
    // Works from readdir's result, which is the index of the last entry and not a count: -1 skips
    // the loop and gives an empty set. A set drops repeats, so a size other than last + 1 means
    // that some name was listed twice. The static list keeps its old entries between calls, and
    // only slots up to last are read.
    std::set<std::string> scan(const char *pattern = "*.mus") {
        static dirlist list[musslots];
        int last = readdir(pattern, list);
        std::set<std::string> names;
        for (int i = 0; i <= last; i++)
            names.insert(list[i].entry);
        EXPECT_EQ(static_cast<int>(names.size()), last + 1) << "a name listed twice";
        return names;
    }
    TempDir dir;
    char home[4096];
};

TEST_F(InDir, ScanListsOrdinarySongFilesInTheirOwnCase) {
    // Four of these fail the pattern itself: a.mu, b.musx, notes.txt and x.mus.bak. Six match
    // *.mus but must still stay out because of their names, such as a.b.mus with its second dot or
    // toolongname.mus with 11 characters before the dot.
    for (const char *name : {"SONG.MUS", "song2.mus", "Song3.Mus", "a.mu", "b.musx", "a.b.mus",
                             "toolongname.mus", "has space.mus", ".hidden.mus", "ctl\x01.mus",
                             "caf\xc3\xa9.mus", "notes.txt", "x.mus.bak"})
        touch(name);
    touch("RO.MUS", 0444);
    // A link counts as what it points to: LINK.MUS leads to an ordinary file and is listed,
    // DANGLE.MUS leads nowhere and is not.
    ASSERT_EQ(symlink("SONG.MUS", "LINK.MUS"), 0);
    ASSERT_EQ(symlink("nowhere.mus", "DANGLE.MUS"), 0);
    ASSERT_EQ(mkdir("DIR.MUS", 0755), 0);
    ASSERT_EQ(mkfifo("FIFO.MUS", 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "SOCK.MUS");
    // bind creates the socket's entry in the directory, and it stays there after the descriptor is
    // closed, so the scan meets it.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(sock);

    EXPECT_EQ(scan(),
              (std::set<std::string>{"SONG.MUS", "song2.mus", "Song3.Mus", "RO.MUS", "LINK.MUS"}));
}

TEST_F(InDir, EmptyDirectoryGivesMinusOne) {
    static dirlist list[musslots];
    EXPECT_EQ(readdir("*.mus", list), -1);
    touch("other.txt");
    EXPECT_EQ(readdir("*.mus", list), -1);
    touch("ONE.MUS");
    // One match gives 0, the index of its slot, which is why an empty result has to be -1.
    EXPECT_EQ(readdir("*.mus", list), 0);
    EXPECT_STREQ(list[0].entry, "ONE.MUS");
}

TEST_F(InDir, MoreThan500MatchesFillTheListAndNotOneSlotMore) {
    for (int i = 0; i < 600; i++)
        touch("S" + std::to_string(i) + ".MUS");
    // One slot more than readdir may use, filled with a known byte, shows any write past the end.
    // The last index stays 499 although 600 files match.
    static dirlist slots[musslots + 1];
    std::memset(slots, '#', sizeof slots);
    EXPECT_EQ(readdir("*.mus", slots), 499);
    for (char c : slots[musslots].entry)
        EXPECT_EQ(c, '#') << "written past the last slot";
    std::set<std::string> names;
    for (int i = 0; i < musslots; i++)
        names.insert(slots[i].entry);
    EXPECT_EQ(names.size(), 500u);
}

// Both kinds of song in the order of their names, case aside, however the directory was written;
// the first 500 of that order listed, and what was left out told with the first of it.
TEST_F(InDir, SongsInNameOrderAndWhatCouldNotBeListed) {
    // Z.TXT is no song and two names are too long for 8.3, which leaves seven. b.mus comes before
    // B2.MUS because '.' sorts below '2'. _X.MUS comes last because '_' sorts above the capital
    // letters; compared in small letters it would come before them.
    for (const char *name : {"b.mus", "A.MID", "c.Mid", "a.mus", "B2.MUS", "Z.TXT", "_X.MUS",
                             "flying_scotsman.mid", "a long name.MUS", "9.mus"})
        touch(name);
    static dirlist list[musslots];
    Unlisted unlisted;
    int last = read_songs(list, unlisted);
    std::vector<std::string> names;
    for (int i = 0; i <= last; i++)
        names.push_back(list[i].entry);
    EXPECT_EQ(names, (std::vector<std::string>{"9.mus", "A.MID", "a.mus", "b.mus", "B2.MUS",
                                               "c.Mid", "_X.MUS"}));
    char line[160];
    unlisted_line(unlisted, line, sizeof line);
    EXPECT_STREQ(line, "2 songs not listed: their names are not 8.3 (such as a long name.MUS)");

    for (int j = 0; j < 600; j++) { // written in an order of their own
        // 7919 and 600 have no common factor, so i takes each value from 0 to 599 once, in a
        // scattered order: 0, 119, 238 and so on.
        int i = (j * 7919) % 600;
        touch("S" + std::to_string(1000 + i) + (i % 2 ? ".MUS" : ".mid"));
    }
    // With the two long names gone, what is left out next is only what does not fit in the list.
    unlink("flying_scotsman.mid");
    unlink("a long name.MUS");
    last = read_songs(list, unlisted);
    ASSERT_EQ(last, musslots - 1);
    // strcasecmp folds to small letters and would put '_' before the letters, unlike the order
    // expected above. It serves here because _X.MUS sorts after the S names and so is not among
    // the first 500.
    for (int i = 1; i <= last; i++)
        EXPECT_LT(strcasecmp(list[i - 1].entry, list[i].entry), 0) << i;
    // Six of the earlier songs sort before the S names, so 494 of those fit: S1000 to S1493. Left
    // out are S1494 to S1599, which are 106, and _X.MUS, together 107.
    EXPECT_STREQ(list[last].entry, "S1493.MUS") << "the first 500 of the order";
    unlisted_line(unlisted, line, sizeof line);
    EXPECT_STREQ(line, "107 songs not listed: the list holds 500 (such as S1494.mid)");
    // With both reasons present the line gives each its count, and its example is the name that is
    // not 8.3.
    touch("another long name.mid");
    read_songs(list, unlisted);
    unlisted_line(unlisted, line, sizeof line);
    EXPECT_STREQ(line, "108 songs not listed: 1 not 8.3 (such as another long name.mid), 107 "
                       "past 500");
    for (int i = 0; i < 600; i++)
        unlink(("S" + std::to_string(1000 + i) + (i % 2 ? ".MUS" : ".mid")).c_str());
}

TEST_F(InDir, ASecondScanListsWhatIsThereThen) {
    touch("A.MUS");
    touch("B.MUS");
    // Both scans fill the same static list, so A.MUS from the first must not show through in the
    // second.
    EXPECT_EQ(scan(), (std::set<std::string>{"A.MUS", "B.MUS"}));
    unlink("A.MUS");
    touch("C.MUS");
    EXPECT_EQ(scan(), (std::set<std::string>{"B.MUS", "C.MUS"}));
}

TEST_F(InDir, ScanDoesNotStatNamesThatDoNotMatch) {
    for (int i = 0; i < 300; i++)
        touch("F" + std::to_string(i) + ".TXT");
    for (int i = 0; i < 7; i++)
        touch("M" + std::to_string(i) + ".MUS");
    // Zeroed after the files are made, so that only the scan is counted: one stat for each of the
    // 7 matches and none for the 300 other names.
    stat_calls = 0;
    EXPECT_EQ(scan().size(), 7u);
    EXPECT_EQ(stat_calls, 7);
}

TEST_F(InDir, FindRecordHoldsAttributesSizeDateAndTime) {
    dir.write("SIZED.MUS", std::string(1234, 'x'), 0444);
    std::tm when{};
    when.tm_year = 1994 - 1900;
    when.tm_mon = 11; // December
    when.tm_mday = 10;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 36;
    // -1 lets mktime work out whether summer time applies, so the file's local time is 13:45:36 in
    // whatever zone the test runs.
    when.tm_isdst = -1;
    utimbuf times{std::mktime(&when), std::mktime(&when)};
    ASSERT_EQ(utime("SIZED.MUS", &times), 0);
    find_t f;
    ASSERT_EQ(dos::_dos_findfirst("*.mus", 0, &f), 0);
    EXPECT_STREQ(f.name, "SIZED.MUS");
    // Copies, not references: the record is packed as DOS packs it.
    unsigned size = f.size, attrib = f.attrib, date = f.wr_date, time = f.wr_time;
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(attrib, unsigned{dos::attr_readonly | dos::attr_archive});
    // The year is counted from 1980, so 1994 gives 14. Seconds are kept in steps of two, so 36
    // becomes 18 in the time below.
    EXPECT_EQ(date, (14u << 9) | (12u << 5) | 10u);
    EXPECT_EQ(time, (13u << 11) | (45u << 5) | 18u);
    EXPECT_NE(dos::_dos_findnext(&f), 0);
}

// A DOS date holds 1980 to 2107; file systems hold far more on either side.
TEST_F(InDir, DatesOutsideWhatDosHoldsAreClampedToItsEnds) {
    // Every case sets 15 June at 12:00 of its year. 2107 is the last year that fits, 127 after
    // 1980, and keeps its own date and time. 1970 becomes 1 January 1980 at midnight; 2108 and
    // 3000 become 31 December 2107 at 23:59:58, where 29 stands for 58 seconds.
    struct Case {
        int year;
        unsigned date, time;
    } cases[] = {
        {1970, (0u << 9) | (1u << 5) | 1u, 0u},
        {2107, (127u << 9) | (6u << 5) | 15u, (12u << 11)},
        {2108, (127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u},
        {3000, (127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u},
    };
    for (const Case &c : cases) {
        dir.write("DATED.MUS", "MUS\x1a");
        std::tm when{};
        when.tm_year = c.year - 1900;
        when.tm_mon = 5;
        when.tm_mday = 15;
        when.tm_hour = 12;
        when.tm_isdst = -1;
        utimbuf times{std::mktime(&when), std::mktime(&when)};
        ASSERT_EQ(utime("DATED.MUS", &times), 0) << c.year;
        find_t f;
        ASSERT_EQ(dos::_dos_findfirst("*.mus", 0, &f), 0) << c.year;
        unsigned date = f.wr_date, time = f.wr_time;
        EXPECT_EQ(date, c.date) << c.year;
        EXPECT_EQ(time, c.time) << c.year;
    }
}

// The size field at offset 26 is not on a four-byte boundary, so this holds only while the record
// is packed. The name's 13 bytes, 12 characters and a NUL, take it from 30 to 43.
TEST(FindRecord, LayoutIsTheDosOne) {
    EXPECT_EQ(offsetof(find_t, attrib), 21u);
    EXPECT_EQ(offsetof(find_t, wr_time), 22u);
    EXPECT_EQ(offsetof(find_t, wr_date), 24u);
    EXPECT_EQ(offsetof(find_t, size), 26u);
    EXPECT_EQ(offsetof(find_t, name), 30u);
    EXPECT_EQ(sizeof(find_t), 43u);
}

TEST(Names, EightDotThreeAndWildcards) {
    // A valid name has one to eight characters, a single dot and one to three more. The long run
    // of punctuation fails by its length, since {~}.M_S shows that such characters may occur; a
    // space, a plus sign and bytes beyond ASCII may not.
    struct Case {
        const char *name;
        bool valid;
    } names[] = {{"SONG.MUS", true},     {"a.b", true},
                 {"12345678.123", true}, {"!#$%&'()-@^_`{}~.X", false},
                 {"{~}.M_S", true},      {"123456789.MUS", false},
                 {"A.MUSX", false},      {".MUS", false},
                 {"SONG.", false},       {"SONG", false},
                 {"A.B.MUS", false},     {"HAS SPACE.MUS", false},
                 {"PLUS+.MUS", false},   {"\xc3\xa9.MUS", false}};
    for (const Case &c : names)
        EXPECT_EQ(dos::is_83_name(c.name), c.valid) << c.name;
    // The pattern has to cover the whole name: a*b*c fails on AxxBxx because no c ends it. A star
    // may also stand for nothing, so * matches the empty name.
    struct Match {
        const char *pattern, *name;
        bool match;
    } matches[] = {{"*.mus", "SONG.MUS", true},  {"*.mus", "song.mus", true},
                   {"*.mus", "a.mu", false},     {"*.mus", "b.musx", false},
                   {"s?ng.*", "SONG.MUS", true}, {"*", "", true},
                   {"a*b*c", "AxxBxxC", true},   {"a*b*c", "AxxBxx", false}};
    for (const Match &m : matches)
        EXPECT_EQ(dos::wildcard_match(m.pattern, m.name), m.match) << m.pattern << " " << m.name;
}

TEST_F(InDir, BareNamesAreFoundWithoutRegardToCaseExactCaseFirst) {
    dir.write("QVFACE.INI", "upper");
    dir.write("qvface.ini", "lower");
    dir.write("Quavril.Exe", "tool");
    char found[64];
    struct Case {
        // QvFace.ini has no exact match and two that differ only in case; the one in capitals is
        // expected.
        const char *asked, *found;
    } cases[] = {{"qvface.ini", "qvface.ini"},
                 {"QVFACE.INI", "QVFACE.INI"},
                 {"QvFace.ini", "QVFACE.INI"},
                 {"QUAVRIL.EXE", "Quavril.Exe"}};
    for (const Case &c : cases) {
        ASSERT_TRUE(dos::find_name(c.asked, found, sizeof found)) << c.asked;
        EXPECT_STREQ(found, c.found) << c.asked;
    }
    EXPECT_FALSE(dos::find_name("missing.exe", found, sizeof found));
    EXPECT_EQ(dos::access("QUAVRIL.EXE", 0), 0);
    EXPECT_EQ(dos::access("QUAVRIL.COM", 0), -1);
    std::FILE *f = dos::fopen("QVFACE.ini", "r");
    ASSERT_TRUE(f);
    char word[16];
    EXPECT_EQ(std::fscanf(f, "%15s", word), 1);
    EXPECT_STREQ(word, "upper");
    std::fclose(f);
}

// Starting a program: the fixture tool writes its directory and its words, one a line.
class ToolStart : public InDir {
  protected:
    // pwd opens the record with > and so empties it, while the words are appended; each run
    // therefore leaves only its own record. RECORD comes from the environment that start sets in
    // the child.
    void tool(const std::string &name, int mode = 0755) {
        dir.write(name,
                  "#!/bin/sh\npwd > \"$RECORD\"\nfor w in \"$@\"; do printf '%s\\n' \"$w\" >> "
                  "\"$RECORD\"; done\n"
                  "exit 42\n",
                  mode);
    }
    // Runs execl in a child; its exit status, or 100 + errno when execl came back.
    int start(const std::vector<const char *> &words, const char *path = "QUAVRIL.EXE") {
        std::string record = dir.file("record.txt");
        pid_t pid = fork();
        if (pid == 0) {
            setenv("RECORD", record.c_str(), 1);
            // Unused places stay null, and the first null ends execl's argument list. With all
            // seven in use, the nullptr written in the call ends it.
            const char *w[8] = {};
            for (size_t i = 0; i < words.size() && i < 7; i++)
                w[i] = words[i];
            dos::execl(path, "quavril.exe", w[0], w[1], w[2], w[3], w[4], w[5], w[6], nullptr);
            // _exit leaves without running the exit handlers or flushing the buffers that the
            // child copied from the test process. An exit status has only 8 bits, so 100 + errno
            // can be told apart only up to 255.
            _exit(100 + errno);
        }
        int status;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    }
    std::string recorded() { return dir.read("record.txt"); }
    std::string here() { return dir.path() + "\n"; }
};

TEST_F(ToolStart, WorkedExampleWithAndWithoutPwad) {
    tool("QUAVRIL.EXE");
    EXPECT_EQ(start({"d_e1m1", "-f MYWAD.WAD", "-s SONG.MUS"}),
              42); // the tool's status is the process's
    // Three arguments went in and five words came out: the blank inside "-f MYWAD.WAD" separates
    // words just as the one between arguments does.
    EXPECT_EQ(recorded(), here() + "d_e1m1\n-f\nMYWAD.WAD\n-s\nSONG.MUS\n");
    EXPECT_EQ(start({"d_e1m1", "-s SONG.MUS"}), 42);
    EXPECT_EQ(recorded(), here() + "d_e1m1\n-s\nSONG.MUS\n");
}

TEST_F(ToolStart, ToolIsFoundInTheCurrentDirectoryOnlyInAnyCase) {
    tool("quavril.exe");
    EXPECT_EQ(start({"d_e1m1"}), 42);
    unlink("quavril.exe");
    TempDir on_path;
    on_path.write("QUAVRIL.EXE", "#!/bin/sh\nexit 42\n", 0755);
    // The forked child inherits this PATH, so a search along it would find the tool and give 42.
    // ENOENT shows that only the current directory counts.
    setenv("PATH", (on_path.path() + ":" + getenv("PATH")).c_str(), 1);
    EXPECT_EQ(start({"d_e1m1"}), 100 + ENOENT);
}

TEST_F(ToolStart, ExtensionRules) {
    tool("TOOL.EXE");
    EXPECT_EQ(start({"x"}, "TOOL"), 42);               // bare, then .COM, then .EXE
    EXPECT_EQ(start({"x"}, "TOOL.COM"), 100 + ENOENT); // an extension is tried as it is
    dir.write("TOOL.COM", "#!/bin/sh\nexit 7\n", 0755);
    // TOOL.EXE is still there, so 7 and not 42 shows that .COM is tried first.
    EXPECT_EQ(start({"x"}, "TOOL"), 7);
}

TEST_F(ToolStart, NotAProgramOrNoRunBitFails) {
    tool("QUAVRIL.EXE", 0644);
    EXPECT_EQ(start({"d_e1m1"}), 100 + EACCES);
    // The file may be run but is neither a binary the system knows nor a script with a #! line, so
    // the failure is ENOEXEC and not EACCES.
    dir.write("QUAVRIL.EXE", std::string("\x7f\x01garbage", 9), 0755);
    EXPECT_EQ(start({"d_e1m1"}), 100 + ENOEXEC);
}

TEST_F(ToolStart, TailOf126CharactersPassesAnd127FailsWithE2big) {
    tool("QUAVRIL.EXE");
    std::string word125(125, 'w'), word126(126, 'w');
    EXPECT_EQ(start({word125.c_str()}), 42); // one space and 125 characters: 126
    EXPECT_EQ(recorded(), here() + word125 + "\n");
    EXPECT_EQ(start({word126.c_str()}), 100 + E2BIG);
    // Each word brings a space of its own: 1 + 60 + 1 + 65 is 127, one too many. The temporary
    // strings live until the whole call is done, so their pointers stay valid in start.
    EXPECT_EQ(start({std::string(60, 'a').c_str(), std::string(65, 'b').c_str()}), 100 + E2BIG);
}

TEST_F(ToolStart, AWordWithASpaceArrivesAsTwoWordsAndAnEmptyWordEndsTheList) {
    tool("QUAVRIL.EXE");
    EXPECT_EQ(start({"two words", "", "never"}), 42);
    EXPECT_EQ(recorded(), here() + "two\nwords\n");
}

} // namespace
