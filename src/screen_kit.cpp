/*
 * Draws on the 80-column screen through the conio calls, at fixed positions counted from 1. Each
 * drawing function leaves the cursor and the current colours as its last step set them, so a
 * caller sets its own before it prints on. The list and the status row are blanked cell by cell,
 * which leaves the title frame and the key help standing.
 */
#include "screen_kit.h"

#include "platform/conio.h"
#include "platform/pc.h"

void drawscreen() {
    textbackground(BLUE);
    clrscr();
    draw_container(26, 1, 28, 3);
    textcolor(LIGHTGREEN);
    gotoxy(27, 2);
    cprintf("Quavril User Interface 1.0");
    textcolor(WHITE);
    gotoxy(31, 3);
    cprintf("qvface for POSIX");
    gotoxy(62, 2);
    textcolor(LIGHTGRAY);
    cprintf("%c, %c = Move", 24, 25);
    gotoxy(62, 3);
    cprintf("<CR> = Select");
    gotoxy(62, 4);
    cprintf("F1 - Next page");
    gotoxy(62, 5);
    cprintf("ESC - Exit");
}

// The sides stay open and the background is the caller's. The bottom edge lies height rows below
// the top one, so (24, 9, 30, 4) covers columns 24 to 53 and rows 9 to 13.
void draw_container(int x, int y, int width, int height) {
    textcolor(WHITE);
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
    textbackground(BLUE);
    for (int row = list_top; row <= list_bottom; row++)
        for (int col = list_left; col <= list_right; col++) {
            gotoxy(col, row);
            cprintf(" ");
        }
}

void clearit2() {
    gotoxy(1, status_row);
    // Column 80 is left alone: a character there would scroll the screen.
    for (int col = 1; col <= 79; col++)
        cprintf(" ");
}

void hilite(int x, int y, const char *file) {
    textcolor(entry_colour);
    textbackground(highlight_background);
    gotoxy(x, y);
    cprintf("%s", file);
}

void lolite(int x, int y, const char *file) {
    textcolor(entry_colour);
    textbackground(entry_background);
    gotoxy(x, y);
    cprintf("%s", file);
}

void beep() {
    sound(2600);
    // Keeps the tone sounding; without the wait it would be stopped as soon as it began.
    delay(100);
    nosound();
}
