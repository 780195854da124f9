// The 80 x 25 text screen as the program sees it: cells of a code page 437 byte and an
// attribute, one cursor and one current attribute. Every console output rule lives here,
// so the rules can be tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

// Attribute byte as on the PC: bits 0-3 foreground, 4-6 background, 7 blink.
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell &o) const { return ch == o.ch && attr == o.attr; }
    bool operator!=(const Cell &o) const { return !(*this == o); }
};

struct Screen {
    Cell cells[screen_rows][screen_cols];
};

class ScreenModel {
  public:
    void gotoxy(int x, int y); // 1-based; a position off the screen is ignored
    void textcolor(int colour);
    void textbackground(int colour);
    void clrscr();
    void put(std::uint8_t byte); // one byte of console output
    void write(const char *text, std::size_t len);
    void set_cell(int x, int y, Cell cell); // 1-based, as text saved from the screen comes back

    const Screen &screen() const { return screen_; }
    int x() const { return x_ + 1; } // 1-based cursor
    int y() const { return y_ + 1; }
    std::uint8_t attr() const { return attr_; }
    int take_bells(); // bells rung since the last call

  private:
    void scroll();

    Screen screen_;
    int x_ = 0, y_ = 0;
    std::uint8_t attr_ = 0x07;
    int bells_ = 0;
};

} // namespace platform
