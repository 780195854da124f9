// The PC text console: an 80 x 25 colour screen, the keyboard and the speaker.
#pragma once

void gotoxy(int x, int y);
void textcolor(int colour);
void textbackground(int colour);
void clrscr();
int cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int getch();  // next key, no echo; an extended key gives 0 and then its scan code
int getche(); // the same, the key echoed as console output
void sound(int hz);
void delay(int ms);
void nosound();
