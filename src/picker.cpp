#include "picker.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/conio.h"
#include "platform/dos.h"
#include "program.h"
#include "screen_kit.h"

const char *current_dir;

namespace {

// The status line: "Current Dir : " in columns 2 to 15, the directory in 16 to 72, so that it
// never reaches the page label at 73 or column 80, where a character would scroll the screen.
void show_current_dir() {
    const int room = 72 - 16 + 1;
    char shown[PATH_MAX];
    dos::to_codepage(current_dir, shown, sizeof shown);
    int len = static_cast<int>(std::strlen(shown));
    if (len > room)
        cprintf("Current Dir : ...%s", shown + len - (room - 3));
    else
        cprintf("Current Dir : %s", shown);
}

void beep() {
    sound(2600);
    delay(100);
    nosound();
}

int pick(int num, dirlist *that, bool songs) {
    int a = 2, b = 7, now = 0, page = 0, numpages, fpp = 101, done, chosen = -1, d, porf = 0;

    if (songs) current_dir = orig_dir;
    numpages = getnumpages(num, fpp);
    draw_container(1, 6, 80, 18);
    textcolor(13);
    if (songs) {
        gotoxy(31, 5);
        cprintf("Select .MUS File");
    } else {
        gotoxy(30, 5);
        cprintf("    Select Mission");
    }
    if (num < 0) {
        gotoxy(32, 14);
        textcolor(132);
        cprintf(songs ? "No files found!" : "Fatal Error!");
        getche();
        if (!songs) return -1;
        textcolor(15);
        textbackground(0);
        clrscr();
        std::exit(1);
    }
    textcolor(13);
    gotoxy(2, 25);
    if (songs)
        show_current_dir();
    else
        cprintf("Missions");

    while (!porf) {
        a = 2;
        b = 7;
        textcolor(13);
        gotoxy(73, 25);
        if (songs) cprintf("Page %d", page);
        done = 0;
        while (!done) {
            gotoxy(a, b);
            textcolor(10);
            cprintf("%s", that[now].entry);
            b++;
            now++;
            if (b == 24) {
                b = 7;
                a += 13;
            }
            if (now > num) {
                gotoxy(a, b);
                textcolor(4);
                cprintf("End.");
                done = 1;
            }
            if (now == (page + 1) * fpp) {
                gotoxy(a, b);
                textcolor(4);
                cprintf("More...");
                done = 1;
            }
        }
        now = page * fpp;
        a = 2;
        b = 7;
        chosen = -1;
        while (chosen == -1) {
            hilite(a, b, that[now].entry);
            d = get_direction();
            switch (d) {
            case 0:
                lolite(a, b, that[now].entry);
                if (now > page * fpp) {
                    b--;
                    now--;
                } else {
                    beep();
                }
                if (b < 7) {
                    b = 23;
                    a -= 13;
                }
                break;
            case 1:
                lolite(a, b, that[now].entry);
                if (now < num && now < page * fpp + 100) {
                    b++;
                    now++;
                } else {
                    beep();
                }
                if (b > 23) {
                    b = 7;
                    a += 13;
                }
                break;
            case 2:
                page++;
                if (page > numpages) page = 0;
                now = page * fpp;
                clearit();
                chosen = -2;
                break;
            case 4:
                chosen = now;
                porf = 1;
                break;
            default: break;
            }
        }
    }
    return chosen;
}

} // namespace

int pickmus(int num, dirlist *that) {
    return pick(num, that, true);
}

int picklevel(int num, dirlist *that) {
    return pick(num, that, false);
}

int get_direction() {
    for (;;) {
        int key = getch();
        if (key == 13) return 4;
        if (key == 27) leave();
        if (key != 0) continue; // only the second code of an extended key can be a command
        switch (getch()) {
        case 72: return 0;
        case 80: return 1;
        case 59:
        case 81: return 2; // F1, and PgDn where the terminal keeps F1 for its own help
        default: break;
        }
    }
}

int getnumpages(int num, int fpp) {
    return num < fpp ? 0 : num / fpp;
}
