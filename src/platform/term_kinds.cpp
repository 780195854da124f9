#include "platform/term_kinds.h"

#include <cstring>

#include "platform/pc.h"

namespace platform {

namespace {

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool ends_with(const char *s, const char *suffix) {
    std::size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

} // namespace

Colours colours_of(const char *term, const char *colorterm, const char *no_color) {
    if (!term) term = "";
    if (!colorterm) colorterm = "";
    // The NO_COLOR convention: set and not empty.
    if (no_color && *no_color) return Colours::none;
    // The DEC terminals and their kin (vt52, vt100, vt102, vt220, ...) show no colour.
    if (starts_with(term, "vt") && term[2] >= '0' && term[2] <= '9') return Colours::none;
    if (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)
        return Colours::truecolor;
    if (ends_with(term, "256color") || std::strstr(colorterm, "256color")) return Colours::indexed;
    return Colours::sixteen;
}

bool erases_fill(const char *term, const char *sty) {
    // Inside GNU screen the erases are screen's, whatever TERM says (users often set it to
    // their outer terminal's): it fills with the default background unless told "defbce on".
    if (sty && *sty) return false;
    // Terminal families by their names' beginnings, as their terminfo entries say bce; the
    // first that matches counts. GNU screen, tmux and kitty erase to the default
    // background, and an unknown terminal may too: they get spaces.
    struct Family {
        const char *prefix;
        bool bce;
    };
    static const Family families[] = {
        {"xterm-kitty", false}, {"xterm", true},   {"rxvt", true},      {"linux", true},
        {"putty", true},        {"st", true},      {"alacritty", true}, {"vte", true},
        {"gnome", true},        {"konsole", true}, {"mlterm", true},
    };
    if (!term) return false;
    for (const Family &f : families)
        if (starts_with(term, f.prefix)) return f.bce;
    return false;
}

Cell look(Cell c, const TermStyle &style) {
    int fg = c.attr & 0x0F, bg = (c.attr >> 4) & 0x07, blink = c.attr & 0x80;
    if (style.colours == Colours::none) {
        fg = fg & 8 ? 1 : 0;
        bg = bg == (highlight_background & 7) ? 1 : 0;
    }
    if (is_blank(c.ch)) return Cell{' ', static_cast<std::uint8_t>(bg << 4)};
    return Cell{c.ch, static_cast<std::uint8_t>(fg | bg << 4 | blink)};
}

} // namespace platform
