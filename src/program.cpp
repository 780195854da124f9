// Program-wide data, the warning screen and the way out.
#include "program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/terminal.h"
#include "screen_kit.h"

// A POSIX path can be far longer than a DOS one; a cut path would break every later chdir.
char orig_dir[PATH_MAX];
char wad_dir[100];

const char level[36][5] = {"e1m1", "e1m2", "e1m3", "e1m4", "e1m5", "e1m6", "e1m7", "e1m8", "e1m9",
                           "e2m1", "e2m2", "e2m3", "e2m4", "e2m5", "e2m6", "e2m7", "e2m8", "e2m9",
                           "e3m1", "e3m2", "e3m3", "e3m4", "e3m5", "e3m6", "e3m7", "e3m8", "e3m9"};

void warning() {
    textbackground(BLACK);
    clrscr();
    gotoxy(10, 10);
    textcolor(RED + BLINK);
    cprintf("Warning");
    textcolor(WHITE);
    cprintf(" : This program will alter your .WAD files.");
    gotoxy(20, 11);
    cprintf("Please make a backup of all your .WADs before");
    gotoxy(20, 12);
    cprintf("using this program.");
    gotoxy(25, 18);
    cprintf("Press any key to continue...");
    getche();
}

char confirm(const char *mus, const char *mission) {
    textcolor(WHITE);
    draw_container(24, 9, 30, 4);
    gotoxy(30, 5);
    textcolor(LIGHTMAGENTA);
    cprintf("   Comfirmation    "); // the system's own spelling
    gotoxy(30, 8);
    textcolor(LIGHTBLUE);
    cprintf("You have selected");
    textcolor(LIGHTGRAY);
    cprintf(" :");
    gotoxy(27, 10);
    textcolor(WHITE);
    cprintf(".MUS file : ");
    textcolor(LIGHTGREEN);
    cprintf("%s", mus);
    gotoxy(27, 12);
    textcolor(WHITE);
    cprintf("    Level : ");
    textcolor(LIGHTGREEN);
    cprintf("%s", mission);
    textcolor(RED);
    char decision;
    do {
        gotoxy(25, 17);
        cprintf("Is this correct (y/n)? ");
        decision = static_cast<char>(dos::toupper(getche()));
    } while (decision != 'Y' && decision != 'N');
    return decision;
}

void answer(const char *text) {
    std::fputs(text, stdout);
    // An answer that cannot be written is no answer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qvface: cannot write to standard output: %s\n", std::strerror(errno));
        std::exit(1);
    }
    std::exit(0);
}

void no_settings_file() {
    std::printf("Error reading QVFACE.INI file!\n");
    std::exit(1);
}

void give_up_as_it_stands() {
    std::exit(1);
}

void leave() {
    platform::term_end_of_run();
    textbackground(BLACK);
    clrscr();
    if (chdir(orig_dir) != 0) {
        // Nothing to be done: the farewell is said all the same.
    }
    textcolor(CYAN);
    // "QVFACE." here, "QVFACE!" at the launch: both are the system's own.
    cprintf("Thank you for using QVFACE.\n\n");
    std::exit(0);
}

void give_up(const char *why) {
    platform::term_end_of_run();
    textbackground(BLACK);
    textcolor(WHITE);
    clrscr();
    if (why) cprintf("%s", why);
    std::exit(1);
}
