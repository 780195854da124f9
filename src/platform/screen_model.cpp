/*
 * Turns console output bytes into cells, cursor moves and a bell count, all in memory. Text goes
 * from write to put, which scrolls when the cursor would leave the last row.
 */
#include "platform/screen_model.h"

#include <cstring>

namespace platform {

void ScreenModel::gotoxy(int x, int y) {
    if (x < 1 || x > screen_cols || y < 1 || y > screen_rows) return;
    x_ = x - 1;
    y_ = y - 1;
}

void ScreenModel::textcolor(int colour) {
    // Replaces foreground and blink, keeps the background: 0x8C over 0x17 gives 0x9C.
    attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (colour & 0x0F) | (colour & 0x80));
}

void ScreenModel::textbackground(int colour) {
    attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void ScreenModel::clrscr() {
    for (auto &row : screen_.cells)
        for (auto &cell : row)
            cell = Cell{' ', attr_};
    x_ = y_ = 0;
}

void ScreenModel::scroll() {
    // The rows overlap, so memcpy would not do.
    std::memmove(&screen_.cells[0], &screen_.cells[1],
                 sizeof(screen_.cells[0]) * (screen_rows - 1));
    for (auto &cell : screen_.cells[screen_rows - 1])
        cell = Cell{' ', attr_};
}

void ScreenModel::put(std::uint8_t byte) {
    switch (byte) {
    case 7: bells_++; return;
    case 8:
        if (x_ > 0) x_--;
        return;
    // A line feed keeps the column; only 13 returns to the first.
    case 10:
        if (y_ == screen_rows - 1)
            scroll();
        else
            y_++;
        return;
    case 13: x_ = 0; return;
    default: break;
    }
    screen_.cells[y_][x_] = Cell{byte, attr_};
    // Wraps as soon as column 80 is filled, so writing the bottom right cell scrolls the screen.
    if (++x_ < screen_cols) return;
    x_ = 0;
    if (y_ == screen_rows - 1)
        scroll();
    else
        y_++;
}

void ScreenModel::write(const char *text, std::size_t len) {
    for (std::size_t i = 0; i < len; i++)
        put(static_cast<std::uint8_t>(text[i]));
}

int ScreenModel::take_bells() {
    int n = bells_;
    bells_ = 0;
    return n;
}

// Leaves cursor and current attribute alone, and never scrolls.
void ScreenModel::set_cell(int x, int y, Cell cell) {
    if (x >= 1 && x <= screen_cols && y >= 1 && y <= screen_rows)
        screen_.cells[y - 1][x - 1] = cell;
}

} // namespace platform
