// Start-up, the warning screen, the farewell, and the terminal around them.
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace {

const char ini_message[] = "Error reading QVFACE.INI file!\n";

// A start directory with a settings file and a song.
struct SongDir : StartDir {
    // The four bytes are just the signature of a MUS file. That is enough for the song picker to
    // have an entry, and these tests leave before any music is needed.
    SongDir() { write("SONG.MUS", "MUS\x1a"); }
};

// Past the warning to the song picker, and out with ESC.
void go_on_and_leave(Pty &pty) {
    // The picker must be on the screen before ESC is sent, since the warning takes any key, ESC
    // included, as a reason to go on. A failed ASSERT returns from this helper only, so the
    // calling test still runs on to its own checks.
    pty.type("x");
    ASSERT_TRUE(pty.wait_for([&] { return showing(pty, Wait::song_picker); }));
    pty.key(VTERM_KEY_ESCAPE);
}

TEST(Startup, WithoutSettingsFileSaysSoOnStandardOutputAndDrawsNothing) {
    TempDir dir;
    RunOptions o;
    o.dir = dir.path();
    // With standard output on a pipe, whatever reaches the terminal was drawn there on purpose, so
    // the two can be checked apart.
    o.out = Stream::pipe;
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_EQ(pty.stdout_text(), ini_message);
    EXPECT_EQ(pty.output(), ""); // the terminal was never touched
    EXPECT_TRUE(same_modes(pty.modes_before(), pty.modes_now()));
}

TEST(Startup, WithoutSettingsFileTheMessageGoesIntoARedirectedFile) {
    // The output file lies in a second directory, so the start directory stays empty.
    TempDir dir, elsewhere;
    RunOptions o;
    o.dir = dir.path();
    o.out = Stream::file;
    o.stdout_file = elsewhere.file("out.txt");
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_EQ(elsewhere.read("out.txt"), ini_message);
    EXPECT_EQ(pty.output(), "");
}

TEST(Startup, WithoutSettingsFileOnTheTerminalTheMessageEndsTheLine) {
    TempDir dir;
    RunOptions o;
    o.dir = dir.path();
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_EQ(trim(pty.row(1)), "Error reading QVFACE.INI file!");
    // The shell's prompt starts a line of its own.
    EXPECT_EQ(pty.cursor_x(), 1);
    // The message fills row 1 and its newline takes the cursor to row 2. Without the newline the
    // cursor would still stand behind the text.
    EXPECT_EQ(pty.cursor_y(), 2);
    EXPECT_TRUE(same_modes(pty.modes_before(), pty.modes_now()));
}

// Asked with no terminal at all, so that any use of one would fail the run.
TEST(Startup, HelpAndVersionAnswerWithoutATerminal) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line; // of standard output
        bool settings_file;
    } cases[] = {
        {{"--version"}, "qvface 1.0\n", false},
        {{"--help"}, "Usage: qvface [--help | --version]\n", false},
        {{"--help"}, "Usage: qvface [--help | --version]\n", true},
        {{"--version", "--help"}, "qvface 1.0\n", true},
        // Any other argument is ignored: the run goes on as without it.
        {{"--frobnicate"}, "Error reading QVFACE.INI file!\n", false},
    };
    for (const Case &c : cases) {
        SongDir with;
        TempDir without;
        RunOptions o;
        o.dir = c.settings_file ? with.path() : without.path();
        o.args = c.args;
        o.controlling_tty = false;
        o.out = Stream::pipe;
        Pty pty(o);
        // True when the line starts with "Error": rfind with position 0 can match only at the
        // start. Only the ignored argument gets that far, to a missing settings file and status 1;
        // answered options give 0.
        int expected = c.first_line.rfind("Error", 0) == 0 ? 1 : 0;
        EXPECT_EQ(pty.wait_exit(), expected) << c.args[0];
        std::string out = pty.stdout_text();
        // Keeps the first line with its newline. If there is none, npos + 1 wraps to 0 and the
        // empty result fails the comparison.
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.first_line) << c.args[0];
        if (c.args[0] == "--help") {
            for (const char *needed :
                 {"QUAVRIL.EXE", "qvface.ini", "*.mus", "F1", "ESC", "qvface(1)"})
                EXPECT_NE(out.find(needed), std::string::npos) << needed;
            EXPECT_EQ(out.back(), '\n');
        }
        EXPECT_EQ(pty.output(), "");
    }
}

