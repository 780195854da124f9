// Turns the screen model into terminal output: only the cells that changed since the last
// frame, an attribute sequence only where the attribute changes, a cursor move only where the
// next changed cell does not follow the last one written.
#pragma once

#include <cstddef>

#include "platform/screen_model.h"

namespace platform {

// A fixed output buffer: the console allocates nothing once it runs.
class OutBuf {
  public:
    void add(const char *s, std::size_t n);
    void add(const char *s);
    void add_number(int n);
    void clear() { len_ = 0; }
    const char *data() const { return data_; }
    std::size_t size() const { return len_; }
    bool overflowed() const { return overflowed_; }

  private:
    // A full repaint at its worst (24-bit colour on every cell) needs about 100 KiB.
    char data_[160 * 1024];
    std::size_t len_ = 0;
    bool overflowed_ = false;
};

// How the terminal shows colour: not at all, its 16 SGR colours (whose look depends on its
// palette), the nearest of its 256 colours to the PC's, or the PC's exact colours.
enum class Colours { none, sixteen, indexed, truecolor };

struct TermStyle {
    bool utf8 = true; // glyphs as UTF-8, else ASCII stand-ins
    Colours colours = Colours::sixteen;
};

// The terminal's colours, from its environment: NO_COLOR, TERM and COLORTERM.
Colours colours_of(const char *term, const char *colorterm, const char *no_color);

class Renderer {
  public:
    // The next frame repaints every cell (first frame, resize, after a suspend).
    void invalidate() { valid_ = false; }
    // Appends the bytes that make the terminal show the model, its cursor and its bells.
    void frame(const ScreenModel &model, int bells, const TermStyle &style, OutBuf &out);

  private:
    void move(int x, int y, OutBuf &out);
    Screen shown_;
    bool valid_ = false;
    int cur_x_ = -1, cur_y_ = -1; // terminal cursor, 0-based; -1 when not known
    int attr_ = -1;               // attribute the terminal has set; -1 when not known
};

// Appends the SGR sequence for a PC attribute.
void add_attr(int attr, const TermStyle &style, OutBuf &out);

} // namespace platform
