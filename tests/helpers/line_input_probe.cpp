// A small program for the line input tests: asks for words until the input ends, showing each
// word it got on the screen, and ends with status 3 at the end of input.
#include <cstdlib>

#include "platform/conio.h"
#include "platform/dos.h"

int main() {
    textbackground(1);
    clrscr();
    for (int n = 0;; n++) {
        textcolor(15);
        gotoxy(20, 10);
        cprintf("Word: ");
        textcolor(14);
        char word[128];
        if (dos::scanf("%s", word, sizeof word) != 1) {
            gotoxy(1, 23);
            cprintf("end of input");
            std::exit(3);
        }
        textcolor(7);
        gotoxy(1, 14 + n % 10);
        cprintf("got [%s]", word);
    }
}
