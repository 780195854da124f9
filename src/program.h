// Program-wide data, the warning screen and the way out: what the pickers, the launch and the
// flow all share.
#pragma once

#include <climits>

extern char orig_dir[PATH_MAX]; // the start directory
extern char wad_dir[100];       // first word of the settings file
extern const char level[36][5]; // the mission table

void warning();
[[noreturn]] void leave();
