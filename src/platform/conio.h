// The PC text console: an 80 x 25 colour screen, the keyboard and the speaker.
#pragma once

// What textinfo gives of the console's state: the current attribute and the cursor.
struct text_info {
    unsigned char attribute;
    int curx, cury;
};

void gotoxy(int x, int y);
void gettextinfo(text_info *info);
void textattr(int attribute);
void textcolor(int colour);
void textbackground(int colour);
void clrscr();
int cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int getch();  // next key, no echo; an extended key gives 0 and then its scan code
int getche(); // the same, the key echoed as console output
// A rectangle of the screen (1-based, inclusive) copied out or back, two bytes a cell: the
// character, then its attribute. 1, or 0 when it is not on the screen.
int gettext(int left, int top, int right, int bottom, void *dest);
int puttext(int left, int top, int right, int bottom, const void *source);
void sound(int hz);
void delay(int ms);
void nosound();
