/*
 * Maps PC-style console calls onto the one screen model that console() returns and onto the
 * terminal's key, tone and flush functions. Text and colour calls change that model, and delay
 * flushes the terminal before it sleeps. Keyboard reads share one pending scan code, so an
 * extended key takes two reads.
 */
#include "platform/conio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/keys.h"
#include "platform/terminal.h"

using platform::console;

namespace {
// -1 means that none is waiting.
int pending_scan = -1; // the second code of an extended key, for the next read
}

void gotoxy(int x, int y) {
    console().gotoxy(x, y);
}
void gettextinfo(text_info *info) {
    info->attribute = console().attr();
    info->curx = console().x();
    info->cury = console().y();
}
// Bits 0-3 and 7 go to the text colour, bits 4-6 to the background: 0x9E gives 0x8E and 1.
void textattr(int attribute) {
    console().textcolor(attribute & 0x8F);
    console().textbackground((attribute >> 4) & 0x07);
}
void textcolor(int colour) {
    console().textcolor(colour);
}
void textbackground(int colour) {
    console().textbackground(colour);
}
void clrscr() {
    console().clrscr();
}

int cprintf(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int len = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0) return len;
    // vsnprintf returns the length it wanted, so a 600-character result is cut to the 511 that
    // text holds.
    if (len >= static_cast<int>(sizeof text)) len = sizeof text - 1;
    console().write(text, static_cast<size_t>(len));
    return len;
}

int getch() {
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    int key = platform::term_read_key();
    if (key < platform::key_extended) return key;
    // For key_extended + 72 this call returns 0 and the next 72, without reading the terminal.
    pending_scan = key - platform::key_extended;
    return 0;
}

int getche() {
    int key = getch();
    console().put(static_cast<unsigned char>(key));
    return key;
}

namespace {
bool on_screen(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= platform::screen_cols &&
           bottom <= platform::screen_rows && left <= right && top <= bottom;
}
} // namespace

// Rows run top to bottom; dest needs width * height * 2 bytes, 4000 for the full screen.
int gettext(int left, int top, int right, int bottom, void *dest) {
    if (!on_screen(left, top, right, bottom)) return 0;
    auto *out = static_cast<unsigned char *>(dest);
    const platform::Screen &screen = console().screen();
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++) {
            *out++ = screen.cells[y - 1][x - 1].ch;
            *out++ = screen.cells[y - 1][x - 1].attr;
        }
    return 1;
}

int puttext(int left, int top, int right, int bottom, const void *source) {
    if (!on_screen(left, top, right, bottom)) return 0;
    const auto *in = static_cast<const unsigned char *>(source);
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++, in += 2)
            console().set_cell(x, y, {in[0], in[1]});
    return 1;
}

void sound(int hz) {
    platform::term_tone(hz);
}
void nosound() {
    platform::term_tone(0);
}

void delay(int ms) {
    platform::term_flush();
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupting signal leaves the unslept time in left, so the loop sleeps only the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
