#include "platform/render.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/pc.h"

namespace platform {

void OutBuf::add(const char *s, std::size_t n) {
    if (n > sizeof data_ - len_) {
        overflowed_ = true;
        n = sizeof data_ - len_;
    }
    std::memcpy(data_ + len_, s, n);
    len_ += n;
}

void OutBuf::move_to(std::size_t at, std::size_t from, std::size_t n) {
    std::memmove(data_ + at, data_ + from, n);
    len_ = at + n;
}

void OutBuf::add(const char *s) {
    add(s, std::strlen(s));
}

void OutBuf::add_number(int n) {
    char digits[11];
    int len = 0;
    if (n < 0) digits[len++] = '-';
    len +=
        put_decimal(n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n), digits + len);
    add(digits, static_cast<std::size_t>(len));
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

// SGR parameters, joined by ";".
struct Params {
    char text[64];
    int len = 0;
    void add(const char *s) {
        while (*s && len < static_cast<int>(sizeof text) - 1)
            text[len++] = *s++;
    }
    void add(int v) {
        char digits[11];
        digits[put_decimal(static_cast<unsigned>(v), digits)] = '\0';
        add(digits);
    }
    template <typename T> void param(T v) {
        if (len > 0) add(";");
        add(v);
    }
};

void colour_param(int colour, bool background, const TermStyle &style, Params &p) {
    if (background && colour == 0 && style.black_as_default) return p.param(49);
    switch (style.colours) {
    case Colours::truecolor:
        p.param(background ? "48;2" : "38;2");
        for (int i = 0; i < 3; i++)
            p.param(cga_palette[colour][i]);
        break;
    case Colours::indexed:
        p.param(background ? "48;5" : "38;5");
        p.param(cga_256[colour]);
        break;
    default: p.param((background ? 40 : colour & 8 ? 90 : 30) + ansi_index(colour & 7)); break;
    }
}

} // namespace

namespace {

int digits(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        d++;
    }
    return d;
}

// A control sequence ESC [ n c, with n left out where it is 1.
int csi_cost(int n) {
    return 3 + (n == 1 ? 0 : digits(n));
}

void add_csi(int n, char final, OutBuf &out) {
    out.add("\x1b[");
    if (n != 1) out.add_number(n);
    out.add(&final, 1);
}

int glyph_bytes(std::uint8_t ch, const TermStyle &style, char *glyph) {
    if (is_blank(ch)) {
        glyph[0] = ' ';
        return 1;
    }
    if (!style.utf8) {
        glyph[0] = cp437_to_ascii(ch);
        return 1;
    }
    return put_utf8(cp437_to_unicode(ch), glyph);
}

// The parameters that take the pen from one state to another. need_fg and need_blink are false
// for a blank, whose foreground shows nowhere.
void pen_params(const Pen &from, const Pen &to, bool need_fg, bool need_blink,
                const TermStyle &style, Params &p) {
    bool mono = style.colours == Colours::none;
    if (need_fg && from.fg != to.fg) {
        if (mono)
            p.param(to.fg ? "1" : "22");
        else if (to.fg < 0)
            p.param(39);
        else
            colour_param(to.fg, false, style, p);
    }
    if (from.bg != to.bg) {
        if (mono)
            p.param(to.bg ? "7" : "27");
        else
            colour_param(to.bg, true, style, p);
    }
    if (need_blink && from.blink != to.blink) p.param(to.blink ? "5" : "25");
}

} // namespace