// An answer that cannot be written fails, with a message on standard error.
TEST(Startup, HelpAndVersionFailWhenTheirOutputCannotBeWritten) {
    for (const char *option : {"--help", "--version"}) {
        TempDir dir;
        RunOptions o;
        o.dir = dir.path();
        o.args = {option};
        o.out = Stream::file;
        // On Linux this device opens normally and then refuses every write with "No space left on
        // device". Buffered output may meet that only when it is flushed, so the program has to
        // check as late as that.
        o.stdout_file = "/dev/full";
        Pty pty(o);
        EXPECT_EQ(pty.wait_exit(), 1) << option;
        // Standard error is still the terminal in this run, so the message is looked for in the
        // terminal's output.
        EXPECT_NE(
            pty.output().find("qvface: cannot write to standard output: No space left on device"),
            std::string::npos)
            << option << ": " << pty.output();
    }
}

TEST(Startup, SettingsFilesThatCannotBeReadCountAsMissing) {
    TempDir dir;
    // A directory can be opened for reading and fails only when it is read, so a successful open
    // is not enough to accept the file.
    mkdir(dir.file("qvface.ini").c_str(), 0755); // a directory of that name
    RunOptions o;
    o.dir = dir.path();
    o.out = Stream::pipe;
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_EQ(pty.stdout_text(), ini_message);
    // A FIFO (or a device) is refused at once, never waited on.
    TempDir fifo;
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a program that simply opened it would hang and never reach the exit waited for
    // below.
    ASSERT_EQ(mkfifo(fifo.file("qvface.ini").c_str(), 0644), 0);
    o.dir = fifo.path();
    Pty at_fifo(o);
    EXPECT_EQ(at_fifo.wait_exit(), 1);
    EXPECT_EQ(at_fifo.stdout_text(), ini_message);
    // A file its user may not read; root reads any file, so the run is another user's there.
    TempDir locked;
    locked.write("qvface.ini", "C:\\GAMES", 0);
    // Lets another user enter the directory, so that it is the file with mode 0 that refuses the
    // read and not the path to it.
    chmod(locked.path().c_str(), 0755);
    o.dir = locked.path();
    if (geteuid() == 0) {
        o.uid = 65534;
        o.gid = 65534;
    }
    Pty pty2(o);
    EXPECT_EQ(pty2.wait_exit(), 1);
    EXPECT_EQ(pty2.stdout_text(), ini_message);
}

TEST(Startup, SettingsFilesThatOpenAreAccepted) {
    struct Case {
        const char *what, *name;
        std::string content;
    } cases[] = {
        {"upper-case name", "QVFACE.INI", "C:\\GAMES"},
        {"mixed-case name", "Qvface.Ini", "C:\\GAMES"},
        {"several lines", "qvface.ini", "  \n\tC:\\GAMES  more words\nsecond line\n"},
        {"empty", "qvface.ini", ""},
        {"binary", "qvface.ini", std::string("\x00\x01\xff\xfe\n\x7f", 6)},
        {"one huge word", "qvface.ini", std::string(3 << 20, 'w')},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The content is a std::string with its own length, so the binary case keeps its leading
        // NUL and all six bytes are written. The huge word is 3 << 20, or 3 MiB, without a line
        // end.
        dir.write(c.name, c.content);
        dir.write("SONG.MUS", "MUS\x1a");
        RunOptions o;
        o.dir = dir.path();
        Pty pty(o);
        EXPECT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); })) << c.what;
        go_on_and_leave(pty);
        // Reaching the warning and leaving with 0 is all that is asked: whatever the file holds,
        // even nothing, the run goes on.
        EXPECT_EQ(pty.wait_exit(), 0) << c.what;
    }
}

