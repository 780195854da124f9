// The lists as a terminal shows them: where an entry stands and whether it is highlighted.
#pragma once

#include <string>
#include <vector>

#include "platform/pc.h"
#include "pty_harness.h"

// A highlighted entry as a terminal shows it: the entry's colour on the highlight's background,
// a background of eight colours.
constexpr int lit_colour = entry_colour, lit_background = highlight_background & 7;

// Whether the list entry at (x, y) is highlighted: its background is the highlight's.
inline bool lit(const Pty &pty, int x, int y) {
    return pty.cell(x, y).bg == lit_background;
}

// Whether the entry at index of a page is highlighted.
inline bool lit(const Pty &pty, int index) {
    Place at = entry_place(index);
    return lit(pty, at.x, at.y);
}

// The text at the place of the entry at index of a page: the entry's 12 columns.
inline std::string entry_text(const Pty &pty, int index) {
    Place at = entry_place(index);
    return pty.text(at.x, at.y, 12);
}

// The names of the page shown, in column order, up to its marker.
inline std::vector<std::string> page_names(const Pty &pty) {
    std::vector<std::string> names;
    for (int index = 0; index < names_a_page; index++) {
        std::string name = entry_text(pty, index);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name.empty() || name == "End." || name == "More...") return names;
        names.push_back(name);
    }
    return names;
}
