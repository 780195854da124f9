// Start-up, the warning screen, the selection cycle and the way out.
#include "flow.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "launch.h"
#include "name_list.h"
#include "picker.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "screen_kit.h"

// A POSIX path can be far longer than a DOS one; a cut path would break every later chdir.
char orig_dir[PATH_MAX];
char wad_dir[100];

const char level[36][5] = {"e1m1", "e1m2", "e1m3", "e1m4", "e1m5", "e1m6", "e1m7", "e1m8", "e1m9",
                           "e2m1", "e2m2", "e2m3", "e2m4", "e2m5", "e2m6", "e2m7", "e2m8", "e2m9",
                           "e3m1", "e3m2", "e3m3", "e3m4", "e3m5", "e3m6", "e3m7", "e3m8", "e3m9"};

void warning() {
    textbackground(0);
    clrscr();
    gotoxy(10, 10);
    textcolor(132);
    cprintf("Warning");
    textcolor(15);
    cprintf(" : This program will alter your .WAD files.");
    gotoxy(20, 11);
    cprintf("Please make a backup of all your .WADs before");
    gotoxy(20, 12);
    cprintf("using this program.");
    gotoxy(25, 18);
    cprintf("Press any key to continue...");
    getche();
}

void leave() {
    textbackground(0);
    clrscr();
    if (chdir(orig_dir) != 0) {
        // Nothing to be done: the farewell is said all the same.
    }
    textcolor(3);
    cprintf("Thank you for using QVFACE.\n\n");
    std::exit(0);
}

int main() {
    int finished = 0;
    dirlist missions[36];
    int numlevel;

    // A closed standard output must fail a write, not end the run before its own exit.
    std::signal(SIGPIPE, SIG_IGN);
    if (!getcwd(orig_dir, sizeof orig_dir)) orig_dir[0] = '\0';
    std::FILE *ini_file = dos::fopen("qvface.ini", "r");
    if (!ini_file) {
        std::printf("Error reading QVFACE.INI file!");
        std::exit(1);
    }
    if (std::fscanf(ini_file, "%99s", wad_dir) != 1) wad_dir[0] = '\0';
    std::fclose(ini_file);
    for (int i = 0; i < 36; i++)
        std::strcpy(missions[i].entry, level[i]);
    numlevel = 26;

    dirlist muslist[musslots];
    int nummus, muschoice, levelchoice;
    char decision;

    warning();
    while (!finished) {
        drawscreen();
        if (chdir(orig_dir) != 0) {
            // Not looked at: the scan then finds what the current directory holds.
        }
        nummus = readdir("*.mus", muslist);
        muschoice = pickmus(nummus, muslist);
        if (muschoice == -1) std::exit(1);
        clearit();
        clearit2();
        levelchoice = picklevel(numlevel, missions);
        if (levelchoice == -1) std::exit(1);
        clearit();
        clearit2();

        textcolor(15);
        draw_container(24, 9, 30, 4);
        gotoxy(30, 5);
        textcolor(13);
        cprintf("   Comfirmation    ");
        gotoxy(30, 8);
        textcolor(9);
        cprintf("You have selected");
        textcolor(7);
        cprintf(" :");
        gotoxy(27, 10);
        textcolor(15);
        cprintf(".MUS file : ");
        textcolor(10);
        cprintf("%s", muslist[muschoice].entry);
        gotoxy(27, 12);
        textcolor(15);
        cprintf("    Level : ");
        textcolor(10);
        cprintf("%s", missions[levelchoice].entry);
        textcolor(4);
        do {
            gotoxy(25, 17);
            cprintf("Is this correct (y/n)? ");
            decision = static_cast<char>(dos::toupper(getche()));
        } while (decision != 'Y' && decision != 'N');

        if (decision == 'Y') {
            do_it(muslist[muschoice].entry, missions[levelchoice].entry);
            finished = 1;
        }
    }
    leave();
}
