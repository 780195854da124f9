// Program-wide data and the way out.
#pragma once

#include <climits>

extern char orig_dir[PATH_MAX]; // the start directory
extern char wad_dir[100];       // first word of the settings file
extern const char level[36][5]; // the mission table

[[noreturn]] void leave();