TEST(Startup, WarningScreenCellForCell) {
    SongDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    EXPECT_TRUE(cells_are(pty, 10, 10, "Warning", red, black, true));
    EXPECT_TRUE(
        cells_are(pty, 17, 10, " : This program will alter your .WAD files.", white, black));
    EXPECT_TRUE(
        cells_are(pty, 20, 11, "Please make a backup of all your .WADs before", white, black));
    EXPECT_TRUE(cells_are(pty, 20, 12, "using this program.", white, black));
    EXPECT_TRUE(cells_are(pty, 25, 18, "Press any key to continue...", white, black));
    // Nothing else is drawn: every other cell is blank on black.
    int marks = 0;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            // Every cell is visited, so a stray glyph raises the count and a stray background
            // fails at its own position.
            CellInfo c = pty.cell(x, y);
            EXPECT_EQ(c.bg, black) << x << "," << y;
            marks += c.ch != " ";
        }
    // The characters of the five texts without their spaces, in the order checked above: for
    // example "using this program." has 5 + 4 + 8 = 17. A change of wording has to be counted
    // again here.
    EXPECT_EQ(marks, 7 + 35 + 37 + 17 + 24);
    // The last text starts in column 25 and is 28 characters long, so the cursor rests right
    // behind it in column 53.
    EXPECT_EQ(pty.cursor_x(), 53);
    EXPECT_EQ(pty.cursor_y(), 18);
}

TEST(Startup, AnyKeyLeavesTheWarningAndEscLeavesWithTheFarewell) {
    struct Case {
        const char *what;
        VTermKey key; // VTERM_KEY_NONE: type the letter
    } cases[] = {
        {"a letter", VTERM_KEY_NONE},
        {"ESC", VTERM_KEY_ESCAPE},
        {"an arrow, whose first code is 0", VTERM_KEY_UP},
        {"Enter", VTERM_KEY_ENTER},
    };
    for (const Case &c : cases) {
        SongDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); })) << c.what;
        if (c.key == VTERM_KEY_NONE)
            pty.type("x");
        else
            pty.key(c.key);
        // ESC must lead on from the warning like any other key. If it ended the run there, the
        // picker would never appear.
        ASSERT_TRUE(pty.wait_for([&] { return showing(pty, Wait::song_picker); })) << c.what;
        pty.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty.wait_exit(), 0) << c.what;
        EXPECT_TRUE(cells_are(pty, 1, 1, "Thank you for using QVFACE.", cyan, own_background))
            << c.what;
        // An empty row 2 shows that the picker was cleared away before the farewell was written.
        EXPECT_EQ(pty.row(2), std::string(80, ' ')) << c.what;
        // The cursor stood two rows under the farewell; it is given back a row lower still.
        EXPECT_EQ(pty.cursor_y(), 4) << c.what;
        EXPECT_EQ(pty.cursor_x(), 1) << c.what;
        EXPECT_TRUE(terminal_given_back(pty)) << c.what;
    }
}

TEST(Terminal, TooSmallShowsTheNoticeUntilResized) {
    SongDir dir;
    RunOptions o = dir.options();
    o.rows = 23;
    Pty pty(o);
    ASSERT_TRUE(pty.wait_for([&] { return pty.row(1).find("80 x 25") != std::string::npos; }));
    EXPECT_NE(pty.row(2).find("80 x 23"), std::string::npos);
    // Keys at the notice are not for the program. A size check that finds the terminal still
    // small draws the notice again; by then the key has been read.
    pty.type("x");
    size_t shown = pty.output().size();
    pty.signal(SIGWINCH);
    ASSERT_TRUE(
        pty.wait_for([&] { return pty.output().find("80 x 23", shown) != std::string::npos; }));
    pty.resize(80, 25);
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    EXPECT_TRUE(cells_are(pty, 10, 10, "Warning", red, black, true));
    go_on_and_leave(pty);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(terminal_given_back(pty));
}

// The size notice fits a window of any size: wrapped at blanks, shortened where even that does
// not fit, never cut off.
TEST(Terminal, TheNoticeFitsAnySizeOfWindow) {
    struct Case {
        int cols, rows;
        std::vector<std::string> lines;
    } cases[] = {
        {31,
         7,
         {"qvface needs a terminal of 80 x", "25.", "This one is 31 x 7.",
          "Enlarge it, or press ESC to", "quit."}},
        {20, 4, {"Needs 80 x 25.", "Now 20 x 4.", "ESC quits."}},
        {79,
         25,
         {"qvface needs a terminal of 80 x 25.", "This one is 79 x 25.",
          "Enlarge it, or press ESC to quit."}},
    };
    for (const Case &c : cases) {
        SongDir dir;
        RunOptions o = dir.options();
        o.cols = c.cols;
        o.rows = c.rows;
        Pty pty(o);
        std::string size = std::to_string(c.cols) + " x " + std::to_string(c.rows);
        ASSERT_TRUE(pty.wait_for([&] {
            for (int y = 1; y <= c.rows; y++)
                if (pty.text(1, y, c.cols).find(size) != std::string::npos) return true;
            return false;
        })) << size;
        for (std::size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(trim(pty.text(1, static_cast<int>(i) + 1, c.cols)), c.lines[i]) << size;
        pty.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty.wait_exit(), 1) << size;
        EXPECT_TRUE(terminal_given_back(pty)) << size;
    }
}

