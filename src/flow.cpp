// Start-up and the selection cycle.
#include <cerrno>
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
#include "platform/pc.h"
#include "platform/preview.h"
#include "program.h"
#include "screen_kit.h"
#include "status_row.h"

namespace {

const char usage[] =
    "Usage: qvface [--help | --version]\n"
    "\n"
    "A full-screen front end for the music tool QUAVRIL.EXE. It lists the .MUS songs of the\n"
    "directory it is started in, lets you pick one and a level (e1m1 to e3m9), asks you to\n"
    "confirm and for the name of a PWAD ('*' for none), and then starts QUAVRIL.EXE with the\n"
    "command line built from those choices.\n"
    "\n"
    "It looks in the current directory for the songs (*.mus), the tool QUAVRIL.EXE and the\n"
    "settings file qvface.ini, whose first word names the game's WAD directory.\n"
    "\n"
    "Keys: Up and Down move, F1 or PgDn turns the page, Enter selects, ESC leaves;\n"
    "Space in the song list plays the song (QUAVRIL.EXE --play), and Space again stops it;\n"
    "y or n at the confirmation; a name and Enter at the PWAD prompt.\n"
    "\n"
    "See qvface(1) for more.\n";

// --help and --version answer on standard output, before the terminal is touched. Any other
// argument is ignored, as it always was.
void answer_options(int argc, char **argv) {
    if (argc < 2) return;
    bool help = std::strcmp(argv[1], "--help") == 0;
    if (!help && std::strcmp(argv[1], "--version") != 0) return;
    answer(help ? usage : "qvface 1.0\n");
}

} // namespace

int main(int argc, char **argv) {
    int finished = 0;
    dirlist missions[36];
    int numlevel;

    // A closed standard output must fail a write, not end the run before its own exit.
    std::signal(SIGPIPE, SIG_IGN);
    answer_options(argc, argv);
    if (!getcwd(orig_dir, sizeof orig_dir)) orig_dir[0] = '\0';
    std::FILE *ini_file = dos::fopen("qvface.ini", "r");
    if (!ini_file) no_settings_file();
    if (std::fscanf(ini_file, "%99s", wad_dir) != 1) wad_dir[0] = '\0';
    std::fclose(ini_file);
    for (int i = 0; i < 36; i++)
        std::strcpy(missions[i].entry, level[i]);
    numlevel = 26; // the last index: 27 missions of the table's 36 slots, as the system has it

    dirlist muslist[musslots];
    int nummus, muschoice, levelchoice;
    char decision;

    warning();
    while (!finished) {
        drawscreen();
        if (chdir(orig_dir) != 0) {
            // Not looked at: the scan then finds what the current directory holds.
        }
        Unlisted unlisted;
        nummus = read_songs(muslist, unlisted);
        char notice[160];
        unlisted_line(unlisted, notice, sizeof notice);
        set_scan_notice(notice);
        muschoice = pickmus(nummus, muslist);
        if (muschoice == -1) give_up_as_it_stands();
        clearit();
        clearit2();
        levelchoice = picklevel(numlevel, missions);
        if (levelchoice == -1) give_up_as_it_stands(); // the picker said why
        clearit();
        clearit2();

        decision = confirm(muslist[muschoice].entry, missions[levelchoice].entry);
        if (decision == 'N') platform::preview_stop(); // start again, in silence
        if (decision == 'Y') {
            do_it(muslist[muschoice].entry, missions[levelchoice].entry);
            finished = 1;
        }
    }
    leave();
}
