// The whole dialogue: songs, mission, confirmation, PWAD prompt and the tool's start.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// The walk to the confirmation: the song down_songs below the first, e1m1 plus down_missions.
// Gives the chosen song's name as the picker showed it.
std::string to_confirmation(Pty &pty, int down_songs, int down_missions) {
    // reach stores the song's name through the pointer it is given. A fatal ASSERT cannot stand in
    // a function that returns a value, so a failed walk is recorded and the caller goes on with
    // whatever name was stored.
    std::string song;
    EXPECT_TRUE(reach(pty, Wait::confirmation, {down_songs, down_missions, &song}));
    return song;
}

void answer_pwad(Pty &pty, const std::string &name) {
    // The name is typed once the prompt is up, as the confirmation before it would take the
    // letters for answers. A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::pwad_prompt); }));
    pty.type(name);
    pty.key(VTERM_KEY_ENTER);
}

TEST(Cycle, TypicalRunStartsTheToolWithTheWordsOfTheChoice) {
    ToolDir dir;
    Pty pty(dir.options());
    // Two steps below e1m1 is entry 2 of the level table, e1m3, hence the word d_e1m3. The song is
    // read from the screen, so the test needn't fix which one stands second.
    std::string song = to_confirmation(pty, 1, 2);
    pty.type("y");
    answer_pwad(pty, "MYWAD.WAD");
    EXPECT_EQ(pty.wait_exit(), 42); // the tool's own status
    // The record starts with the test directory's path and then has one word to a line, so -f, its
    // name, -s and the song must arrive as separate words.
    EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m3\n-f\nMYWAD.WAD\n-s\n" + song + "\n");
    // The exclamation mark tells the launch from leave(), whose farewell ends in a full stop. The
    // background is the terminal's own, as term_end_of_run has it for the last screens.
    EXPECT_TRUE(cells_are(pty, 1, 1, "Thank you for using QVFACE!", light_blue, own_background));
    EXPECT_TRUE(cells_are(pty, 1, 4, "Running QUAVRIL.EXE...", own_foreground, own_background));
    std::string echo = "QUAVRIL.EXE d_e1m3 -f MYWAD.WAD -s " + song;
    EXPECT_TRUE(cells_are(pty, 1, 7, echo, own_foreground, own_background));
    EXPECT_TRUE(terminal_given_back(pty));
}

// The tool's output starts on a line of its own, below the echoed command line.
TEST(Cycle, ToolOutputStartsInColumnOneBelowTheEchoedCommandLine) {
    struct Case {
        const char *what, *tool, *row8;
    } cases[] = {
        {"a tool that reports", "#!/bin/sh\nprintf 'MYWAD.WAD created\\n'\n", "MYWAD.WAD created"},
        {"a tool that prints nothing", "#!/bin/sh\nexit 0\n", ""},
    };
    for (const Case &c : cases) {
        ToolDir dir(false);
        // The scripts take the recording tool's place, so the status 0 expected below is the
        // script's own and not 42.
        dir.write("QUAVRIL.EXE", c.tool, 0755);
        Pty pty(dir.options());
        std::string song = to_confirmation(pty, 0, 2);
        pty.type("y");
        answer_pwad(pty, "MYWAD.WAD");
        EXPECT_EQ(pty.wait_exit(), 0) << c.what;
        EXPECT_EQ(trim(pty.row(1)), "Thank you for using QVFACE!") << c.what;
        for (int y : {2, 3, 5, 6})
            EXPECT_EQ(trim(pty.row(y)), "") << c.what << " row " << y;
        EXPECT_EQ(trim(pty.row(4)), "Running QUAVRIL.EXE...") << c.what;
        EXPECT_TRUE(cells_are(pty, 1, 7, "QUAVRIL.EXE d_e1m3 -f MYWAD.WAD -s " + song,
                              own_foreground, own_background))
            << c.what;
        // The whole row is compared as well: output that went on behind the echoed line instead of
        // starting on row 8 would show here.
        EXPECT_EQ(trim(pty.row(7)), "QUAVRIL.EXE d_e1m3 -f MYWAD.WAD -s " + song) << c.what;
        EXPECT_EQ(trim(pty.row(8)), c.row8) << c.what;
        EXPECT_TRUE(terminal_given_back(pty)) << c.what;
    }
}

