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

void add_rgb(int colour, OutBuf &out) {
    out.add(";2;");
    out.add_number(cga_palette[colour][0]);
    out.add(";");
    out.add_number(cga_palette[colour][1]);
    out.add(";");
    out.add_number(cga_palette[colour][2]);
}

} // namespace

void add_attr(int attr, const TermStyle &style, OutBuf &out) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    out.add("\x1b[0;");
    if (style.truecolor) {
        out.add("38");
        add_rgb(fg, out);
        out.add(";48");
        add_rgb(bg, out);
    } else {
        out.add_number((fg & 8 ? 90 : 30) + ansi_index(fg));
        out.add(";");
        out.add_number(40 + ansi_index(bg));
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
