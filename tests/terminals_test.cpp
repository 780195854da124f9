// Real terminals: the key strings of their terminfo entries through the whole flow, Alt with a
// key, replies and reports, and the colours that each kind of terminal is sent.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// A capability of a terminal's terminfo entry, as the terminfo database has it.
std::string capability(const std::string &term, const std::string &name) {
    std::string command = "tput -T '" + term + "' " + name + " 2>/dev/null";
    std::string value;
    if (std::FILE *p = popen(command.c_str(), "r")) {
        char buf[64];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            value.append(buf, n);
        pclose(p);
    }
    return value;
}

// The terminfo entries name the keys as the terminal sends them once a program has asked for
// the keypad's application mode; the normal mode sends ESC [ where that says ESC O.
std::string normal_mode(std::string s) {
    if (s.size() == 3 && s[0] == '\x1b' && s[1] == 'O' && s[2] != 'M') s[1] = '[';
    return s;
}

bool highlight_at(const Pty &pty, int y) {
    return lit(pty, 2, y);
}

// The whole flow with one terminal's keys: the picked song and mission reach the tool.
TEST(Terminals, TheKeysOfEveryCommonTerminalDriveTheWholeFlow) {
    const char *terms[] = {"xterm", "rxvt-unicode", "linux", "putty", "screen",
                           "tmux",  "vt220",        "st",    "kitty", "alacritty"};
    for (const char *term : terms) {
        for (bool application : {true, false}) {
            std::string what = std::string(term) + (application ? ", application" : ", normal");
            std::string down = capability(term, "kcud1"), up = capability(term, "kcuu1"),
                        f1 = capability(term, "kf1"), enter = capability(term, "kent");
            ASSERT_FALSE(down.empty() || up.empty() || f1.empty()) << what << ": no terminfo";
            if (!application) {
                down = normal_mode(down);
                up = normal_mode(up);
            }
            if (enter.empty() || !application) enter = "\r";
            ToolDir dir;
            Pty pty(dir.options());
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); })) << what;
            pty.send(f1); // any key, even one with a second code
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::song_picker); })) << what;
            pty.send(down + down + up);
            ASSERT_TRUE(pty.wait_for([&] { return highlight_at(pty, 8); })) << what;
            pty.send(f1); // the only page again, from its top
            ASSERT_TRUE(pty.wait_for([&] { return highlight_at(pty, 7) && !highlight_at(pty, 8); }))
                << what;
            pty.send(down);
            ASSERT_TRUE(pty.wait_for([&] { return highlight_at(pty, 8); })) << what;
            std::string song = trim(pty.text(2, 8, 12));
            pty.send(enter);
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::mission_picker); }))
                << what;
            pty.send(down + down);
            ASSERT_TRUE(pty.wait_for([&] { return highlight_at(pty, 9); })) << what;
            pty.send(enter);
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::confirmation); })) << what;
            pty.type("y");
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::pwad_prompt); })) << what;
            pty.send("W.WAD" + enter);
            EXPECT_EQ(pty.wait_exit(), 42) << what;
            EXPECT_EQ(dir.record(), dir.path() + "\nd_e1m3\n-f\nW.WAD\n-s\n" + song + "\n") << what;
        }
    }
}

// Alt with a key is no command of the picker: it stays where it was, and the next key works.
TEST(Terminals, AltWithAKeyLeavesThePickerWhereItWas) {
    struct Case {
        const char *what, *bytes;
    } cases[] = {
        {"Alt+Down, rxvt-unicode", "\x1b\x1b[B"},
        {"Alt+Down, xterm", "\x1b[1;3B"},
        {"Alt+F1, rxvt-unicode", "\x1b\x1b[11~"},
        {"Alt+F1, xterm", "\x1b[1;3P"},
        {"Alt+Enter", "\x1b\r"},
        {"Alt+Backspace", "\x1b\x7f"},
    };
    ToolDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    for (const Case &c : cases) {
        pty.send(c.bytes);
        pty.settle(0.15); // longer than the escape delay
        EXPECT_FALSE(pty.exited()) << c.what;
        EXPECT_TRUE(highlight_at(pty, 7)) << c.what;
        EXPECT_FALSE(highlight_at(pty, 8)) << c.what;
    }
    // vterm's own encoder with Alt held, too.
    pty.key(VTERM_KEY_DOWN, VTERM_MOD_ALT);
    pty.key(VTERM_KEY_ENTER, VTERM_MOD_ALT);
    pty.settle(0.15);
    EXPECT_TRUE(highlight_at(pty, 7));
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return highlight_at(pty, 8); }));
    pty.settle(0.1);
    EXPECT_FALSE(highlight_at(pty, 9)); // none of them moved it late
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

