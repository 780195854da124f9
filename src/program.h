// Program-wide data, the warning screen and the way out: what the pickers, the launch and the
// flow all share.
#pragma once

#include <climits>

extern char orig_dir[PATH_MAX]; // the start directory
// The first word of the settings file: read at start-up as the system always did, though no
// later step reads it (the tool finds the WAD directory itself).
extern char wad_dir[100];
extern const char level[36][5]; // the mission table

void warning();
// The confirmation of the song and the mission: 'Y' or 'N', as the user answered.
char confirm(const char *mus, const char *mission);

// The ways out. Each is the only one of its kind; nothing else ends the program.
// ESC: the farewell on a black screen, status 0.
[[noreturn]] void leave();
// On failure: a black screen, why (if anything is to be said), status 1.
[[noreturn]] void give_up(const char *why);
// --help or --version: the text on standard output, status 0 (1 where it cannot be written).
[[noreturn]] void answer(const char *text);
// No settings file: the system's message on standard output, before any screen, status 1.
[[noreturn]] void no_settings_file();
// On failure after the screen has said why: the screen left as it stands, status 1.
[[noreturn]] void give_up_as_it_stands();