TEST(Cycle, PwadWordsGoToTheToolAsTyped) {
    struct Case {
        const char *typed;
        const char *words; // between the level word and "-s"
    } cases[] = {{"*", ""},
                 {"**", "-f\n**\n"},
                 {"mywad.wad", "-f\nmywad.wad\n"},
                 {"WAD?.W*", "-f\nWAD?.W*\n"},
                 // Beyond ASCII, as typed: UTF-8, as the terminal's locale is.
                 {"café.wad", "-f\ncafé.wad\n"}};
    for (const Case &c : cases) {
        ToolDir dir;
        Pty pty(dir.options());
        // 26 steps down from e1m1 reach e3m9, the last filled entry of the level table (2 * 9 + 8
        // = 26).
        std::string song = to_confirmation(pty, 0, 26);
        // A capital here, where other tests type a small y: confirm() raises the key to upper case
        // before it judges it.
        pty.type("Y");
        answer_pwad(pty, c.typed);
        EXPECT_EQ(pty.wait_exit(), 42) << c.typed;
        // A lone "*" drops both -f and the name, while "**" is a name like another. The wildcards
        // arrive unexpanded and the small letters unchanged.
        EXPECT_EQ(dir.record(), dir.path() + "\nd_e3m9\n" + c.words + "-s\n" + song + "\n")
            << c.typed;
        std::string echo = std::string("QUAVRIL.EXE d_e3m9 ") +
                           (*c.words ? "-f " + std::string(c.typed) + " " : "") + "-s " + song;
        EXPECT_TRUE(cells_are(pty, 1, 7, echo, own_foreground, own_background)) << c.typed;
    }
}

TEST(Cycle, ConfirmationBoxCellForCell) {
    ToolDir dir;
    Pty pty(dir.options());
    // 15 steps down give entry 15 of the level table, 9 + 6, which is e2m7.
    std::string song = to_confirmation(pty, 2, 15);
    EXPECT_TRUE(cells_are(pty, 30, 5, "   Comfirmation    ", light_magenta, blue));
    // The title with its blanks fills 19 columns, 30 to 48. The 13 after it, up to the key hint at
    // 62, could still show the end of a longer title.
    EXPECT_EQ(pty.text(49, 5, 13), std::string(13, ' ')); // no trace of the mission title
    EXPECT_TRUE(cells_are(pty, 30, 8, "You have selected", light_blue, blue));
    EXPECT_TRUE(cells_are(pty, 47, 8, " :", light_grey, blue));
    // draw_container(24, 9, 30, 4) spans columns 24 to 53, and its bottom edge stands on row 9 + 4
    // = 13.
    EXPECT_TRUE(cells_are(pty, 24, 9, "╒════════════════════════════╕", white, blue));
    EXPECT_TRUE(cells_are(pty, 24, 13, "╘════════════════════════════╛", white, blue));
    EXPECT_TRUE(cells_are(pty, 27, 10, ".MUS file : ", white, blue));
    // The label before it is 12 characters long from column 27, so the value starts at 39; the
    // level's label is padded to the same length.
    EXPECT_TRUE(cells_are(pty, 39, 10, song, light_green, blue));
    EXPECT_TRUE(cells_are(pty, 27, 12, "    Level : ", white, blue));
    EXPECT_TRUE(cells_are(pty, 39, 12, "e2m7", light_green, blue));
    EXPECT_TRUE(cells_are(pty, 25, 17, "Is this correct (y/n)? ", red, blue));
    // The question is 23 characters long from column 25, so the cursor waits at column 48, where
    // the answer is echoed.
    EXPECT_EQ(pty.cursor_x(), 48);
    EXPECT_EQ(pty.cursor_y(), 17);
    // The list area holds nothing else, and the status row is blank.
    for (int y = 7; y <= 23; y++)
        for (int x = 2; x <= 78; x++) {
            bool in_box = y >= 9 && y <= 13 && x >= 24 && x <= 53;
            // Rows 8 and 17 are left out whole because they hold text outside the box: the heading
            // and the question.
            if (!in_box && y != 8 && y != 17) {
                EXPECT_EQ(pty.text(x, y, 1), " ") << x << "," << y;
            }
        }
    EXPECT_EQ(pty.text(1, 25, 79), std::string(79, ' '));
    // The frame's corner and the key hint lie above the list area that clearit() blanks (rows 7 to
    // 23), so they must outlast the change of screens.
    EXPECT_TRUE(cells_are(pty, 1, 6, "╒", white, blue));
    EXPECT_TRUE(cells_are(pty, 62, 5, "ESC - Exit", light_grey, blue));
}

