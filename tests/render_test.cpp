// The renderer against a real terminal emulator: whatever the screens, the colours and the
// terminal's erase, libvterm shows what the screen model holds after every frame.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <vterm.h>
}

#include "platform/cp437.h"
#include "platform/pc.h"
#include "platform/render.h"
#include "platform/screen_model.h"
#include "pty_harness.h"

using platform::Colours;

namespace {

// One libvterm terminal of 25 rows by 80 columns, fed the renderer's bytes and then compared with
// the model cell by cell. It owns vt_, and screen_ is part of vt_, so the one vterm_free releases
// both.
class Emulator {
  public:
    Emulator() {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        // This sequence turns autowrap off, so a glyph written in column 80 leaves the cursor
        // there instead of wrapping the next one onto the row below.
        feed("\x1b[?7l", 5); // as the terminal backend sets it up
    }
    ~Emulator() { vterm_free(vt_); }
    void feed(const char *data, std::size_t len) { vterm_input_write(vt_, data, len); }

    // Where the terminal differs from the model, as text; empty when it shows the model.
    std::string differs(const platform::ScreenModel &model, Colours colours) const {
        const platform::Screen &s = model.screen();
        for (int y = 0; y < 25; y++)
            for (int x = 0; x < 80; x++) {
                const platform::Cell &want = s.cells[y][x];
                VTermScreenCell got{};
                vterm_screen_get_cell(screen_, VTermPos{y, x}, &got);
                // An empty cell has 0 as its first character, which looks the same as a space.
                std::uint32_t ch = got.chars[0] ? got.chars[0] : ' ';
                bool blank = want.ch == ' ' || want.ch == 0;
                std::uint32_t want_ch = blank ? ' ' : platform::cp437_to_unicode(want.ch);
                // An attr of 0x9e gives fg 14, bg 1 and blink on. The background has only three
                // bits because bit 7 is the blink.
                int fg = want.attr & 15, bg = (want.attr >> 4) & 7;
                bool blink = want.attr & 0x80;
                std::string at = " at " + std::to_string(x + 1) + "," + std::to_string(y + 1);
                if (ch != want_ch) return "glyph" + at;
                // Without colours, reverse video must be on exactly where the background's three
                // bits match highlight_background, and a foreground of 8 or more must be bold.
                // Blanks are still checked for reverse, which fills the cell, but not for bold or
                // blink.
                if (colours == Colours::none) {
                    if (got.attrs.reverse != (bg == (highlight_background & 7)))
                        return "reverse" + at;
                    if (!blank && got.attrs.bold != ((fg & 8) != 0)) return "bold" + at;
                    if (!blank && got.attrs.blink != blink) return "blink" + at;
                    continue;
                }
                if (pc_colour(got.bg) != bg) return "background" + at;
                // A blank shows no glyph, so its foreground and blink may differ from the model;
                // its background is visible and was checked first.
                if (blank) continue;
                if (pc_colour(got.fg) != fg) return "foreground" + at;
                if (got.attrs.blink != blink) return "blink" + at;
            }
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        // libvterm counts rows and columns from 0, the model from 1.
        if (pos.col + 1 != model.x() || pos.row + 1 != model.y()) return "cursor";
        return "";
    }