// 24 rows are enough: each screen shows the 24 of its 25 rows that hold something, rows 1-24
// where row 25 is blank (the warning, the end screens), rows 2-25 where row 1 holds only the
// title frame's top edge (the lists; the confirmation and the PWAD prompt, which hold neither,
// as the view was), cell for cell.
TEST(Terminal, TwentyFourRowsShowEveryScreenWhole) {
    auto cells_of = [](const Pty &pty, int first, int count) {
        std::vector<std::string> rows;
        for (int y = first; y < first + count; y++) {
            std::string row;
            for (int x = 1; x <= 80; x++) {
                CellInfo c = pty.cell(x, y); // a blank shows its background alone
                row += c.ch + static_cast<char>(c.ch == " " ? '-' : 'a' + (c.fg & 15)) +
                       static_cast<char>('a' + (c.bg & 15));
            }
            rows.push_back(row);
        }
        return rows;
    };
    ToolDir dir;
    RunOptions tall = dir.options(), short_one = dir.options();
    short_one.rows = 24;
    Pty full(tall), small(short_one);
    struct Step {
        Wait wait;
        int from; // the first row of the 25 that the 24 show
    } steps[] = {{Wait::warning, 1},
                 {Wait::song_picker, 2},
                 {Wait::mission_picker, 2},
                 {Wait::confirmation, 2},
                 {Wait::pwad_prompt, 2}};
    for (const Step &step : steps) {
        ASSERT_TRUE(wait_until_at(full, step.wait)) << name(step.wait);
        const Landmark &l = landmark(step.wait);
        std::string text = l.text;
        ASSERT_TRUE(small.wait_for([&] {
            return small.text(l.x, l.y - step.from + 1, static_cast<int>(text.size())) == text &&
                   (!l.lit || lit(small, entry_place(0).x, entry_place(0).y - step.from + 1));
        })) << name(step.wait);
        full.settle(0.2);
        small.settle(0.2);
        EXPECT_EQ(cells_of(small, 1, 24), cells_of(full, step.from, 24)) << name(step.wait);
        EXPECT_EQ(small.cursor_y(), full.cursor_y() - step.from + 1) << name(step.wait);
        if (step.wait == Wait::pwad_prompt) break;
        for (Pty *pty : {&full, &small})
            go_on(*pty, step.wait);
    }
    for (Pty *pty : {&full, &small}) {
        pty->type("*");
        pty->key(VTERM_KEY_ENTER);
        EXPECT_EQ(pty->wait_exit(), 42);
        EXPECT_TRUE(terminal_given_back(*pty));
    }
}

TEST(Terminal, EscAtTheNoticeEndsTheRun) {
    SongDir dir;
    RunOptions o = dir.options();
    o.cols = 60;
    Pty pty(o);
    ASSERT_TRUE(pty.wait_for([&] { return pty.row(2).find("60 x 25") != std::string::npos; }));
    pty.key(VTERM_KEY_ESCAPE);
    // Leaving from the notice counts as a failed run, status 1, unlike ESC in the song picker,
    // which ends with 0.
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_TRUE(terminal_given_back(pty));
}

TEST(Terminal, ResizeRepaintsTheWholeScreen) {
    SongDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    // The program still draws only 80 by 25 cells, so the positions checked below stay the same in
    // the larger terminal.
    pty.resize(100, 30); // a larger terminal: the screen at the top left, the rest blank
    pty.send("\x1b[2J"); // scribble over what it shows, as a resize may
    ASSERT_TRUE(pty.wait_for([&] { return pty.text(10, 10, 7) == "Warning"; }, 5) ||
                pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    go_on_and_leave(pty);
    EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(Terminal, FatalSignalsGiveTheTerminalBack) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SongDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); })) << sig;
        pty.signal(sig);
        // The status follows the shell's convention of 128 plus the signal number: SIGTERM is 15
        // and gives 143.
        EXPECT_EQ(pty.wait_exit(), 128 + sig) << sig;
        EXPECT_TRUE(terminal_given_back(pty)) << sig;
        // The emulator still holds its last picture after the program has gone, so this can be
        // checked after the exit.
        EXPECT_TRUE(waiting_at(pty, Wait::warning)) << "the screen keeps what was drawn";
    }
}

