// The screen model's output rules and the frames sent to the terminal.
#include <string>

#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/pc.h"
#include "platform/render.h"
#include "platform/screen_model.h"

using platform::ScreenModel;

namespace {

// Row y of the screen, counted from 1, as its 80 raw code page bytes with no translation. A 0 byte
// stays a 0 and does not compare equal to a space.
std::string row_text(const ScreenModel &m, int y) {
    std::string s;
    for (int x = 0; x < 80; x++)
        s += static_cast<char>(m.screen().cells[y - 1][x].ch);
    return s;
}

// One write from a given cursor position, with the position it must end at and the number of bells
// it must ring.
struct OutputCase {
    const char *what;
    int start_x, start_y;
    std::string text;
    int want_x, want_y;
    int bells;
};

TEST(ScreenModel, CursorRulesForEachControlByte) {
    // In the text row, nine letters take the cursor from column 1 to 10, and two line feeds take
    // it from row 1 to 3 without touching the column. The last row gives its length explicitly,
    // because a plain literal would end at the NUL.
    const OutputCase cases[] = {
        {"bell moves nothing", 5, 5, "\a", 5, 5, 1},
        {"backspace moves left", 5, 5, "\b", 4, 5, 0},
        {"backspace stops at column 1", 1, 5, "\b\b", 1, 5, 0},
        {"line feed keeps the column", 7, 5, "\n", 7, 6, 0},
        {"carriage return goes to column 1", 7, 5, "\r", 1, 5, 0},
        {"text then line feed", 1, 1, "Thank you\n\n", 10, 3, 0},
        {"glyph in column 80 wraps", 80, 3, "x", 1, 4, 0},
        {"line feed on row 25 stays on row 25", 3, 25, "\n", 3, 25, 0},
        {"tab and NUL are glyphs", 1, 1, std::string("\t\0", 2), 3, 1, 0},
    };
    for (const OutputCase &c : cases) {
        ScreenModel m;
        m.gotoxy(c.start_x, c.start_y);
        m.write(c.text.data(), c.text.size());
        EXPECT_EQ(m.x(), c.want_x) << c.what;
        EXPECT_EQ(m.y(), c.want_y) << c.what;
        EXPECT_EQ(m.take_bells(), c.bells) << c.what;
    }
}

TEST(ScreenModel, BackspaceErasesNothingAndControlBytesLeaveNoGlyph) {
    ScreenModel m;
    m.clrscr();
    // The backspace moves from column 3 to 2 and leaves the b in place. The line feed then goes to
    // column 2 of row 2 and the carriage return to column 1, so no later byte overwrites anything.
    m.write("ab\b\a\n\r", 6);
    EXPECT_EQ(row_text(m, 1).substr(0, 3), "ab ");
    EXPECT_EQ(row_text(m, 2), std::string(80, ' '));
}

TEST(ScreenModel, ScrollsWhenTheCursorLeavesRow25) {
    for (const char *how : {"line feed", "glyph in column 80"}) {
        ScreenModel m;
        // The screen is filled on background 1 and the scroll happens on background 4, so the new
        // row can be told from the moved ones by colour.
        m.textbackground(1);
        m.clrscr();
        m.gotoxy(1, 1);
        m.write("top", 3);
        m.gotoxy(1, 2);
        m.write("second", 6);
        m.textbackground(4);
        if (std::string(how) == "line feed") {
            m.gotoxy(10, 25);
            m.put('\n');
            EXPECT_EQ(m.x(), 10) << how;
        } else {
            m.gotoxy(80, 25);
            m.put('Z');
            EXPECT_EQ(m.x(), 1) << how;
            // The Z is first written in row 25, then moves up with the scroll its own wrap causes,
            // so it is found in row 24, index 23.
            EXPECT_EQ(m.screen().cells[23][79].ch, 'Z') << how;
        }
        EXPECT_EQ(m.y(), 25) << how;
        EXPECT_EQ(row_text(m, 1).substr(0, 6), "second") << how;
        // The new bottom row is blank in the current colours.
        EXPECT_EQ(row_text(m, 25), std::string(80, ' ')) << how;
        // Background 4 with foreground 7, the colour a new model starts with, since this test
        // never sets one. The next check masks out the background alone: rows that moved up keep
        // their 1.
        EXPECT_EQ(m.screen().cells[24][0].attr, 0x47) << how;
        EXPECT_EQ(m.screen().cells[0][0].attr & 0x70, 0x10) << how;
    }
}

// The wanted values are put together as blink, background, foreground: 0x94 is 0x80 for blink, 1
// in the high half for blue and 4 for red. White as a background is 15, but only three bits are
// kept, so it becomes 7 and the first case gives 0x7A.
TEST(ScreenModel, ColoursAndBlink) {
    struct Case {
        const char *what;
        int fg, bg;
        int want;
    } cases[] = {
        {"light green on light grey", LIGHTGREEN, WHITE, 0x7A},
        {"blinking red on blue", RED + BLINK, BLUE, 0x94},
        {"white after blinking red ends the blink", WHITE, BLUE, 0x1F},
        {"cyan on black", CYAN, BLACK, 0x03},
    };
    // One model serves all cases, so a blink left over from the case before would show up in the
    // next.
    ScreenModel m;
    for (const Case &c : cases) {
        m.textcolor(RED + BLINK); // each colour replaces the one before, blink and all
        m.textcolor(c.fg);
        m.textbackground(c.bg);
        EXPECT_EQ(m.attr(), c.want) << c.what;
    }
}

TEST(ScreenModel, GotoOffTheScreenKeepsTheCursorAndClearFillsInCurrentColours) {
    ScreenModel m;
    m.gotoxy(12, 7);
    // A position with either coordinate outside 1 to 80 or 1 to 25 is ignored as a whole. It is
    // not clamped, and the valid half is not used either: 81,5 leaves the cursor in row 7.
    for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-3, -3}}) {
        m.gotoxy(x, y);
        EXPECT_EQ(m.x(), 12);
        EXPECT_EQ(m.y(), 7);
    }
    m.textcolor(7);
    m.textbackground(1);
    m.clrscr();
    EXPECT_EQ(m.x(), 1);
    EXPECT_EQ(m.y(), 1);
    for (auto &row : m.screen().cells)
        for (auto &cell : row)
            EXPECT_EQ(cell, (platform::Cell{' ', 0x17}));
}