TEST(Cycle, NoStartsANewPassThatScansTheDirectoryAgain) {
    for (const char *no : {"n", "N"}) {
        ToolDir dir;
        Pty pty(dir.options());
        to_confirmation(pty, 0, 0);
        // The directory changes while the confirmation is up, after the first scan. A list kept
        // from that scan would still show beta.mus and lack ADDED.MUS.
        dir.write("ADDED.MUS", "MUS\x1a");
        unlink(dir.file("beta.mus").c_str());
        pty.type(no);
        // The page label is awaited along with the picker, so that the names are not read from a
        // list still being drawn.
        ASSERT_TRUE(pty.wait_for([&] {
            return showing(pty, Wait::song_picker) &&
                   pty.text(page_label_column, status_row, 6) == "Page 0";
        }));
        std::vector<std::string> names;
        for (int y = 7; y <= 9; y++)
            names.push_back(trim(pty.text(2, y, 12)));
        // Sorted, because the test fixes which names are listed and not their order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"ADDED.MUS", "ALPHA.MUS", "Gamma.Mus"})) << no;
        // Three songs fill rows 7 to 9, so the end mark on row 10 shows that no fourth is listed.
        EXPECT_EQ(pty.text(2, 10, 4), "End.");
        EXPECT_TRUE(lit(pty, 0)); // the pickers start afresh
        pty.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty.wait_exit(), 0);
        EXPECT_FALSE(dir.tool_ran());
    }
}

TEST(Cycle, OtherKeysAreEchoedAtColumn48AndAskedAgain) {
    ToolDir dir;
    Pty pty(dir.options());
    to_confirmation(pty, 0, 0);
    // The order of the cases counts: Enter leaves column 48 untouched, so the arrow expected after
    // it is the one Escape left there. The question ends at column 47 and never overwrites the
    // echo.
    struct Case {
        VTermKey key; // VTERM_KEY_NONE: type the text
        const char *text;
        const char *echo; // what stands at column 48 afterwards
    } cases[] = {
        {VTERM_KEY_NONE, "x", "x"},
        {VTERM_KEY_ESCAPE, "", "←"},
        {VTERM_KEY_ENTER, "", "←"}, // Enter moves the cursor to column 1 and writes nothing
        {VTERM_KEY_NONE, "1", "1"},
        {VTERM_KEY_UP, "", "H"}, // 0, then 72: each echoed and judged, the prompt twice
        {VTERM_KEY_DOWN, "", "P"},
    };
    for (const Case &c : cases) {
        if (c.key == VTERM_KEY_NONE)
            pty.type(c.text);
        else
            pty.key(c.key);
        EXPECT_TRUE(pty.wait_text(48, 17, c.echo)) << c.echo;
        EXPECT_TRUE(cells_are(pty, 48, 17, c.echo, red, blue));
        // An echo moves the cursor to column 49; back at 48, it shows that the question was
        // written again.
        EXPECT_TRUE(pty.wait_for([&] { return pty.cursor_x() == 48 && pty.cursor_y() == 17; }));
        EXPECT_TRUE(waiting_at(pty, Wait::confirmation));
    }
    // After all the refused keys a y must still be taken.
    pty.type("y");
    EXPECT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::pwad_prompt); }));
}

