// The PC as the program knows it: the colours and blink of its text console, the codes of the
// keys the program reads, and where the lists lie on its 80 x 25 screen.
#pragma once

// Colours as textcolor() and textbackground() take them; BLINK added to a text colour.
enum PcColour {
    BLACK = 0,
    BLUE = 1,
    GREEN = 2,
    CYAN = 3,
    RED = 4,
    MAGENTA = 5,
    BROWN = 6,
    LIGHTGRAY = 7,
    DARKGRAY = 8,
    LIGHTBLUE = 9,
    LIGHTGREEN = 10,
    LIGHTCYAN = 11,
    LIGHTRED = 12,
    LIGHTMAGENTA = 13,
    YELLOW = 14,
    WHITE = 15,
    BLINK = 128,
};

// Key codes as getch() gives them: a plain key, or key_prefix and then a scan code.
enum PcKey {
    key_prefix = 0, // an extended key follows as its scan code
    key_backspace = 8,
    key_enter = 13,
    key_esc = 27,
};

// Scan codes of the extended keys.
enum PcScan {
    scan_f1 = 59,
    scan_f2 = 60,
    scan_f3 = 61,
    scan_f4 = 62,
    scan_f5 = 63,
    scan_f6 = 64,
    scan_f7 = 65,
    scan_f8 = 66,
    scan_f9 = 67,
    scan_f10 = 68,
    scan_home = 71,
    scan_up = 72,
    scan_pgup = 73,
    scan_left = 75,
    scan_right = 77,
    scan_end = 79,
    scan_down = 80,
    scan_pgdn = 81,
    scan_ins = 82,
    scan_del = 83,
    scan_f11 = 133,
    scan_f12 = 134,
    scan_shift_tab = 15,
};

// The lists: names in columns of 17 rows, 13 characters apart, from column 2 and row 7; the
// list area, cleared between pages, is rows 7 to 23, columns 2 to 78. A page's last place
// holds "More...", so a page of six columns holds 101 names.
constexpr int list_left = 2, list_top = 7, list_bottom = 23, list_right = 78;
constexpr int column_width = 13;
constexpr int list_rows = list_bottom - list_top + 1;
constexpr int list_columns = 6;
constexpr int names_a_page = list_rows * list_columns - 1;
constexpr int status_row = 25; // the status line; column 80 is never written
// The status line's text (the directory, or the song that plays) and its page label.
constexpr int status_left = 2, status_right = 72, page_label_column = 73;

struct Place {
    int x, y;
};

// Where the entry at index of a page (0 the first) stands.
constexpr Place entry_place(int index) {
    return {list_left + column_width * (index / list_rows), list_top + index % list_rows};
}

// An entry's colours: light green on blue, and highlighted, on white (grey, as a background).
constexpr int entry_colour = LIGHTGREEN;
constexpr int entry_background = BLUE;
constexpr int highlight_background = WHITE;
