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

const char *current_dir; // the directory the song picker's status line shows

namespace {

// The commands of the list keys, with the values of the system's table.
enum class Command { up = 0, down = 1, next_page = 2, select = 4, play = 5 };

Command get_direction();
int getnumpages(int num, int fpp);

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

// The entries of a page from its first, then "End." after the list's last entry and "More..."
// in the page's last place (both, one over the other, where the list ends there).
void draw_page(int num, dirlist *that, int page) {
    for (int index = 0;; index++) {
        int n = page * names_a_page + index;
        Place at = entry_place(index), next = entry_place(index + 1);
        gotoxy(at.x, at.y);
        textcolor(entry_colour);
        cprintf("%s", that[n].entry);
        bool end = n + 1 > num, more = index + 1 == names_a_page;
        textcolor(RED);
        if (end) {
            gotoxy(next.x, next.y);
            cprintf("End.");
        }
        if (more) {
            gotoxy(next.x, next.y);
            cprintf("More...");
        }
        if (end || more) return;
    }
}

constexpr int page_turned = -2; // what choose_on_page gives when the page was turned

// The highlight moved over a page's entries until one is chosen (its index in the list) or
// the page is turned.
int choose_on_page(int num, dirlist *that, int page, bool songs) {
    int first = page * names_a_page, index = 0; // the highlight's place on the page
    for (;;) {
        Place at = entry_place(index);
        const char *entry = that[first + index].entry;
        hilite(at.x, at.y, entry);
        switch (get_direction()) {
        case Command::up:
            lolite(at.x, at.y, entry);
            if (index > 0)
                index--;
            else
                beep();
            break;
        case Command::down:
            lolite(at.x, at.y, entry);
            if (first + index < num && index < names_a_page - 1)
                index++;
            else
                beep();
            break;
        case Command::next_page: clearit(); return page_turned;
        case Command::select: return first + index;
        case Command::play:
            if (songs) play_or_stop(entry);
            break;
        }
    }
}

int pick(int num, dirlist *that, bool songs) {
    int page = 0, numpages = getnumpages(num, names_a_page), chosen;

    if (songs) {
        current_dir = orig_dir;
        platform::term_on_idle(follow_song);
    }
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

    do {
        textcolor(LIGHTMAGENTA);
        gotoxy(73, status_row);
        if (songs) cprintf("Page %d", page);
        draw_page(num, that, page);
        chosen = choose_on_page(num, that, page, songs);
        if (chosen == page_turned) page = page == numpages ? 0 : page + 1;
    } while (chosen == page_turned);
    // The song plays on; the status row is the next screen's.
    platform::term_on_idle(nullptr);
    status_covered = message_up = false;
    return chosen;
}

Command get_direction() {
    for (;;) {
        int key = getch();
        if (message_up) uncover_status(); // until the next key
        if (key == ' ') return Command::play;
        if (key == key_enter) return Command::select;
        if (key == key_esc) leave();
        if (key != key_prefix) continue; // only an extended key's scan code can be a command
        switch (getch()) {
        case scan_up: return Command::up;
        case scan_down: return Command::down;
        case scan_f1:
        case scan_pgdn: return Command::next_page; // PgDn too, where F1 is the terminal's help
        default: break;
        }
    }
}

int getnumpages(int num, int fpp) {
    return num < fpp ? 0 : num / fpp;
}

} // namespace

int pickmus(int num, dirlist *that) {
    return pick(num, that, true);
}

int picklevel(int num, dirlist *that) {
    return pick(num, that, false);
}