TEST(Cycle, PwadPromptEchoesAndAcceptsBackspace) {
    ToolDir dir;
    Pty pty(dir.options());
    std::string song = to_confirmation(pty, 0, 0);
    pty.type("y");
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::pwad_prompt); }));
    // The prompt is 27 characters long from column 20, so what is typed starts at column 47.
    EXPECT_TRUE(cells_are(pty, 20, 10, "PWAD name ('*' for none) : ", white, blue));
    // Row 17 held the confirmation's question, columns 25 to 47.
    EXPECT_EQ(pty.text(24, 17, 30), std::string(30, ' ')); // the list area was cleared
    // In UTF-8 the é is two bytes. Were one of them left behind by the backspace, the screen might
    // look right, but the recorded name would not be plain X.WAD.
    pty.type("X.WADé");
    pty.key(VTERM_KEY_BACKSPACE); // the whole character, both of its bytes
    ASSERT_TRUE(pty.wait_text(47, 10, "X.WAD "));
    EXPECT_TRUE(cells_are(pty, 47, 10, "X.WAD", white, blue));
    pty.key(VTERM_KEY_ENTER);
    EXPECT_EQ(pty.wait_exit(), 42);
    EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m1\n-f\nX.WAD\n-s\n" + song + "\n");
}

TEST(Cycle, ToolMissingIsReportedAfterThePwadPrompt) {
    ToolDir dir(false);
    TempDir on_path;
    on_path.write("QUAVRIL.EXE", record_tool, 0755);
    RunOptions o = dir.options();
    o.env = {"PATH=" + on_path.path() +
             ":/usr/bin:/bin"}; // a copy on the search path counts for nothing
    Pty pty(o);
    to_confirmation(pty, 0, 0);
    pty.type("y");
    answer_pwad(pty, "MYWAD.WAD");
    // Status 1 is qvface's own; the copy on the search path would have ended with 42.
    EXPECT_EQ(pty.wait_exit(), 1);
    EXPECT_TRUE(cells_are(pty, 1, 1, "QUAVRIL.EXE not found!", red, own_background, true));
    EXPECT_EQ(pty.row(2), std::string(80, ' '));
    EXPECT_TRUE(terminal_given_back(pty));
}

// Installed, qvface takes the quavril beside its own program where the start directory has no
// tool, for the launch and for Space alike; the screens say QUAVRIL.EXE as ever.
TEST(Cycle, TheToolInstalledBesideQvfaceWhereTheDirectoryHasNone) {
    ToolDir dir(false);
    TempDir bin;
    // The program itself is copied, so that "beside its own program" means this temporary
    // directory and not the build's.
    std::ifstream program(QVFACE_BINARY, std::ios::binary);
    bin.write("qvface", std::string(std::istreambuf_iterator<char>(program), {}), 0755);
    // The script appends its words to words.txt in its current directory; found in dir, the file
    // shows that both runs start there. With --play it prints a song and its length and stays
    // alive as a playing song would; otherwise it ends with 42.
    bin.write("quavril",
              "#!/bin/sh\n" NO_LEVELS "printf '%s\\n' \"$*\" >> words.txt\n"
              "[ \"$1\" = --play ] && { echo \"$2: 1:40\"; exec sleep 100; }\nexit 42\n",
              0755);
    RunOptions o = dir.options();
    o.program = bin.file("qvface");
    Pty pty(o);
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.type(" ");
    // Enter waits until the script has logged the preview, so the launch cannot come first in the
    // file.
    ASSERT_TRUE(pty.wait_for([&] { return dir.read("words.txt") == "--play ALPHA.MUS\n"; }));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::mission_picker));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::confirmation));
    pty.type("y");
    answer_pwad(pty, "*");
    EXPECT_EQ(pty.wait_exit(), 42);
    EXPECT_EQ(dir.read("words.txt"), "--play ALPHA.MUS\nd_e1m1 -s ALPHA.MUS\n");
    EXPECT_TRUE(
        cells_are(pty, 1, 7, "QUAVRIL.EXE d_e1m1 -s ALPHA.MUS", own_foreground, own_background));
}