// The pen a cell needs, set with the fewest bytes: the parameters that change, or a reset
// and what then differs from the terminal's defaults, whichever is shorter.
void Renderer::set_pen(const Cell &cell, const TermStyle &style, OutBuf &out) {
    Cell l = look(cell, style);
    bool blank = is_blank(l.ch);
    Pen want = s_.pen;
    want.known = true;
    want.bg = (l.attr >> 4) & 7;
    if (!blank) {
        want.fg = l.attr & 0x0F;
        want.blink = (l.attr & 0x80) != 0;
        // Where black is the terminal's own background, light grey and white are its own
        // foreground too: the contrast the user's theme gives, dark or light.
        bool light = want.fg == LIGHTGRAY || want.fg == WHITE;
        if (style.black_as_default && want.bg == BLACK && light && style.colours != Colours::none)
            want.fg = -1;
    }
    Params change, reset;
    bool can_change = s_.pen.known;
    if (can_change) pen_params(s_.pen, want, !blank, !blank, style, change);
    if (can_change && change.len == 0) return;
    Pen cleared;
    cleared.known = true;
    bool mono = style.colours == Colours::none;
    cleared.fg = mono ? 0 : -1;
    cleared.bg = mono || style.black_as_default ? 0 : -1;
    Pen after_reset = want;
    if (blank) { // the foreground and blink stay as the reset leaves them
        after_reset.fg = cleared.fg;
        after_reset.blink = false;
    }
    reset.param("0");
    pen_params(cleared, after_reset, !blank || mono, !blank, style, reset);
    if (!can_change || reset.len < change.len) {
        out.add("\x1b[");
        out.add(reset.text, static_cast<std::size_t>(reset.len));
        out.add("m");
        s_.pen = after_reset;
    } else {
        out.add("\x1b[");
        out.add(change.text, static_cast<std::size_t>(change.len));
        out.add("m");
        s_.pen = want;
    }
    s_.pen.known = true;
}

// The cheapest way from the terminal's cursor to (x, y): an absolute move, a move of the row
// (LF, CUD, CUU, VPA) and then of the column (CR, CUF, CUB, BS, CHA), or on the same row the
// unchanged cells between written again where the pen draws them as they are.
void Renderer::move(int x, int y, const Screen &want, const TermStyle &style, OutBuf &out) {
    if (s_.y == y && s_.x == x) return;
    enum Vert { v_none, v_lf, v_down, v_up, v_vpa };
    enum Horiz { h_none, h_cr, h_cr_cuf, h_cuf, h_cub, h_bs, h_cha, h_rewrite };
    int best = 3 + (x > 0 || y > 0 ? digits(y + 1) : 0) + (x > 0 ? 1 + digits(x + 1) : 0); // CUP
    Vert best_v = v_none;
    Horiz best_h = h_none;
    bool cup = true;
    if (s_.y >= 0) {
        int dy = y - s_.y;
        struct V {
            Vert v;
            int cost;
        } verts[4];
        int nv = 0;
        if (dy == 0) {
            verts[nv++] = {v_none, 0};
        } else {
            if (dy > 0 && dy <= 4) verts[nv++] = {v_lf, dy};
            if (dy > 0) verts[nv++] = {v_down, csi_cost(dy)};
            if (dy < 0) verts[nv++] = {v_up, csi_cost(-dy)};
            verts[nv++] = {v_vpa, csi_cost(y + 1)};
        }
        // The unchanged cells between, written again: only where the pen shows them as they are.
        int rewrite = -1;
        if (dy == 0 && s_.x >= 0 && x > s_.x && x - s_.x <= 16) {
            rewrite = 0;
            for (int i = s_.x; i < x && rewrite >= 0; i++) {
                Cell l = look(want.cells[y][i], style);
                int bg = (l.attr >> 4) & 7, fg = l.attr & 0x0F;
                bool blink = (l.attr & 0x80) != 0;
                bool fits = s_.pen.known && s_.pen.bg == bg &&
                            (is_blank(l.ch) || (s_.pen.fg == fg && s_.pen.blink == blink));
                char glyph[4];
                rewrite = fits ? rewrite + glyph_bytes(want.cells[y][i].ch, style, glyph) : -1;
            }
        }
        for (int i = 0; i < nv; i++) {
            struct H {
                Horiz h;
                int cost;
            } horiz[7];
            int nh = 0;
            if (s_.x == x) horiz[nh++] = {h_none, 0};
            if (x == 0) horiz[nh++] = {h_cr, 1};
            if (x > 0) horiz[nh++] = {h_cr_cuf, 1 + csi_cost(x)};
            horiz[nh++] = {h_cha, csi_cost(x + 1)};
            if (s_.x >= 0 && x > s_.x) horiz[nh++] = {h_cuf, csi_cost(x - s_.x)};
            if (s_.x >= 0 && x < s_.x) {
                horiz[nh++] = {h_cub, csi_cost(s_.x - x)};
                if (s_.x - x <= 4) horiz[nh++] = {h_bs, s_.x - x};
            }
            if (verts[i].v == v_none && rewrite >= 0) horiz[nh++] = {h_rewrite, rewrite};
            for (int j = 0; j < nh; j++)
                if (verts[i].cost + horiz[j].cost < best) {
                    best = verts[i].cost + horiz[j].cost;
                    best_v = verts[i].v;
                    best_h = horiz[j].h;
                    cup = false;
                }
        }
    }
    if (cup) {
        out.add("\x1b[");
        if (y > 0 || x > 0) out.add_number(y + 1);
        if (x > 0) {
            out.add(";");
            out.add_number(x + 1);
        }
        out.add("H");
    } else {
        int dy = y - s_.y;
        switch (best_v) {
        case v_lf:
            for (int i = 0; i < dy; i++)
                out.add("\n");
            break;
        case v_down: add_csi(dy, 'B', out); break;
        case v_up: add_csi(-dy, 'A', out); break;
        case v_vpa: add_csi(y + 1, 'd', out); break;
        default: break;
        }
        switch (best_h) {
        case h_cr: out.add("\r"); break;
        case h_cr_cuf:
            out.add("\r");
            add_csi(x, 'C', out);
            break;
        case h_cuf: add_csi(x - s_.x, 'C', out); break;
        case h_cub: add_csi(s_.x - x, 'D', out); break;
        case h_bs:
            for (int i = 0; i < s_.x - x; i++)
                out.add("\b");
            break;
        case h_cha: add_csi(x + 1, 'G', out); break;
        case h_rewrite:
            for (int i = s_.x; i < x; i++) {
                char glyph[4];
                out.add(glyph,
                        static_cast<std::size_t>(glyph_bytes(want.cells[y][i].ch, style, glyph)));
            }
            break;
        default: break;
        }
    }
    s_.x = x;
    s_.y = y;
}

