#include "picker.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/preview.h"
#include "platform/terminal.h"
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

// The song preview's place: the status text's columns, before the page label at 73.
constexpr int status_left = 2, status_right = 72;
constexpr int play_command = 5; // Space, in the song picker
unsigned char saved_status[2 * (status_right - status_left + 1)];
bool status_covered = false; // the status text is saved, and another stands in its place
bool message_up = false;     // a message of the tool's stands until the next key

// A text in place of the status text, which comes back as it was when the text goes.
void cover_status(const char *text) {
    text_info before;
    gettextinfo(&before);
    if (!status_covered) gettext(status_left, status_row, status_right, status_row, saved_status);
    status_covered = true;
    textcolor(LIGHTMAGENTA);
    textbackground(BLUE);
    gotoxy(status_left, status_row);
    cprintf("%-*.*s", status_right - status_left + 1, status_right - status_left + 1, text);
    textattr(before.attribute);
    gotoxy(before.curx, before.cury);
}

void uncover_status() {
    if (status_covered) puttext(status_left, status_row, status_right, status_row, saved_status);
    status_covered = message_up = false;
}

int seconds_of(const char *m_ss) {
    int m = 0, s = 0;
    return std::sscanf(m_ss, "%d:%d", &m, &s) == 2 ? m * 60 + s : INT_MAX;
}

// Called while a key is awaited in the song picker: the time of the song that plays, or the
// message of a tool that could not play it, with a beep.
void follow_song() {
    if (const char *why = platform::preview_failure()) {
        char shown[160];
        dos::to_codepage(why, shown, sizeof shown);
        cover_status(shown);
        message_up = true;
        beep();
        return;
    }
    int seconds;
    char length[16];
    if (platform::preview_time(seconds, length, sizeof length)) {
        if (seconds > seconds_of(length)) seconds = seconds_of(length);
        char line[96];
        std::snprintf(line, sizeof line, "Playing %s %d:%02d of %s", platform::preview_song(),
                      seconds / 60, seconds % 60, length);
        cover_status(line);
    } else if (!message_up) {
        uncover_status();
    }
}

// Space: the song plays, or stops when it is the one playing; another one stops first.
void play_or_stop(const char *song) {
    const char *playing = platform::preview_song();
    bool same = playing && std::strcmp(playing, song) == 0;
    platform::preview_stop();
    uncover_status();
    if (same) return;
    char program[280];
    if (!dos::find_program("QUAVRIL.EXE", program, sizeof program))
        std::snprintf(program, sizeof program, "./QUAVRIL.EXE"); // the child says it is missing
    platform::preview_start(program, song);
    follow_song();
}

int pick(int num, dirlist *that, bool songs) {
    int a = list_left, b = list_top, now = 0, page = 0, numpages, fpp = names_a_page, done,
        chosen = -1, d, porf = 0;

    if (songs) {
        current_dir = orig_dir;
        platform::term_on_idle(follow_song);
    }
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
            case play_command:
                if (songs) play_or_stop(that[now].entry);
                break;
            default: break;
            }
        }
    }
    // The song plays on; the status row is the next screen's.
    platform::term_on_idle(nullptr);
    status_covered = message_up = false;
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
        if (message_up) uncover_status(); // until the next key
        if (key == ' ') return play_command;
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
