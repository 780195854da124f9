#include "launch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/terminal.h"
#include "program.h"
#include "screen_kit.h"

namespace {

// The prompt's rows, blanked edge to edge: a long name typed there wraps past the list area.
void clear_prompt_rows() {
    textbackground(BLUE);
    for (int row = 10; row <= 13; row++) {
        gotoxy(1, row);
        cprintf("%80s", "");
    }
}

} // namespace

void do_it(const char *mus, const char *word) {
    char path[20] = "QUAVRIL.EXE";
    // Room for any word the line input gives; a name that would not fit the tail is refused.
    char wad[128];
    char arg1[3 + sizeof wad] = "-f ";
    char arg2[20] = "";
    char arg3[20] = "-s ";

    if (chdir(orig_dir) != 0) {
        // Not looked at: the presence test then reports what it finds.
    }
    clearit();
    // The tail: " " and the level's word, " -f " and the name, " -s " and the song.
    int longest = dos::command_tail_max -
                  static_cast<int>(std::strlen(" ") + std::strlen(word) + std::strlen(" -f ") +
                                   std::strlen(" -s ") + std::strlen(mus));
    for (;;) {
        gotoxy(20, 10);
        textcolor(WHITE);
        cprintf("PWAD name ('*' for none) : ");
        if (dos::scanf("%s", wad, sizeof wad) != 1)
            give_up("No PWAD name was given: the input has ended. QUAVRIL.EXE was not started.");
        if (static_cast<int>(std::strlen(wad)) <= longest) break;
        clear_prompt_rows();
        gotoxy(20, 13);
        textcolor(RED);
        cprintf("That name is too long: at most %d characters.", longest);
    }

    platform::term_end_of_run();
    textbackground(BLACK);
    textcolor(RED);
    clrscr();
    // The tool of the start directory, else the one installed beside qvface.
    char program[PATH_MAX];
    if (!dos::find_tool(path, "quavril", program, sizeof program)) {
        textcolor(RED + BLINK);
        gotoxy(1, 1);
        cprintf("QUAVRIL.EXE not found!");
        textcolor(WHITE);
        give_up_as_it_stands();
    }
    textcolor(LIGHTBLUE);
    cprintf("Thank you for using QVFACE!");
    textcolor(WHITE);
    cprintf("\n\r\n\r\n\rRunning QUAVRIL.EXE...\n\r\n\r");
    std::strcat(arg1, wad);
    std::strcat(arg2, word);
    std::strcat(arg3, mus);
    if (std::strcmp(wad, "*") == 0) {
        cprintf("\n\r%s %s %s", path, arg2, arg3);
        dos::execl(program, "quavril.exe", arg2, arg3, nullptr);
    } else {
        char shown[sizeof arg1];
        dos::typed_to_codepage(arg1, shown, sizeof shown);
        cprintf("\n\r%s %s %s %s", path, arg2, shown, arg3);
        dos::execl(program, path, arg2, arg1, arg3, nullptr);
    }

    // Only a failed start comes back here. It is reported, not hidden behind the farewell.
    char why[160];
    std::snprintf(why, sizeof why, "Could not start QUAVRIL.EXE: %s", std::strerror(errno));
    give_up(why);
}
