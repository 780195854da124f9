// What the end-to-end tests share: a start directory, and checks of cells and of the terminal
// given back.
#pragma once

#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "list_view.h"
#include "platform/pc.h"
#include "pty_harness.h"
#include "screens.h"

// PC colour numbers, as the program names them.
enum {
    black = BLACK,
    blue = BLUE,
    cyan = CYAN,
    red = RED,
    light_grey = LIGHTGRAY,
    light_blue = LIGHTBLUE,
    light_green = LIGHTGREEN,
    light_magenta = LIGHTMAGENTA,
    white = WHITE
};

// The terminal's own background (libvterm's default colour): the end of the run shows black so.
constexpr int own_background = -1;
constexpr int own_foreground = -1; // the terminal's own colours, as a PC colour number

// A run that leaves its screen as drawn hands the terminal back below the screen's last row: on
// a terminal of 25 rows, the screen then stands one row higher.
inline int after_exit(int row) {
    return row - 1;
}

// A start directory holding a settings file.
struct StartDir : TempDir {
    StartDir() { write("qvface.ini", "C:\\GAMES\n"); }
    RunOptions options() const {
        RunOptions o;
        o.dir = path();
        return o;
    }
};

inline std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Stand-in tools that have no level list to give answer the start-up's --levels so: nothing,
// and a failure, as the real tool without an IWAD does.
#define NO_LEVELS "[ \"$1\" = --levels ] && exit 2\n"

inline const char record_tool[] = "#!/bin/sh\n" NO_LEVELS
                                  "pwd > record.txt\n"
                                  "for w in \"$@\"; do printf '%s\\n' \"$w\" >> record.txt; done\n"
                                  "exit 42\n";

// A start directory with songs and the fixture tool, which writes where it ran and its words.
struct ToolDir : StartDir {
    explicit ToolDir(bool with_tool = true) {
        for (const char *song : {"ALPHA.MUS", "beta.mus", "Gamma.Mus"})
            write(song, "MUS\x1a");
        if (with_tool) write("QUAVRIL.EXE", record_tool, 0755);
    }
    std::string record() const { return read("record.txt"); }
    bool tool_ran() const { return access(file("record.txt").c_str(), F_OK) == 0; }
};

inline const Wait wait_order[] = {Wait::warning, Wait::song_picker, Wait::mission_picker,
                                  Wait::confirmation, Wait::pwad_prompt};

// What a walk picks on the way: the song and the mission that many entries below the first,
// and where to give the song's name as the picker showed it.
struct Picks {
    int song = 0, mission = 0;
    std::string *song_name = nullptr;
};

// The key that goes on from a wait to the next one, taking the picked entry of a list.
inline void go_on(Pty &pty, Wait from, const Picks &picks = {}) {
    if (from == Wait::warning) return pty.type(" ");
    if (from == Wait::confirmation) return pty.type("y");
    int down = from == Wait::song_picker      ? picks.song
               : from == Wait::mission_picker ? picks.mission
                                              : 0;
    for (int i = 0; i < down; i++)
        pty.key(VTERM_KEY_DOWN);
    if (down > 0) pty.wait_for([&] { return lit(pty, down); });
    if (from == Wait::song_picker && picks.song_name) {
        *picks.song_name = trim(pty.text(entry_place(down).x, entry_place(down).y, 12));
    }
    pty.key(VTERM_KEY_ENTER);
}

// Takes a new run to the wait, through the picks.
inline ::testing::AssertionResult reach(Pty &pty, Wait w, const Picks &picks = {}) {
    for (Wait step : wait_order) {
        if (!pty.wait_for([&] { return waiting_at(pty, step); }))
            return ::testing::AssertionFailure() << "did not reach " << name(step);
        if (step == w) return ::testing::AssertionSuccess();
        go_on(pty, step, picks);
    }
    return ::testing::AssertionSuccess();
}

// Every cell of text at (x, y) shows its character in these colours (a blank, its background).
inline ::testing::AssertionResult cells_are(const Pty &pty, int x, int y, const std::string &text,
                                            int fg, int bg, bool blink = false) {
    int len = 0;
    for (unsigned char c : text)
        len += (c & 0xC0) != 0x80; // characters, not bytes
    std::string shown = pty.text(x, y, len);
    if (shown != text)
        return ::testing::AssertionFailure()
               << "at " << x << "," << y << " \"" << shown << "\" is not \"" << text << "\"";
    for (int i = 0; i < len; i++) {
        CellInfo c = pty.cell(x + i, y);
        // A blank shows only its background: its foreground and blink are not seen.
        if (c.ch == " " ? c.bg != bg : (c.fg != fg || c.bg != bg || c.blink != blink))
            return ::testing::AssertionFailure()
                   << "cell " << x + i << "," << y << " is " << c.fg << " on " << c.bg
                   << (c.blink ? " blinking" : "") << ", not " << fg << " on " << bg
                   << (blink ? " blinking" : "");
    }
    return ::testing::AssertionSuccess();
}

// The terminal after the program: its modes as before, cursor shown, autowrap back on.
inline ::testing::AssertionResult terminal_given_back(const Pty &pty) {
    if (!same_modes(pty.modes_before(), pty.modes_now()))
        return ::testing::AssertionFailure() << "terminal modes not restored";
    if (!pty.cursor_visible()) return ::testing::AssertionFailure() << "cursor left hidden";
    const std::string &out = pty.output();
    if (out.rfind("\x1b[?7l") != std::string::npos &&
        (out.rfind("\x1b[?7h") == std::string::npos ||
         out.rfind("\x1b[?7h") < out.rfind("\x1b[?7l")))
        return ::testing::AssertionFailure() << "autowrap left off";
    if (out.rfind("\x1b[0m") == std::string::npos && !out.empty())
        return ::testing::AssertionFailure() << "attributes not reset";
    return ::testing::AssertionSuccess();
}