// The whole screen erased to one background, where the terminal fills it so.
void Renderer::erase_screen(int bg, const Screen &want, const TermStyle &style, OutBuf &out) {
    // The pen of the first text in that background, so that it needs no pen of its own.
    Cell pen{' ', static_cast<std::uint8_t>(bg << 4)};
    for (const auto &row : want.cells)
        for (const Cell &c : row)
            if (!is_blank(c.ch) && ((look(c, style).attr >> 4) & 7) == bg && pen.ch == ' ') pen = c;
    set_pen(pen, style, out);
    out.add("\x1b[2J");
    s_.unknown = false;
    Cell blank{' ', static_cast<std::uint8_t>(s_.pen.bg << 4)};
    if (style.colours == Colours::none)
        blank.attr = static_cast<std::uint8_t>(s_.pen.bg ? 0x70 : 0);
    for (auto &row : s_.shown.cells)
        for (Cell &c : row)
            c = blank;
}

void Renderer::paint_cells(const Screen &want, const TermStyle &style, OutBuf &out) {
    bool mono = style.colours == Colours::none;
    // An erase fills with the pen's background, and without colour with no reverse video.
    bool erase_ok = style.bce;
    for (int y = 0; y < rows_; y++) {
        for (int x = 0; x < screen_cols; x++) {
            const Cell &cell = want.cells[y][x];
            Cell l = look(cell, style);
            if (!s_.unknown && look(s_.shown.cells[y][x], style) == l) continue;
            if (erase_ok && is_blank(l.ch) && !(mono && l.attr)) {
                // A run of cells that are to be blank in this background: erased at once where
                // that is shorter than spaces, to the end of the line or for a count.
                int end = x, changed = 0, last = x;
                while (end < screen_cols && look(want.cells[y][end], style) == l) {
                    if (s_.unknown || look(s_.shown.cells[y][end], style) != l) {
                        changed++;
                        last = end;
                    }
                    end++;
                }
                int span = last - x + 1;
                bool to_line_end = end == screen_cols && style.exact_size;
                int ech = csi_cost(span) + 3; // and a move past the run afterwards
                if (changed > 3 && (to_line_end || span > ech)) {
                    move(x, y, want, style, out);
                    set_pen(cell, style, out);
                    if (to_line_end)
                        out.add("\x1b[K");
                    else
                        add_csi(span, 'X', out);
                    int stop = to_line_end ? screen_cols : x + span;
                    for (int i = x; i < stop; i++)
                        s_.shown.cells[y][i] = cell;
                    x = stop - 1;
                    continue;
                }
            }
            move(x, y, want, style, out);
            set_pen(cell, style, out);
            char glyph[4];
            out.add(glyph, static_cast<std::size_t>(glyph_bytes(cell.ch, style, glyph)));
            s_.shown.cells[y][x] = cell;
            // With autowrap off the cursor sticks at the last column: its column is not known.
            s_.x = x + 1 < screen_cols ? x + 1 : -1;
        }
    }
    s_.unknown = false; // every cell has been painted
}

