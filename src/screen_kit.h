// The program's drawing kit: the title screen, open frames, clearing, highlighting, the beep.
#pragma once

void drawscreen();
void draw_container(int x, int y, int width, int height);
void clearit();  // the list area, rows 7 to 23, columns 2 to 78, in blue
void clearit2(); // the status row 25, columns 1 to 79, in the current colours
void hilite(int x, int y, const char *file);
void lolite(int x, int y, const char *file);
void beep(); // a short tone, where a key can do nothing
