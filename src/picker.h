// The paged list pickers: one entry of a name list, chosen with the arrows, F1 and Enter; in
// the song list, Space plays the highlighted song.
#pragma once

#include "name_list.h"

// The directory the song picker's status line shows.
extern const char *current_dir;

// num is the index of the list's last entry (its length less one; -1 for an empty list). The
// chosen entry's index, or -1 where the mission list could not be read.
int pickmus(int num, dirlist *that);
int picklevel(int num, dirlist *that);
