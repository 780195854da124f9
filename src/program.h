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
[[noreturn]] void leave();
// The way out on failure: a black screen, why (if anything is to be said), status 1.
[[noreturn]] void give_up(const char *why);
