#include "launch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/conio.h"
#include "platform/dos.h"
#include "program.h"
#include "screen_kit.h"

namespace {

const int max_tail = 126; // what a DOS command tail holds

// The prompt's rows, blanked edge to edge: a long name typed there wraps past the list area.
void clear_prompt_rows() {
    textbackground(1);
    for (int row = 10; row <= 13; row++) {
        gotoxy(1, row);
        cprintf("%80s", "");
    }
}

} // namespace

void do_it(const char *mus, const char *level) {
    char path[20] = "QUAVRIL.EXE";
    // Room for any word the line input gives; a name that would not fit the tail is refused.
    char wad[128];
    char arg1[3 + sizeof wad] = "-f ";
    char arg2[20] = "d_";
    char arg3[20] = "-s ";

    if (chdir(orig_dir) != 0) {
        // Not looked at: the presence test then reports what it finds.
    }
    clearit();
    // The tail: " d_" level, " -f " the name, " -s " the song.
    int longest = max_tail - static_cast<int>(3 + std::strlen(level) + 4 + 4 + std::strlen(mus));
    for (;;) {
        gotoxy(20, 10);
        textcolor(15);
        cprintf("PWAD name ('*' for none) : ");
        if (dos::scanf("%s", wad, sizeof wad) != 1) {
            textbackground(0);
            textcolor(15);
            clrscr();
            cprintf("No PWAD name was given: the input has ended. QUAVRIL.EXE was not started.");
            std::exit(1);
        }
        if (static_cast<int>(std::strlen(wad)) <= longest) break;
        clear_prompt_rows();
        gotoxy(20, 13);
        textcolor(4);
        cprintf("That name is too long: at most %d characters.", longest);
    }

    textbackground(0);
    textcolor(4);
    clrscr();
    if (dos::access("QUAVRIL.EXE", 0) != 0) {
        textcolor(132);
        gotoxy(1, 1);
        cprintf("QUAVRIL.EXE not found!");
        textcolor(15);
        std::exit(1);
    }
    textcolor(9);
    cprintf("Thank you for using QVFACE!");
    textcolor(15);
    cprintf("\n\r\n\r\n\rRunning QUAVRIL.EXE...\n\r\n\r");
    std::strcat(arg1, wad);
    std::strcat(arg2, level);
    std::strcat(arg3, mus);
    if (std::strcmp(wad, "*") == 0) {
        cprintf("\n\r%s %s %s", path, arg2, arg3);
        dos::execl(path, "quavril.exe", arg2, arg3, nullptr);
    } else {
        char shown[sizeof arg1];
        dos::typed_to_codepage(arg1, shown, sizeof shown);
        cprintf("\n\r%s %s %s %s", path, arg2, shown, arg3);
        dos::execl(path, path, arg2, arg1, arg3, nullptr);
    }

    // Only a failed start comes back here. It is reported, not hidden behind the farewell.
    int why = errno;
    textcolor(15);
    textbackground(0);
    clrscr();
    cprintf("Could not start QUAVRIL.EXE: %s", std::strerror(why));
    std::exit(1);
}
