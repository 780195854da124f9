// The game's own levels, as the music tool lists them (--levels): the level's name, its music
// lump, and what plays there now. Where the tool gives none, the built-in mission table stands.
#pragma once

#include "name_list.h"

// The levels of the tool's answer (text of len bytes, one level a line: name, lump, then the
// music's kind, size and length) into missions (their names), lumps (the lump names in lower
// case, the word the tool is given) and music ("MUS, 1:40", or "-" where none plays), at most
// 36. Lines that are no level of that form, or repeat a name, are dropped. The last index, -1
// where no line is a level.
int read_levels(const char *text, int len, dirlist *missions, dirlist *lumps, dirlist *music);
