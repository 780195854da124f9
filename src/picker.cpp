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

const dirlist *mission_lumps = nullptr, *mission_music = nullptr;

} // namespace

void set_mission_music(const dirlist *lumps, const dirlist *music) {
    mission_lumps = lumps;
    mission_music = music;
}

namespace {

// The commands of the list keys, with the values of the system's table, and those added since:
// a column either way, the page's ends, and a letter or digit typed.
enum class Command {
    up = 0,
    down = 1,
    next_page = 2,
    select = 4,
    play = 5,
    left = 6,
    right = 7,
    home = 8,
    end = 9,
    letter = 10,
    none = -1
};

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
    {true, scan_left, Command::left},
    {true, scan_right, Command::right},
    {true, scan_home, Command::home},
    {true, scan_end, Command::end},
};

Command get_direction(int &letter);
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

// The mission list's status row: "Missions", and where the tool's level list gave it, what the
// highlighted level plays now ("Missions   e1m3: D_E1M3, MUS, 1:40").
void show_mission_music(const dirlist *that, int n) {
    if (!mission_music || !mission_music[n].entry[0]) return; // the built-in table's row stands
    char lump[sizeof mission_lumps[n].entry];
    std::snprintf(lump, sizeof lump, "%s", mission_lumps[n].entry);
    for (char &c : lump)
        c = static_cast<char>(dos::toupper(static_cast<unsigned char>(c)));
    char text[64];
    if (std::strcmp(mission_music[n].entry, "-") == 0)
        std::snprintf(text, sizeof text, "Missions   %s: %s", that[n].entry, lump);
    else
        std::snprintf(text, sizeof text, "Missions   %s: %s, %s", that[n].entry, lump,
                      mission_music[n].entry);
    set_status_text(text);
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
// moves to another entry, or the entry is chosen, or the page turned, or another page shown.
enum class Moved { stay, moved, chosen, turned, jumped };

// The entry after at, round the list whose last index is num, whose name begins with letter
// (case aside); at itself where no other does, -1 where none does.
int next_with_letter(int num, const dirlist *that, int at, int letter) {
    for (int step = 1; step <= num + 1; step++) {
        int n = (at + step) % (num + 1);
        if (dos::toupper(static_cast<unsigned char>(that[n].entry[0])) == dos::toupper(letter))
            return n;
    }
    return -1;
}

// The highlight's place on the page (index) after the command, for a page whose first entry is
// first in a list whose last index is num; for a letter on another page, the entry to show
// there in target.
Moved move_cursor(Command command, int letter, int first, int num, const dirlist *that, int &index,
                  int &target) {
    int last = (num - first < names_a_page - 1 ? num - first : names_a_page - 1);
    int column = index / list_rows, last_column = last / list_rows;
    switch (command) {
    case Command::up:
        if (index == 0) return Moved::stay;
        index--;
        return Moved::moved;
    case Command::down:
        if (index >= last) return Moved::stay;
        index++;
        return Moved::moved;
    case Command::left:
        if (column == 0) return Moved::stay;
        index -= list_rows;
        return Moved::moved;
    case Command::right:
        if (column == last_column) return Moved::stay;
        index = index + list_rows < last ? index + list_rows : last;
        return Moved::moved;
    case Command::home: index = 0; return Moved::moved;
    case Command::end: index = last; return Moved::moved;
    case Command::letter:
        target = next_with_letter(num, that, first + index, letter);
        if (target < 0) return Moved::stay;
        if (target >= first && target <= first + last) {
            index = target - first;
            return Moved::moved;
        }
        return Moved::jumped;
    case Command::next_page: return Moved::turned;
    case Command::select: return Moved::chosen;
    default: return Moved::moved; // the highlight is drawn again where it is
    }
}

constexpr int page_turned = -2; // what choose_on_page gives when another page is to be shown

// The highlight moved over a page's entries from index until one is chosen (its index in the
// list) or another page is to be shown: page_turned, with the entry to show in target (-1: the
// next page's first).
int choose_on_page(int num, dirlist *that, int page, int index, bool songs, int &target) {
    int first = page * names_a_page;
    for (;;) {
        Place at = entry_place(index);
        const char *entry = that[first + index].entry;
        hilite(at.x, at.y, entry);
        if (!songs) show_mission_music(that, first + index);
        int letter = 0;
        Command command = get_direction(letter);
        if (command == Command::play)
            play_or_stop(songs ? entry : mission_lumps[first + index].entry);
        int was = index;
        target = -1;
        switch (move_cursor(command, letter, first, num, that, index, target)) {
        case Moved::stay: beep(); break;
        case Moved::moved:
            if (index != was) lolite(at.x, at.y, entry);
            break;
        case Moved::turned:
        case Moved::jumped: clearit(); return page_turned;
        case Moved::chosen: return first + index;
        }
    }
}

int pick(int num, dirlist *that, bool songs) {
    int page = 0, numpages = getnumpages(num, names_a_page), chosen;

    if (songs) current_dir = orig_dir;
    // The song that plays is followed in both lists: it plays on into the mission list.
    platform::term_watch(&song_watch);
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
    } else {
        gotoxy(status_left, status_row);
        cprintf("Missions");
    }

    int index = 0;
    do {
        textcolor(LIGHTMAGENTA);
        if (songs) {
            show_page(page);
            show_scan_notice(); // once after the scan: it covers the page label too
        }
        draw_page(num, that, page);
        int target;
        chosen = choose_on_page(num, that, page, index, songs, target);
        if (chosen == page_turned && target < 0) {
            page = page == numpages ? 0 : page + 1;
            index = 0;
        } else if (chosen == page_turned) {
            page = target / names_a_page;
            index = target % names_a_page;
        }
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

bool letter_or_digit(int key) {
    return (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
}

Command get_direction(int &letter) {
    for (;;) {
        int key = getch();
        status_key_pressed();
        if (key == key_esc) leave();
        bool extended = key == key_prefix;
        int code = extended ? getch() : key;
        if (!extended && letter_or_digit(code)) {
            letter = code;
            return Command::letter;
        }
        Command command = command_of(extended, code);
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