// An unknown key as the warning's "any key" leaves no code behind for the picker to misread.
TEST(Terminals, AnUnknownKeyAtTheWarningThenDownMovesByOne) {
    for (const char *unknown : {"\x1b[29~", "\x1b.", "\x1b\r", "\x1b]11;rgb:0/0/0\x07"}) {
        for (const char *then : {"down", "P"}) {
            ToolDir dir;
            Pty pty(dir.options());
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
            pty.send(unknown);
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::song_picker); }));
            if (std::string(then) == "down") {
                pty.key(VTERM_KEY_DOWN);
                EXPECT_TRUE(pty.wait_for([&] { return highlight_at(pty, 8); })) << unknown;
                pty.settle(0.1);
                EXPECT_FALSE(highlight_at(pty, 9)) << unknown;
            } else {
                pty.type("P"); // P is the scan code of Down: it must stay a letter
                pty.settle(0.15);
                EXPECT_TRUE(highlight_at(pty, 7)) << unknown;
            }
            pty.key(VTERM_KEY_ESCAPE);
            EXPECT_EQ(pty.wait_exit(), 0);
        }
    }
}

// Replies and reports that arrive while the user types a name never become part of it.
TEST(Terminals, RepliesAndReportsAtThePwadPromptLeaveTheNameAsItWas) {
    const char *replies[] = {
        "\x1b]11;rgb:0000/0000/0000\x07",
        "\x1b]11;rgb:ffff/ffff/ffff\x1b\\",
        "\x1bP1$r0m\x1b\\",
        "\x1b[M !!",
        "\x1b[<0;12;5M\x1b[<0;12;5m",
        "\x9b"
        "B",
        "\xc2\x9d"
        "0;x\xc2\x9c",
        "\x1b_app\x1b\\",
    };
    for (const char *reply : replies) {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::pwad_prompt));
        pty.type("AB");
        pty.send(reply);
        pty.type("C");
        pty.key(VTERM_KEY_ENTER);
        EXPECT_EQ(pty.wait_exit(), 42) << reply;
        EXPECT_NE(dir.record().find("\n-f\nABC\n-s\n"), std::string::npos)
            << reply << ": " << dir.record();
    }
}

// How a terminal of each kind is sent a PC colour, worked out here from the PC's palette and
// the terminal's colours, not taken from qvface's tables.
namespace sent_as {

// The PC's colours as red, green and blue.
constexpr int cga_rgb[16] = {0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa,
                             0xaa5500, 0xaaaaaa, 0x555555, 0x5555ff, 0x55ff55, 0x55ffff,
                             0xff5555, 0xff55ff, 0xffff55, 0xffffff};

std::string rgb(int pc) {
    char text[16];
    std::snprintf(text, sizeof text, "rgb:%06x", cga_rgb[pc]);
    return text;
}

// The terminal's 16 colours number red and blue the other way round from the PC.
std::string sixteen(int pc) {
    return "index:" + std::to_string((pc & 8) | (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2);
}

// The nearest of the 6 x 6 x 6 cube and the grey ramp (16 to 255, which no palette changes).
std::string indexed(int pc) {
    auto channel = [](int rgb, int shift) { return rgb >> shift & 0xFF; };
    const int levels[6] = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
    int best = 16;
    long best_distance = -1;
    for (int i = 16; i < 256; i++) {
        int r, g, b;
        if (i < 232) {
            r = levels[(i - 16) / 36], g = levels[(i - 16) / 6 % 6], b = levels[(i - 16) % 6];
        } else {
            r = g = b = 8 + 10 * (i - 232);
        }
        long dr = r - channel(cga_rgb[pc], 16), dg = g - channel(cga_rgb[pc], 8),
             db = b - channel(cga_rgb[pc], 0);
        long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) best = i, best_distance = distance;
    }
    return "index:" + std::to_string(best);
}

std::string none(int) {
    return "default";
}

} // namespace sent_as

// What the title screen's cells are sent as, by the kind of terminal.
TEST(Terminals, ColoursByTheKindOfTerminal) {
    struct Case {
        const char *what;
        std::vector<std::string> env;
        std::string (*sent)(int pc); // how the terminal gets a PC colour
    } cases[] = {
        {"256 colours: the nearest to the PC's", {"TERM=xterm-256color"}, sent_as::indexed},
        {"256 colours named by COLORTERM", {"TERM=xterm", "COLORTERM=256color"}, sent_as::indexed},
        {"24-bit colour", {"TERM=xterm-256color", "COLORTERM=truecolor"}, sent_as::rgb},
        {"the 16 colours", {"TERM=xterm"}, sent_as::sixteen},
        {"a VTE terminal", {"TERM=vte"}, sent_as::sixteen},
        {"a VTE terminal of 256 colours", {"TERM=vte-256color"}, sent_as::indexed},
        {"NO_COLOR", {"TERM=xterm-256color", "NO_COLOR=1"}, sent_as::none},
        {"a DEC terminal without colour", {"TERM=vt220"}, sent_as::none},
        {"another DEC terminal without colour", {"TERM=vt100"}, sent_as::none},
    };
    for (const Case &c : cases) {
        ToolDir dir;
        RunOptions o = dir.options();
        o.env = c.env;
        Pty pty(o);
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); })) << c.what;
        pty.type(" ");
        ASSERT_TRUE(pty.wait_for([&] { return showing(pty, Wait::song_picker); })) << c.what;
        ASSERT_TRUE(pty.wait_for([&] {
            return pty.text(entry_place(0).x, entry_place(0).y, 1) != " ";
        })) << c.what;
        pty.settle(0.1);
        CellInfo title = pty.cell(27, 2); // "Quavril User Interface 1.0": light green on blue
        CellInfo chosen = pty.cell(entry_place(0).x, entry_place(0).y); // the highlight
        CellInfo other =
            pty.cell(entry_place(1).x, entry_place(1).y); // the next song: light green on blue
        EXPECT_EQ(title.bg_sent, c.sent(blue)) << c.what;
        EXPECT_EQ(title.fg_sent, c.sent(light_green)) << c.what;
        EXPECT_EQ(chosen.bg_sent, c.sent(lit_background)) << c.what;
        bool mono = c.sent == sent_as::none;
        // Without colour the highlight is reverse video and bright is bold; else neither.
        EXPECT_EQ(chosen.reverse, mono) << c.what;
        EXPECT_FALSE(other.reverse) << c.what;
        EXPECT_EQ(title.bold, mono) << c.what;
        if (!mono) {
            EXPECT_EQ(title.fg, light_green) << c.what;
            EXPECT_EQ(title.bg, blue) << c.what;
            EXPECT_EQ(chosen.bg, lit_background) << c.what;
            EXPECT_EQ(chosen.fg, lit_colour) << c.what;
        }
        pty.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty.wait_exit(), 0) << c.what;
    }
}

