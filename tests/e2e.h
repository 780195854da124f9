// What the end-to-end tests share: a start directory, and checks of cells and of the terminal
// given back.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "pty_harness.h"

// PC colour numbers.
enum {
    black = 0,
    blue = 1,
    cyan = 3,
    red = 4,
    light_grey = 7,
    light_blue = 9,
    light_green = 10,
    light_magenta = 13,
    white = 15
};

// A start directory holding a settings file.
struct StartDir : TempDir {
    StartDir() { write("qvface.ini", "C:\\DOOM\n"); }
    RunOptions options() const {
        RunOptions o;
        o.dir = path();
        return o;
    }
};

// Every cell of text at (x, y) shows its character in these colours.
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
        if (c.fg != fg || c.bg != bg || c.blink != blink)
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