TEST(Cycle, ToolFoundInAnyCase) {
    ToolDir dir(false);
    // On a file system that tells case apart, a search for the exact name QUAVRIL.EXE would miss
    // this file.
    dir.write("quavril.exe", record_tool, 0755);
    Pty pty(dir.options());
    to_confirmation(pty, 0, 0);
    pty.type("y");
    answer_pwad(pty, "*");
    EXPECT_EQ(pty.wait_exit(), 42);
    EXPECT_TRUE(dir.tool_ran());
}

TEST(Cycle, ToolThatCannotStartIsReported) {
    struct Case {
        const char *what, *content;
        int mode;
        const char *reason;
    } cases[] = {{"no run bit", record_tool, 0644, "Permission denied"},
                 {"not a program", "\x7f\x01\x02garbage", 0755, "Exec format error"}};
    // Without a run bit the system refuses the file; with one, its bytes are no program it knows.
    // A start by way of execvp would hand the second file to the shell instead of reporting it.
    for (const Case &c : cases) {
        ToolDir dir(false);
        dir.write("QUAVRIL.EXE", c.content, c.mode);
        Pty pty(dir.options());
        to_confirmation(pty, 0, 0);
        pty.type("y");
        answer_pwad(pty, "*");
        EXPECT_EQ(pty.wait_exit(), 1) << c.what;
        std::string message = std::string("Could not start QUAVRIL.EXE: ") + c.reason;
        EXPECT_TRUE(cells_are(pty, 1, 1, message, own_foreground, own_background)) << c.what;
        // The launch screen echoes the command line on row 7, so a blank row shows that the
        // message did not simply join the old screen.
        EXPECT_EQ(pty.row(7), std::string(80, ' ')) << "the screen was repainted";
        EXPECT_TRUE(terminal_given_back(pty)) << c.what;
    }
}

TEST(Cycle, TooLongPwadNameIsRefusedAndAskedAgain) {
    // The command tail's limit counts the bytes sent: 60 characters of two bytes are too many.
    std::string two_byte_characters;
    // 60 characters would fit the limit, but their 120 bytes do not.
    for (int i = 0; i < 60; i++)
        two_byte_characters += "é";
    for (const std::string &name : {std::string(120, 'W'), two_byte_characters}) {
        ToolDir dir;
        Pty pty(dir.options());
        std::string song = to_confirmation(pty, 0, 0);
        pty.type("y");
        answer_pwad(pty, name);
        // The 29 characters compared stop short of the number in the message, which depends on the
        // length of the song's name.
        ASSERT_TRUE(
            pty.wait_for([&] { return pty.text(20, 13, 29) == "That name is too long: at mos"; }));
        EXPECT_TRUE(waiting_at(pty, Wait::pwad_prompt));
        EXPECT_EQ(trim(pty.text(47, 10, 34)), "");
        // Both names run past column 80 from column 47, so the refusal has to clear the row below
        // the prompt too.
        EXPECT_EQ(trim(pty.row(11)), "");
        EXPECT_FALSE(dir.tool_ran());
        pty.type("*");
        pty.key(VTERM_KEY_ENTER);
        EXPECT_EQ(pty.wait_exit(), 42);
        // Nothing of the refused name may reach the tool: the new answer alone decides, and "*"
        // leaves -f out.
        EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m1\n-s\n" + song + "\n");
    }
}

// At the limit the name goes to the tool; one character over, the prompt refuses it. The
// tail " d_e1m1 -f NAME -s SONG" holds 126 characters: for ALPHA.MUS, 102 of the name.
TEST(Cycle, ThePwadNamesLimitIsExact) {
    // " d_e1m1" is 7 characters, " -f " and " -s " are 4 each and ALPHA.MUS is 9, together 24; 126
    // - 24 = 102.
    for (int length : {102, 103}) {
        ToolDir dir;
        Pty pty(dir.options());
        std::string song = to_confirmation(pty, 0, 0);
        // The two lengths hold for a song name of 9 characters, so another first song must end the
        // test here.
        ASSERT_EQ(song, "ALPHA.MUS");
        pty.type("y");
        answer_pwad(pty, std::string(static_cast<std::size_t>(length), 'W'));
        if (length == 102) {
            EXPECT_EQ(pty.wait_exit(), 42);
            EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m1\n-f\n" + std::string(102, 'W') +
                                        "\n-s\nALPHA.MUS\n");
        } else {
            EXPECT_TRUE(pty.wait_text(20, 13, "That name is too long: at most 102 characters."));
            EXPECT_FALSE(dir.tool_ran());
        }
    }
}

