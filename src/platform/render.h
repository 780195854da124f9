// Turns the screen model into terminal output: only the cells that changed since the last
// frame, an attribute sequence only where the attribute changes, a cursor move only where the
// next changed cell does not follow the last one written.
#pragma once

#include <cstddef>

#include "platform/screen_model.h"
#include "platform/term_kinds.h"

namespace platform {

// Writes v in decimal digits to out (room for 10 needed) and returns how many. It calls
// nothing, so the signal handlers may use it too.
inline int put_decimal(unsigned v, char *out) {
    char digits[10];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    for (int i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

// A fixed output buffer: the console allocates nothing once it runs.
class OutBuf {
  public:
    void add(const char *s, std::size_t n);
    void add(const char *s);
    void add_number(int n);
    void clear() { len_ = 0; }
    void truncate(std::size_t len) { len_ = len < len_ ? len : len_; }
    // Moves the n bytes at from to at, and ends the buffer after them.
    void move_to(std::size_t at, std::size_t from, std::size_t n);
    const char *data() const { return data_; }
    std::size_t size() const { return len_; }
    bool overflowed() const { return overflowed_; }

  private:
    // A full repaint at its worst (24-bit colour on every cell) needs about 100 KiB.
    char data_[160 * 1024];
    std::size_t len_ = 0;
    bool overflowed_ = false;
};

// The terminal's state for the cells it shows: the SGR attributes set ("pen") and the cursor.
struct Pen {
    bool known = false;
    int fg = -1, bg = -1; // PC colours; -1 the terminal's default. Without colour: bold, reverse
    bool blink = false;
};

class Renderer {
  public:
    // The next frame repaints every cell (first frame, resize, after a suspend).
    void invalidate() { valid_ = false; }
    // Appends the bytes that make the terminal show the model, its cursor and its bells: only
    // cells whose look changes (a blank shows only its background), the fewest SGR parameters,
    // the cheapest cursor moves, and erases where they are shorter.
    void frame(const ScreenModel &model, int bells, const TermStyle &style, OutBuf &out);
    // The same for the first rows of want on a terminal of that many rows, the cursor at
    // (cursor_x, cursor_y) of them, 1-based.
    void frame(const Screen &want, int cursor_x, int cursor_y, int rows, int bells,
               const TermStyle &style, OutBuf &out);

  private:
    struct State {
        Screen shown;
        int x = -1, y = -1; // the terminal's cursor, 0-based; -1 where not known
        Pen pen;
        bool unknown = false; // no cell shows what the screen holds: all are to be painted
    };
    void paint_cells(const Screen &want, const TermStyle &style, OutBuf &out);
    void erase_screen(int bg, const Screen &want, const TermStyle &style, OutBuf &out);
    void move(int x, int y, const Screen &want, const TermStyle &style, OutBuf &out);
    void set_pen(const Cell &cell, const TermStyle &style, OutBuf &out);

    State s_;
    bool valid_ = false;
    int rows_ = screen_rows; // the rows the terminal shows
};

} // namespace platform
