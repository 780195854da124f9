#include "status_row.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "picker.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/preview.h"
#include "program.h"
#include "screen_kit.h"

namespace {

// The status text stands in columns 2 to 72, the page label from 73; column 80 is never written.
// A notice of the scan may take the page label's columns too, up to column 79.
constexpr int row_right = 79;
unsigned char saved_status[2 * (row_right - status_left + 1)];
int covered_right = status_right; // the last column that the saved text covers
bool status_covered = false;      // the status text is saved, and another stands in its place
bool message_up = false;          // a message of the tool's stands until the next key
char scan_notice[160];            // what the last scan could not list, until it is shown

// A text in place of the status text, which comes back as it was when the text goes. A text
// too long is cut with "..." so that a blank stays before the page label.
void cover_status(const char *text, int right = status_right) {
    int room = right - status_left; // the last column stays blank
    text_info before;
    gettextinfo(&before);
    if (status_covered && right != covered_right) uncover_status();
    if (!status_covered) {
        gettext(status_left, status_row, right, status_row, saved_status);
        covered_right = right;
    }
    status_covered = true;
    textcolor(LIGHTMAGENTA);
    textbackground(BLUE);
    gotoxy(status_left, status_row);
    int len = static_cast<int>(std::strlen(text));
    if (len > room)
        cprintf("%.*s... ", room - 3, text);
    else
        cprintf("%-*s", room + 1, text);
    textattr(before.attribute);
    gotoxy(before.curx, before.cury);
}

int seconds_of(const char *m_ss) {
    int m = 0, s = 0;
    return std::sscanf(m_ss, "%d:%d", &m, &s) == 2 ? m * 60 + s : INT_MAX;
}

} // namespace

// "Current Dir : " in columns 2 to 15, the directory in 16 to 72, so that it never reaches the
// page label or column 80, where a character would scroll the screen.
void show_current_dir() {
    const int room = status_right - 16 + 1;
    char shown[PATH_MAX];
    dos::to_codepage(current_dir, shown, sizeof shown);
    int len = static_cast<int>(std::strlen(shown));
    gotoxy(status_left, status_row);
    if (len > room)
        cprintf("Current Dir : ...%s", shown + len - (room - 3));
    else
        cprintf("Current Dir : %s", shown);
}

void set_status_text(const char *text) {
    constexpr int width = status_right - status_left + 1;
    if (!status_covered) {
        text_info before;
        gettextinfo(&before);
        textcolor(LIGHTMAGENTA);
        textbackground(BLUE);
        gotoxy(status_left, status_row);
        cprintf("%-*.*s", width, width, text);
        textattr(before.attribute);
        gotoxy(before.curx, before.cury);
        return;
    }
    // Under a cover: the saved cells, character and attribute, take the text.
    int len = static_cast<int>(std::strlen(text));
    for (int i = 0; i < width; i++) {
        saved_status[2 * i] = static_cast<unsigned char>(i < len ? text[i] : ' ');
        saved_status[2 * i + 1] = BLUE << 4 | LIGHTMAGENTA;
    }
}

void set_scan_notice(const char *line) {
    std::snprintf(scan_notice, sizeof scan_notice, "%s", line);
}

void show_scan_notice() {
    if (!scan_notice[0]) return;
    cover_status(scan_notice, row_right);
    message_up = true;
    scan_notice[0] = '\0';
}

void show_page(int page) {
    gotoxy(page_label_column, status_row);
    cprintf("Page %d", page);
}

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
        char line[128];
        char synth[32];
        dos::to_codepage(platform::preview_synth(), synth, sizeof synth);
        std::snprintf(line, sizeof line, "%s %s %d:%02d of %s%s%s", playing_word,
                      platform::preview_song(), seconds / 60, seconds % 60, length,
                      *synth ? ", " : "", synth);
        cover_status(line);
    } else if (!message_up) {
        uncover_status();
    }
}

void uncover_status() {
    if (status_covered) puttext(status_left, status_row, covered_right, status_row, saved_status);
    status_covered = message_up = false;
}

void status_key_pressed() {
    if (message_up) uncover_status();
}

void status_leave() {
    status_covered = message_up = false;
}
