#include "picker.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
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
    int a = list_left, b = list_top, now = 0, page = 0, numpages, fpp = names_a_page, done,
        chosen = -1, d, porf = 0;

    if (songs) current_dir = orig_dir;
    numpages = getnumpages(num, fpp);
    draw_container(1, 6, 80, 18);
    textcolor(LIGHTMAGENTA);
    if (songs) {
        gotoxy(31, 5);
        cprintf("Select .MUS File");
    } else {
        gotoxy(30, 5);
        cprintf("    Select Mission");
    }
    if (num < 0) {
        gotoxy(32, 14);
        textcolor(RED + BLINK);
        cprintf(songs ? "No files found!" : "Fatal Error!");
        getche();
        if (!songs) return -1;
        give_up(nullptr); // the message was on the screen until the key
    }
    textcolor(LIGHTMAGENTA);
    gotoxy(2, status_row);
    if (songs)
        show_current_dir();
    else
        cprintf("Missions");

    while (!porf) {
        a = list_left;
        b = list_top;
        textcolor(LIGHTMAGENTA);
        gotoxy(73, status_row);
        if (songs) cprintf("Page %d", page);
        done = 0;
        while (!done) {
            gotoxy(a, b);
            textcolor(LIGHTGREEN);
            cprintf("%s", that[now].entry);
            b++;
            now++;
            if (b == list_bottom + 1) {
                b = list_top;
                a += column_width;
            }
            if (now > num) {
                gotoxy(a, b);
                textcolor(RED);
                cprintf("End.");
                done = 1;
            }
            if (now == (page + 1) * fpp) {
                gotoxy(a, b);
                textcolor(RED);
                cprintf("More...");
                done = 1;
            }
        }
        now = page * fpp;
        a = list_left;
        b = list_top;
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
                if (b < list_top) {
                    b = list_bottom;
                    a -= column_width;
                }
                break;
            case 1:
                lolite(a, b, that[now].entry);
                if (now < num && now < page * fpp + fpp - 1) {
                    b++;
                    now++;
                } else {
                    beep();
                }
                if (b > list_bottom) {
                    b = list_top;
                    a += column_width;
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
        if (key == key_enter) return 4;
        if (key == key_esc) leave();
        if (key != key_prefix) continue; // only an extended key's scan code can be a command
        switch (getch()) {
        case scan_up: return 0;
        case scan_down: return 1;
        case scan_f1:
        case scan_pgdn: return 2; // PgDn too, where the terminal keeps F1 for its own help
        default: break;
        }
    }
}

int getnumpages(int num, int fpp) {
    return num < fpp ? 0 : num / fpp;
}
