// The kinds of terminal and what each shows: its colours, whether its erases fill with the
// background, and how a cell looks on it. A new terminal family is one row of term_kinds.cpp.
#pragma once

#include <cstdint>

#include "platform/screen_model.h"

namespace platform {

// How the terminal shows colour: not at all, its 16 SGR colours (whose look depends on its
// palette), the nearest of its 256 colours to the PC's, or the PC's exact colours.
enum class Colours { none, sixteen, indexed, truecolor };

struct TermStyle {
    bool utf8 = true; // glyphs as UTF-8, else ASCII stand-ins
    Colours colours = Colours::sixteen;
    // The terminal's erases (ED, EL, ECH) fill with the current background (terminfo's bce),
    // which only the terminal's name can tell here: see erases_fill().
    bool bce = false;
    bool exact_size = true; // the terminal is 80 x 25: erasing a line or the screen erases ours
    // The end of the run: a black background is sent as the terminal's own background, so
    // that the shell that follows sits on the user's colours, light or dark.
    bool black_as_default = false;
};

// The terminal's colours, from its environment: NO_COLOR, TERM and COLORTERM.
Colours colours_of(const char *term, const char *colorterm, const char *no_color);

// Whether the terminal named term fills erased cells with the current background. qvface reads
// no terminfo, so this is a list of the terminals known to do it; any other gets spaces, and so
// does every terminal inside GNU screen (sty: its STY variable, set there).
bool erases_fill(const char *term, const char *sty);

// A blank: a space, or the character 0, which the PC shows as one.
inline bool is_blank(std::uint8_t ch) {
    return ch == ' ' || ch == 0;
}

// What a cell shows on this terminal. A blank shows only its background; without colour a
// cell shows only reverse (the highlight's background), bold (bright) and blink.
Cell look(Cell c, const TermStyle &style);

} // namespace platform
