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

struct TermStyle {
    bool utf8 = true;       // glyphs as UTF-8, else ASCII stand-ins
    bool truecolor = false; // the exact palette as 24-bit colour
};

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