// Blink stays blink without colour: the warning's "Warning".
TEST(Terminals, BlinkWithoutColour) {
    ToolDir dir;
    RunOptions o = dir.options();
    o.env = {"NO_COLOR=yes"};
    Pty pty(o);
    ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
    EXPECT_TRUE(pty.cell(10, 10).blink);
    EXPECT_TRUE(pty.cell(18, 10).bold); // white is bright
    EXPECT_FALSE(pty.cell(18, 10).reverse);
    pty.type(" ");
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

} // namespace

namespace {

// Every cell of the screen as it shows: character, colours, blink; a blank by its background.
std::vector<std::string> cells(const Pty &pty) {
    std::vector<std::string> all;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            CellInfo c = pty.cell(x, y);
            std::string where = std::to_string(x) + "," + std::to_string(y);
            all.push_back(c.ch == " " ? where + " blank on " + std::to_string(c.bg)
                                      : where + " " + c.ch + " " + std::to_string(c.fg) + "/" +
                                            std::to_string(c.bg) + (c.blink ? " blink" : ""));
        }
    return all;
}

// Inside GNU screen with TERM set to xterm-256color, as users set it in .screenrc: screen fills
// erased cells with the default background, so qvface must not erase there. Every cell of every
// screen comes out as it does on the terminal itself.
TEST(Terminals, InsideGnuScreenEveryCellIsAsOnTheTerminalItself) {
    ToolDir dir; // one directory for both, so that the status lines show the same
    TempDir screen_home;
    chmod(screen_home.path().c_str(), 0700);
    screen_home.write("screenrc", "startup_message off\nvbell off\nautodetach off\n");
    Pty direct(dir.options());
    RunOptions o = dir.options();
    o.program = "/usr/bin/screen";
    o.args = {"-U",         "-q", "-c", screen_home.file("screenrc"), "-T", "xterm-256color",
              QVFACE_BINARY};
    o.env = {"SCREENDIR=" + screen_home.path() + "/sockets"};
    Pty screened(o);
    for (Wait w : wait_order) {
        ASSERT_TRUE(direct.wait_for([&] { return waiting_at(direct, w); }));
        ASSERT_TRUE(screened.wait_for([&] { return waiting_at(screened, w); }));
        std::vector<std::string> want = cells(direct);
        // screen redraws in its own time: wait until it shows the same, then compare.
        screened.wait_for([&] { return cells(screened) == want; });
        std::vector<std::string> got = cells(screened);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.size(); i++)
            if (got[i] != want[i] && differ++ < 5)
                ADD_FAILURE() << name(w) << ": " << want[i] << " shows as " << got[i];
        EXPECT_EQ(differ, 0u) << "cells that differ at " << name(w);
        go_on(direct, w);
        go_on(screened, w);
    }
}

// On a terminal larger than the screen whose erases fill with the background, the cells right
// of column 80 and below row 25 keep the terminal's own colours at every wait.
TEST(Terminals, ABiggerTerminalKeepsItsOwnColoursAroundTheScreen) {
    ToolDir dir;
    RunOptions o = dir.options();
    o.cols = 100;
    o.rows = 30;
    o.env.push_back("TERM=xterm");
    Pty pty(o);
    for (Wait step : wait_order) {
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, step); }))
            << "did not reach " << name(step);
        for (int y = 1; y <= 30; y++)
            for (int x = 1; x <= 100; x++) {
                if (x <= 80 && y <= 25) continue;
                CellInfo c = pty.cell(x, y);
                ASSERT_TRUE(c.ch == " " && c.bg == -1)
                    << "at " << name(step) << ", cell " << x << "," << y << " is \"" << c.ch
                    << "\" on " << c.bg;
            }
        if (step == Wait::pwad_prompt) break;
        go_on(pty, step);
    }
}

} // namespace
