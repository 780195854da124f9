#include "screen_kit.h"

#include "platform/conio.h"

void drawscreen() {
    textbackground(1);
    clrscr();
    draw_container(26, 1, 28, 3);
    textcolor(10);
    gotoxy(27, 2);
    cprintf("Quavril User Interface 1.0");
    textcolor(15);
    gotoxy(31, 3);
    cprintf("qvface for POSIX");
    gotoxy(62, 2);
    textcolor(7);
    cprintf("%c, %c = Move", 24, 25);
    gotoxy(62, 3);
    cprintf("<CR> = Select");
    gotoxy(62, 4);
    cprintf("F1 - Next page");
    gotoxy(62, 5);
    cprintf("ESC - Exit");
}

void draw_container(int x, int y, int width, int height) {
    textcolor(15);
    for (int k = x; k <= x + width - 1; k++) {
        int top = k == x ? 213 : k == x + width - 1 ? 184 : 205;
        int bottom = k == x ? 212 : k == x + width - 1 ? 190 : 205;
        gotoxy(k, y);
        cprintf("%c", top);
        gotoxy(k, y + height);
        cprintf("%c", bottom);
    }
}

void clearit() {
    textbackground(1);
    for (int row = 7; row <= 23; row++)
        for (int col = 2; col <= 78; col++) {
            gotoxy(col, row);
            cprintf(" ");
        }
}

void clearit2() {
    gotoxy(1, 25);
    // Column 80 is left alone: a character there would scroll the screen.
    for (int col = 1; col <= 79; col++)
        cprintf(" ");
}

void hilite(int x, int y, const char *file) {
    textcolor(10);
    textbackground(15);
    gotoxy(x, y);
    cprintf("%s", file);
}

void lolite(int x, int y, const char *file) {
    textcolor(10);
    textbackground(1);
    gotoxy(x, y);
    cprintf("%s", file);
}
