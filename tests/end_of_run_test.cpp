// What the shell finds after qvface: the cursor below everything drawn, and the screens of the
// end of the run on the terminal's own background.
#include <csignal>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

std::vector<CellInfo> row_cells(const Pty &pty, int y) {
    std::vector<CellInfo> cells;
    for (int x = 1; x <= 80; x++)
        cells.push_back(pty.cell(x, y));
    return cells;
}

bool same_row(const std::vector<CellInfo> &a, const std::vector<CellInfo> &b) {
    for (std::size_t i = 0; i < a.size(); i++)
        if (a[i].ch != b[i].ch || a[i].bg != b[i].bg || (a[i].ch != " " && a[i].fg != b[i].fg))
            return false;
    return true;
}

// A signal in the song picker, the highlight on the list's middle rows: the shell's first line
// comes below the screen, which stands as drawn, one row higher on a terminal of 25 rows.
TEST(EndOfRun, AfterASignalTheShellWritesBelowTheScreen) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        std::vector<std::vector<CellInfo>> before;
        for (int y = 1; y <= 25; y++)
            before.push_back(row_cells(pty, y));
        pty.signal(sig);
        EXPECT_EQ(pty.wait_exit(), 128 + sig);
        EXPECT_EQ(pty.cursor_y(), 25) << sig;
        EXPECT_EQ(pty.cursor_x(), 1) << sig;
        for (int y = 1; y <= 24; y++)
            EXPECT_TRUE(same_row(row_cells(pty, y), before[static_cast<std::size_t>(y)]))
                << "signal " << sig << ": row " << y << " is \"" << pty.row(y) << "\"";
        EXPECT_EQ(pty.row(25), std::string(80, ' ')) << sig;
        EXPECT_TRUE(terminal_given_back(pty)) << sig;
    }
}

// Every cell of the screen on the terminal's own background, no glyph in light grey or white
// there (the terminal's own foreground stands for them, readable on a light theme as on a
// dark one), and the text at (1, y) in fg.
::testing::AssertionResult on_own_background(const Pty &pty, int y, const std::string &text, int fg,
                                             bool blink) {
    for (int row = 1; row <= 25; row++)
        for (int x = 1; x <= 80; x++) {
            CellInfo c = pty.cell(x, row);
            if (c.bg != own_background)
                return ::testing::AssertionFailure()
                       << "cell " << x << "," << row << " has background " << c.bg;
            if (c.ch != " " && (c.fg == light_grey || c.fg == white))
                return ::testing::AssertionFailure()
                       << "\"" << c.ch << "\" at " << x << "," << row << " is in colour " << c.fg
                       << ", which a light theme's background hides";
        }
    return cells_are(pty, 1, y, text, fg, own_background, blink);
}

TEST(EndOfRun, TheLastScreensAreOnTheTerminalsOwnBackground) {
    struct Case {
        const char *what;
        bool tool;         // a stand-in tool that prints one line
        bool leave;        // ESC at the song picker
        int status, y, fg; // a fatal exit's message blinks
        const char *text;
    } cases[] = {
        {"the launch", true, false, 0, 1, light_blue, "Thank you for using QVFACE!"},
        {"the farewell", true, true, 0, 1, cyan, "Thank you for using QVFACE."},
        {"a fatal exit", false, false, 1, 1, red, "QUAVRIL.EXE not found!"},
    };
    for (const Case &c : cases) {
        ToolDir dir(false);
        if (c.tool) dir.write("QUAVRIL.EXE", "#!/bin/sh\necho 'MYWAD.WAD created'\n", 0755);
        Pty pty(dir.options());
        if (c.leave) {
            ASSERT_TRUE(reach(pty, Wait::song_picker));
            pty.key(VTERM_KEY_ESCAPE);
        } else {
            ASSERT_TRUE(reach(pty, Wait::pwad_prompt));
            pty.type("*");
            pty.key(VTERM_KEY_ENTER);
        }
        EXPECT_EQ(pty.wait_exit(), c.status) << c.what;
        EXPECT_TRUE(on_own_background(pty, c.y, c.text, c.fg, c.status == 1)) << c.what;
        if (c.tool && !c.leave) {
            EXPECT_EQ(trim(pty.row(8)), "MYWAD.WAD created");
        }
        EXPECT_TRUE(terminal_given_back(pty)) << c.what;
    }
}

} // namespace