  private:
    VTerm *vt_;
    VTermScreen *screen_;
};

// One random change of the screen: text, blanks in runs or whole rows, a cleared screen.
void change(platform::ScreenModel &m, std::mt19937 &random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Of the ten values, 0 clears the screen, 1 to 3 write up to 12 characters, 4 to 6 up to 80,
    // and 7 to 9 up to 300 blanks, nearly four rows.
    int what = pick(10);
    m.textcolor(pick(16) + (pick(6) == 0 ? 128 : 0));
    m.textbackground(pick(8));
    if (what == 0) {
        m.clrscr();
        return;
    }
    m.gotoxy(1 + pick(80), 1 + pick(25));
    int len = what < 4 ? 1 + pick(12) : what < 7 ? 1 + pick(80) : 1 + pick(300);
    const char glyphs[] = "ABCDEFGH.MUS e1m3 abc\xc9\xcd\xbb\xba\x18\x19 ";
    for (int i = 0; i < len && m.y() <= 25; i++) {
        if (m.x() == 80 && m.y() == 25) break; // writing there would scroll, as on the PC
        // The - 1 keeps the string's closing NUL out of the choice. The bytes 0x18 and 0x19 are
        // glyphs in the model but control codes to a terminal, so they must reach it translated.
        std::uint8_t c =
            what >= 7 ? ' ' : static_cast<std::uint8_t>(glyphs[pick(sizeof glyphs - 1)]);
        if (what == 5 && pick(4) == 0) c = static_cast<std::uint8_t>(128 + pick(128));
        m.put(c);
    }
}

TEST(Renderer, TheTerminalShowsTheModelAfterEveryFrame) {
    struct Case {
        const char *what;
        Colours colours;
        bool bce, utf8;
    } cases[] = {
        {"16 colours", Colours::sixteen, false, true},
        {"16 colours, erases", Colours::sixteen, true, true},
        {"256 colours", Colours::indexed, false, true},
        {"256 colours, erases", Colours::indexed, true, true},
        {"24-bit", Colours::truecolor, false, true},
        {"24-bit, erases", Colours::truecolor, true, true},
        {"no colour", Colours::none, false, true},
        {"no colour, erases", Colours::none, true, true},
    };
    for (const Case &c : cases) {
        // Seeded once for each case: its four runs differ from one another, while all the cases go
        // through the same changes, so a failure in one row alone points at that row's style.
        std::mt19937 random(42);
        for (int run = 0; run < 4; run++) {
            Emulator term;
            platform::ScreenModel model;
            platform::Renderer renderer;
            platform::TermStyle style;
            style.colours = c.colours;
            style.bce = c.bce;
            style.utf8 = c.utf8;
            // One buffer serves all the frames, so it must be cleared before each; otherwise
            // earlier frames would be fed to the terminal again.
            static platform::OutBuf out;
            for (int step = 0; step < 120; step++) {
                int changes = 1 + static_cast<int>(random() % 6);
                for (int i = 0; i < changes; i++)
                    change(model, random);
                // The emulator keeps its contents here, so the next frame has to come out right
                // over whatever is already shown.
                if (random() % 40 == 0) renderer.invalidate(); // a resize, a return from a stop
                out.clear();
                renderer.frame(model, 0, style, out);
                term.feed(out.data(), out.size());
                std::string diff = term.differs(model, c.colours);
                ASSERT_EQ(diff, "") << c.what << ", run " << run << ", frame " << step;
            }
        }
    }
}

// The renderer erases only where the terminal's own description says its erase fills with
// the current background.
TEST(Renderer, ErasesWhereTheTerminfoEntrySaysBce) {
    for (const char *term :
         {"xterm", "xterm-256color", "kitty", "rxvt-unicode", "rxvt-unicode-256color", "linux",
          "putty", "putty-256color", "screen", "screen-256color", "tmux", "tmux-256color", "st",
          "st-256color", "alacritty", "vte-256color", "gnome-256color", "konsole", "mlterm"}) {
        // With -1, infocmp prints one capability a line, after a tab and with a comma behind it,
        // so "\tbce," matches that capability whole. Its errors are dropped, and a name it doesn't
        // know leaves entry empty, which fails the test.
        std::string command = std::string("infocmp -1 '") + term + "' 2>/dev/null";
        std::string entry;
        if (std::FILE *p = popen(command.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                entry += buf;
            pclose(p);
        }
        ASSERT_FALSE(entry.empty()) << term << ": no terminfo entry";
        bool bce = entry.find("\tbce,") != std::string::npos;
        EXPECT_EQ(platform::erases_fill(term, nullptr), bce) << term;
        // An empty second argument must count like a null one, as not being inside screen.
        EXPECT_EQ(platform::erases_fill(term, ""), bce) << term;
        // Inside GNU screen, whatever TERM says, screen's own erases count: none fill.
        EXPECT_FALSE(platform::erases_fill(term, "4242.pts-3.host")) << term;
    }
}

} // namespace
