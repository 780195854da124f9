#include "platform/render.h"

#include <cstring>

#include "platform/cp437.h"

namespace platform {

void OutBuf::add(const char *s, std::size_t n) {
    if (n > sizeof data_ - len_) {
        overflowed_ = true;
        n = sizeof data_ - len_;
    }
    std::memcpy(data_ + len_, s, n);
    len_ += n;
}

void OutBuf::add(const char *s) {
    add(s, std::strlen(s));
}

void OutBuf::add_number(int n) {
    char digits[12];
    int i = sizeof digits;
    unsigned v = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do {
        digits[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (n < 0) digits[--i] = '-';
    add(digits + i, sizeof digits - i);
}

namespace {

// The PC's 16 colours as the CGA showed them.
constexpr unsigned char cga_palette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// The PC numbers red and blue the other way round from the terminal's colours.
int ansi_index(int pc) {
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

// The nearest of the 256-colour cube and grey ramp (16 to 255, which no palette changes) to
// each CGA colour.
constexpr int cga_256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                             240, 63, 83, 87, 203, 207, 227, 231};

void add_colour(int colour, bool background, const TermStyle &style, OutBuf &out) {
    switch (style.colours) {
    case Colours::truecolor:
        out.add(background ? "48;2;" : "38;2;");
        out.add_number(cga_palette[colour][0]);
        out.add(";");
        out.add_number(cga_palette[colour][1]);
        out.add(";");
        out.add_number(cga_palette[colour][2]);
        break;
    case Colours::indexed:
        out.add(background ? "48;5;" : "38;5;");
        out.add_number(cga_256[colour]);
        break;
    default:
        out.add_number((background ? 40 : colour & 8 ? 90 : 30) + ansi_index(colour & 7));
        break;
    }
}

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

void add_attr(int attr, const TermStyle &style, OutBuf &out) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    out.add("\x1b[0");
    if (style.colours == Colours::none) {
        // Without colour the highlight (light grey behind) is reverse video, bright is bold.
        if (bg == 7) out.add(";7");
        if (fg & 8) out.add(";1");
    } else {
        out.add(";");
        add_colour(fg, false, style, out);
        out.add(";");
        add_colour(bg, true, style, out);
    }
    if (attr & 0x80) out.add(";5");
    out.add("m");
}

void Renderer::move(int x, int y, OutBuf &out) {
    if (x == cur_x_ && y == cur_y_) return;
    out.add("\x1b[");
    out.add_number(y + 1);
    out.add(";");
    out.add_number(x + 1);
    out.add("H");
    cur_x_ = x;
    cur_y_ = y;
}

void Renderer::frame(const ScreenModel &model, int bells, const TermStyle &style, OutBuf &out) {
    const Screen &want = model.screen();
    if (!valid_) {
        // Blank the whole terminal, so a larger one shows nothing outside the screen.
        out.add("\x1b[0m\x1b[H\x1b[2J");
        cur_x_ = cur_y_ = 0;
        attr_ = -1;
    }
    for (int y = 0; y < screen_rows; y++) {
        for (int x = 0; x < screen_cols; x++) {
            const Cell &cell = want.cells[y][x];
            if (valid_ && cell == shown_.cells[y][x]) continue;
            move(x, y, out);
            if (cell.attr != attr_) {
                add_attr(cell.attr, style, out);
                attr_ = cell.attr;
            }
            char glyph[4];
            int n = 1;
            if (style.utf8)
                n = put_utf8(cp437_to_unicode(cell.ch), glyph);
            else
                glyph[0] = cp437_to_ascii(cell.ch);
            out.add(glyph, n);
            shown_.cells[y][x] = cell;
            // With autowrap off the cursor sticks at the last column: its place is not known.
            if (x + 1 < screen_cols)
                cur_x_ = x + 1;
            else
                cur_x_ = cur_y_ = -1;
        }
    }
    valid_ = true;
    move(model.x() - 1, model.y() - 1, out);
    if (bells > 0) out.add("\a");
}

} // namespace platform