void Renderer::frame(const ScreenModel &model, int bells, const TermStyle &style, OutBuf &out) {
    frame(model.screen(), model.x(), model.y(), screen_rows, bells, style, out);
}

void Renderer::frame(const Screen &want, int cursor_x, int cursor_y, int rows, int bells,
                     const TermStyle &style, OutBuf &out) {
    rows_ = rows;
    if (!valid_) {
        // What the terminal shows is not known. On a larger terminal all of it is blanked
        // first, so it shows nothing outside the screen; one of 80 x 25 has every cell painted.
        s_.x = s_.y = 0;
        s_.pen = Pen{};
        if (style.exact_size) {
            out.add("\x1b[H");
        } else {
            out.add("\x1b[0m\x1b[H\x1b[2J");
            s_.pen.known = true;
            if (style.colours == Colours::none) s_.pen.fg = s_.pen.bg = 0;
        }
        // The cleared terminal shows blanks in its default colours, which no cell of ours has;
        // without colour, blanks without reverse video.
        for (auto &row : s_.shown.cells)
            for (Cell &c : row)
                c = Cell{' ', 0};
        s_.unknown = style.exact_size || style.colours != Colours::none;
    }
    std::size_t start = out.size();
    valid_ = true;

    // Plan one: the cells that change. Plan two, where most of the screen is to be one
    // background: the screen erased to it, then the cells that differ from it.
    State before = s_;
    paint_cells(want, style, out);
    move(cursor_x - 1, cursor_y - 1, want, style, out);
    if (style.bce && style.exact_size) {
        int count[8] = {};
        for (int y = 0; y < rows_; y++)
            for (const Cell &c : want.cells[y])
                if (is_blank(c.ch)) count[(look(c, style).attr >> 4) & 7]++;
        int bg = 0;
        for (int i = 1; i < 8; i++)
            if (count[i] > count[bg]) bg = i;
        bool mono_ok = style.colours != Colours::none || bg == 0;
        if (count[bg] > rows_ * screen_cols / 2 && mono_ok) {
            State first = s_;
            std::size_t first_end = out.size();
            s_ = before;
            erase_screen(style.colours == Colours::none ? 0 : bg, want, style, out);
            paint_cells(want, style, out);
            move(cursor_x - 1, cursor_y - 1, want, style, out);
            std::size_t second = out.size() - first_end, first_len = first_end - start;
            if (second < first_len) {
                out.move_to(start, first_end, second);
            } else {
                out.truncate(first_end);
                s_ = first;
            }
        }
    }
    if (bells > 0) out.add("\a");
}

} // namespace platform