TEST(Terminal, SuspendAndContinue) {
    SongDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    pty.signal(SIGTSTP);
    // The return of the original modes is the sign that the program has handled the stop. Only
    // then is the screen wiped, as a shell might do in the meantime.
    ASSERT_TRUE(pty.wait_for([&] { return same_modes(pty.modes_before(), pty.modes_now()); }));
    pty.send("\x1b[2J");
    pty.signal(SIGCONT);
    // The wipe removed the old picture, so the warning can be there again only because the program
    // repainted it after SIGCONT. The keys sent next also need its own terminal modes to be back.
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    go_on_and_leave(pty);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(terminal_given_back(pty));
}

TEST(Terminal, HangUpEndsTheRun) {
    SongDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    pty.hang_up();
    int status = pty.wait_exit();
    // The program may notice the lost terminal itself and fail with 1, or be ended by the hang-up
    // signal, 128 + 1 = 129. Which comes first is a matter of timing, so both are accepted.
    EXPECT_TRUE(status == 1 || status == 128 + SIGHUP) << status;
}

TEST(Terminal, NoTerminalToDrawOn) {
    SongDir dir;
    RunOptions o = dir.options();
    // With no controlling terminal and standard output on a pipe, the program has no screen to
    // fall back on. It must fail even though its settings file is there.
    o.controlling_tty = false;
    o.out = Stream::pipe;
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 1);
    // The settings file is checked first: without it, its own message.
    TempDir bare;
    o.dir = bare.path();
    Pty pty2(o);
    EXPECT_EQ(pty2.wait_exit(), 1);
    // Both runs end with 1, so the status cannot tell the two failures apart; the text does.
    EXPECT_EQ(pty2.stdout_text(), ini_message);
}

TEST(Terminal, DumbOrUnknownTerminalIsRefused) {
    for (const char *term : {"TERM=dumb", "TERM"}) {
        SongDir dir;
        RunOptions o = dir.options();
        o.env = {term};
        Pty pty(o);
        EXPECT_EQ(pty.wait_exit(), 1) << term;
        EXPECT_NE(pty.output().find("qvface: TERM"), std::string::npos) << term;
        // A refused terminal must be left with the modes it had before the run.
        EXPECT_TRUE(same_modes(pty.modes_before(), pty.modes_now())) << term;
    }
}

TEST(Terminal, ClosedStandardStreamsChangeNothingOnScreen) {
    // All four combinations of closed and open streams run the same course. With both closed, keys
    // and drawing can only go through the controlling terminal, so neither may depend on
    // descriptors 0 and 1.
    for (Stream in : {Stream::closed, Stream::tty})
        for (Stream out : {Stream::closed, Stream::tty}) {
            SongDir dir;
            RunOptions o = dir.options();
            o.in = in;
            o.out = out;
            Pty pty(o);
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
            go_on_and_leave(pty);
            EXPECT_EQ(pty.wait_exit(), 0);
            EXPECT_TRUE(terminal_given_back(pty));
        }
}

TEST(Terminal, AsciiStandInsWithoutUtf8AndTrueColourWhenAsked) {
    SongDir dir;
    RunOptions o = dir.options();
    // LANG=C promises no UTF-8, so glyphs must come out in ASCII, while COLORTERM asks for 24-bit
    // colours. The two are decided separately, and one run checks both.
    o.env = {"LANG=C", "COLORTERM=truecolor"};
    Pty pty(o);
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    EXPECT_NE(pty.output().find("38;2;170;0;0"), std::string::npos); // the CGA red of "Warning"
    pty.type("x");
    ASSERT_TRUE(pty.wait_for([&] { return showing(pty, Wait::song_picker); }));
    EXPECT_EQ(pty.text(26, 1, 3), "+==");  // the frame's corner and double line
    EXPECT_EQ(pty.text(62, 2, 4), "^, v"); // the arrows of the key legend
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

} // namespace