// Each byte is checked in both translations. Line drawing and arrows have ASCII look-alikes, other
// glyphs outside ASCII become '?', and bytes 0 and 255 come out as spaces.
TEST(Cp437, GlyphTable) {
    struct Case {
        int byte;
        std::uint32_t unicode;
        char ascii;
    } cases[] = {
        {213, 0x2552, '+'}, {184, 0x2555, '+'}, {212, 0x2558, '+'}, {190, 0x255B, '+'},
        {205, 0x2550, '='}, {24, 0x2191, '^'},  {25, 0x2193, 'v'},  {'A', 'A', 'A'},
        {0, ' ', ' '},      {127, 0x2302, '?'}, {130, 0x00E9, '?'}, {255, 0x00A0, ' '},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::cp437_to_unicode(static_cast<std::uint8_t>(c.byte)), c.unicode)
            << c.byte;
        EXPECT_EQ(platform::cp437_to_ascii(static_cast<std::uint8_t>(c.byte)), c.ascii) << c.byte;
    }
    // Every byte has a glyph of its own, and the way back finds the same byte.
    for (int b = 128; b < 256; b++) {
        std::uint32_t u = platform::cp437_to_unicode(static_cast<std::uint8_t>(b));
        // From 0xA0 up there are neither ASCII characters nor control codes, so no upper byte can
        // be taken for either.
        EXPECT_GE(u, 0xA0u) << b;
        EXPECT_EQ(platform::unicode_to_cp437(u), b) << b;
    }
    EXPECT_EQ(platform::unicode_to_cp437(0x263A), -1); // a control glyph never becomes a key
}

// Frames: what reaches the terminal.
class Frames : public ::testing::Test {
  protected:
    // Returns the bytes of this one frame. Model, renderer and style live on between calls, so a
    // second call yields only what has changed since the first.
    std::string frame(int bells = 0) {
        out.clear();
        renderer.frame(model, bells, style, out);
        return std::string(out.data(), out.size());
    }
    ScreenModel model;
    platform::Renderer renderer;
    platform::TermStyle style;
    platform::OutBuf out;
};

TEST_F(Frames, UnchangedScreenSendsNothing) {
    // The first frame paints the whole screen and gives the renderer something to compare with;
    // the tests below that measure a change do the same.
    frame();
    EXPECT_EQ(frame(), "");
}

TEST_F(Frames, TwoChangedNamesCostUnder80Bytes) {
    model.textbackground(1);
    model.clrscr();
    frame();
    model.textcolor(10);
    model.gotoxy(2, 7);
    model.write("ABCDEFGH.MUS", 12);
    model.textbackground(15);
    model.gotoxy(2, 8);
    model.write("IJKLMNOP.MUS", 12);
    std::string bytes = frame();
    // The two names take 24 bytes, which leaves at most 55 for the cursor moves and colour
    // changes.
    EXPECT_LT(bytes.size(), 80u) << bytes;
    EXPECT_NE(bytes.find("ABCDEFGH.MUS"), std::string::npos);
}

TEST_F(Frames, ColoursSwapRedAndBlueAndBlinkIsSgr5) {
    // 132 is red, 4, plus 128 for blink. The PC numbers red 4 and blue 1 while the terminal has
    // them the other way round, so red on blue is sent as 31 and 44.
    model.textcolor(132);
    model.textbackground(1);
    model.put('W');
    EXPECT_NE(frame().find("\x1b[0;31;44;5mW"), std::string::npos);
    style.colours = platform::Colours::truecolor;
    // The model has not changed, so without this the renderer would send nothing and the new style
    // would not be seen.
    renderer.invalidate();
    EXPECT_NE(frame().find("\x1b[0;38;2;170;0;0;48;2;0;0;170;5mW"), std::string::npos);
}

TEST_F(Frames, GlyphsAsUtf8OrAsciiStandIns) {
    // Written with put(), byte 24 is a glyph like any other: the up arrow, U+2191. Byte 213 is the
    // corner U+2552.
    model.put(213);
    model.put(24);
    EXPECT_NE(frame().find("\xe2\x95\x92\xe2\x86\x91"), std::string::npos);
    style.utf8 = false;
    renderer.invalidate();
    EXPECT_NE(frame().find("+^"), std::string::npos);
}

TEST_F(Frames, BellAndCursor) {
    frame();
    model.gotoxy(53, 18);
    // The terminal takes the row before the column, the reverse of gotoxy. The comparison is
    // exact, so a moved cursor may cost nothing beyond this sequence, and the bell comes after it.
    EXPECT_EQ(frame(1), "\x1b[18;53H\a");
}

} // namespace
