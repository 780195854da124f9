// Start-up and the selection cycle.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "launch.h"
#include "levels.h"
#include "name_list.h"
#include "picker.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/preview.h"
#include "platform/terminal.h"
#include "platform/tool_query.h"
#include "program.h"
#include "screen_kit.h"
#include "status_row.h"

namespace {

const char usage[] =
    "Usage: qvface [--help | --version]\n"
    "\n"
    "A full-screen front end for the music tool QUAVRIL.EXE. It lists the .MUS and .MID songs\n"
    "of the directory it is started in, lets you pick one and a level (the game's own, as the\n"
    "tool's --levels lists them, else e1m1 to e3m9), asks you to confirm and for the name of a\n"
    "PWAD ('*' for none), and then starts QUAVRIL.EXE with the command line built from those\n"
    "choices.\n"
    "\n"
    "It looks in the current directory for the songs (*.mus, *.mid), the tool QUAVRIL.EXE (else\n"
    "the quavril installed beside qvface) and the settings file qvface.ini, whose first word\n"
    "names the game's WAD directory.\n"
    "\n"
    "Keys: Up and Down move, Left and Right a column, Home and End to the page's ends, a letter\n"
    "to the next entry it begins; F1 or PgDn turns the page, Enter selects, ESC leaves, Ctrl+C\n"
    "interrupts; Space plays the song or the level's music (QUAVRIL.EXE --play), and Space\n"
    "again stops it; y or n at the confirmation; a name and Enter at the PWAD prompt.\n"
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

// The tool's answer to --levels is read while the warning waits for its key.
const platform::TermWatch query_watch = {platform::query_fd, [] { return -1; },
                                         platform::query_service};

// Asks the tool of the start directory (else the one installed beside qvface) for the game's
// levels; they are read while the warning waits and for 2 s after its key at most.
void ask_for_levels() {
    char program[PATH_MAX];
    if (dos::find_tool("QUAVRIL.EXE", "quavril", program, sizeof program) &&
        platform::query_start(program, "--levels"))
        platform::term_watch(&query_watch);
}

// The levels the tool gave in place of the built-in table's, where it gave any: their last
// index, else numlevel as it stands.
int take_levels(int numlevel, dirlist *missions, dirlist *lumps, dirlist *music) {
    int len;
    const char *answer = platform::query_answer(len);
    if (!answer) return numlevel;
    static dirlist names[36], words[36], playing[36];
    int last = read_levels(answer, len, names, words, playing);
    if (last < 0) return numlevel;
    for (int i = 0; i <= last; i++) {
        missions[i] = names[i];
        lumps[i] = words[i];
        music[i] = playing[i];
    }
    return last;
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
    dirlist lumps[36], music[36]; // each mission's music lump, as the tool is given it
    for (int i = 0; i < 36; i++) {
        std::strcpy(missions[i].entry, level[i]);
        std::strcpy(lumps[i].entry, "d_");
        std::strcat(lumps[i].entry, level[i]);
        music[i].entry[0] = '\0';
    }
    numlevel = 26; // the last index: 27 missions of the table's 36 slots, as the system has it
    bool levels_taken = false;

    dirlist muslist[musslots];
    int nummus, muschoice, levelchoice;
    char decision;

    ask_for_levels();
    warning();
    platform::term_watch(nullptr);
    platform::query_deadline(2000);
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
        if (!levels_taken) numlevel = take_levels(numlevel, missions, lumps, music);
        levels_taken = true;
        set_mission_music(lumps, music);
        levelchoice = picklevel(numlevel, missions);
        if (levelchoice == -1) give_up_as_it_stands(); // the picker said why
        clearit();
        clearit2();

        decision = confirm(muslist[muschoice].entry, missions[levelchoice].entry);
        if (decision == 'N') platform::preview_stop(); // start again, in silence
        if (decision == 'Y') {
            do_it(muslist[muschoice].entry, lumps[levelchoice].entry);
            finished = 1;
        }
    }
    leave();
}