TEST(Cycle, EndOfInputAtThePwadPromptStartsNoTool) {
    for (bool from_pipe : {true, false}) {
        ToolDir dir;
        RunOptions o = dir.options();
        // The walk still works with this, since keys are read from the terminal and the PWAD name
        // from standard input.
        if (from_pipe) o.in = Stream::empty_pipe;
        Pty pty(o);
        to_confirmation(pty, 0, 0);
        pty.type("y");
        // The empty pipe is at its end from the start, so nothing is sent. On the terminal, Ctrl+D
        // must wait for the prompt, or the confirmation could take it for a key.
        if (!from_pipe) {
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::pwad_prompt); }));
            pty.send("\x04"); // Ctrl+D
        }
        EXPECT_EQ(pty.wait_exit(), 1) << from_pipe;
        EXPECT_FALSE(dir.tool_ran());
        EXPECT_NE(pty.row(1).find("input has ended"), std::string::npos) << pty.row(1);
        EXPECT_TRUE(terminal_given_back(pty));
    }
}

TEST(Cycle, PwadNameFromAPipeWhileKeysComeFromTheTerminal) {
    ToolDir dir;
    RunOptions o = dir.options();
    o.in = Stream::pipe;
    // The empty line and the leading blanks are skipped: the tool gets MYWAD.WAD bare. The name
    // already waits in the pipe, so answer_pwad is not needed.
    o.stdin_text = "\n  MYWAD.WAD\n";
    Pty pty(o);
    std::string song = to_confirmation(pty, 0, 0);
    pty.type("y");
    EXPECT_EQ(pty.wait_exit(), 42);
    EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m1\n-f\nMYWAD.WAD\n-s\n" + song + "\n");
}

TEST(Cycle, EnterGivesTheEntryUnderTheCursorOnALaterPage) {
    ToolDir dir;
    // Enough songs to fill more than one page, so that Page 1 exists.
    for (int i = 0; i < 110; i++)
        dir.write("P" + std::to_string(i) + ".MUS", "MUS\x1a");
    Pty pty(dir.options());
    ASSERT_TRUE(wait_until_at(pty, Wait::warning));
    pty.type(" ");
    ASSERT_TRUE(pty.wait_text(page_label_column, status_row, "Page 0"));
    pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
    ASSERT_TRUE(pty.wait_text(page_label_column, status_row, "Page 1"));
    for (int i = 0; i < 3; i++)
        pty.key(VTERM_KEY_DOWN);
    // The list starts on row 7, so three steps down light row 10. Waiting for it keeps the name
    // from being read before the keys have worked.
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 2, 10); }));
    std::string song = trim(pty.text(2, 10, 12));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(30, 5, "    Select Mission"));
    pty.key(VTERM_KEY_DOWN);
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::confirmation); }));
    // A picker that counted the row from the start of the list and not of the page would name
    // another song here.
    EXPECT_TRUE(cells_are(pty, 39, 10, song, light_green, blue));
    EXPECT_TRUE(cells_are(pty, 39, 12, "e1m2", light_green, blue));
    pty.type("y");
    answer_pwad(pty, "*");
    EXPECT_EQ(pty.wait_exit(), 42);
    EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m2\n-s\n" + song + "\n");
}

TEST(Cycle, EscInTheMissionPickerSaysFarewell) {
    ToolDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::mission_picker));
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    // The full stop and the cyan are those of leave(), which also gives status 0; the launch's
    // line differs in both.
    EXPECT_TRUE(cells_are(pty, 1, 1, "Thank you for using QVFACE.", cyan, own_background));
    EXPECT_FALSE(dir.tool_ran());
}

} // namespace
