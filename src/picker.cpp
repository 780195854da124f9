#include "picker.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/preview.h"
#include "platform/terminal.h"
#include "program.h"
#include "screen_kit.h"
#include "status_row.h"

const char *current_dir;

namespace {

// The commands of the list keys, with the values of the system's table.
enum class Command { up = 0, down = 1, next_page = 2, select = 4, play = 5, none = -1 };

// The keys of the lists: a plain key, or an extended key by its scan code.
struct KeyCommand {
    bool extended;
    int code;
    Command command;
};
const KeyCommand list_keys[] = {
    {false, ' ', Command::play},
    {false, key_enter, Command::select},
    {true, scan_up, Command::up},
    {true, scan_down, Command::down},
    {true, scan_f1, Command::next_page},
    {true, scan_pgdn, Command::next_page}, // where the terminal keeps F1 for its own help
};

Command get_direction();
// The last page's number (0 the first) of a list whose last index is num, fpp to a page.
int getnumpages(int num, int fpp);

// The song that plays is watched by the key wait: its output, its end, its next second.
void song_woke() {
    platform::preview_service();
    follow_song();
}

const platform::TermWatch song_watch = {platform::preview_fd, platform::preview_wait_ms, song_woke};

// Space: the song plays, or stops when it is the one playing; another one stops first.
void play_or_stop(const char *song) {
    const char *playing = platform::preview_song();
    bool same = playing && std::strcmp(playing, song) == 0;
    platform::preview_stop();
    uncover_status();
    if (same) return;
    char program[PATH_MAX];
    if (!dos::find_tool("QUAVRIL.EXE", "quavril", program, sizeof program))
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

// What a command does to the highlight on a page: it stays (a beep where it cannot move),
// moves to another entry, or the entry is chosen, or the page turned.
enum class Moved { stay, moved, chosen, turned };

// The highlight's place on the page (index) after the command, for a page whose first entry is
// first in a list whose last index is num.
Moved move_cursor(Command command, int first, int num, int &index) {
    switch (command) {
    case Command::up:
        if (index == 0) return Moved::stay;
        index--;
        return Moved::moved;
    case Command::down:
        if (first + index >= num || index == names_a_page - 1) return Moved::stay;
        index++;
        return Moved::moved;
    case Command::next_page: return Moved::turned;
    case Command::select: return Moved::chosen;
    default: return Moved::moved; // the highlight is drawn again where it is
    }
}

constexpr int page_turned = -2; // what choose_on_page gives when the page was turned

// The highlight moved over a page's entries until one is chosen (its index in the list) or
// the page is turned.
int choose_on_page(int num, dirlist *that, int page, bool songs) {
    int first = page * names_a_page, index = 0;
    for (;;) {
        Place at = entry_place(index);
        const char *entry = that[first + index].entry;
        hilite(at.x, at.y, entry);
        Command command = get_direction();
        if (command == Command::play && songs) play_or_stop(entry);
        int was = index;
        switch (move_cursor(command, first, num, index)) {
        case Moved::stay: beep(); break;
        case Moved::moved:
            if (index != was) lolite(at.x, at.y, entry);
            break;
        case Moved::turned: clearit(); return page_turned;
        case Moved::chosen: return first + index;
        }
    }
}

int pick(int num, dirlist *that, bool songs) {
    int page = 0, numpages = getnumpages(num, names_a_page), chosen;

    if (songs) {
        current_dir = orig_dir;
        platform::term_watch(&song_watch);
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
    if (songs) {
        show_current_dir();
        show_scan_notice();
    } else {
        gotoxy(status_left, status_row);
        cprintf("Missions");
    }

    do {
        textcolor(LIGHTMAGENTA);
        if (songs) show_page(page);
        draw_page(num, that, page);
        chosen = choose_on_page(num, that, page, songs);
        if (chosen == page_turned) page = page == numpages ? 0 : page + 1;
    } while (chosen == page_turned);
    // The song plays on; the status row is the next screen's.
    platform::term_watch(nullptr);
    status_leave();
    return chosen;
}

Command command_of(bool extended, int code) {
    for (const KeyCommand &k : list_keys)
        if (k.extended == extended && k.code == code) return k.command;
    return Command::none;
}

Command get_direction() {
    for (;;) {
        int key = getch();
        status_key_pressed();
        if (key == key_esc) leave();
        bool extended = key == key_prefix;
        Command command = command_of(extended, extended ? getch() : key);
        if (command != Command::none) return command;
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
