// The paged list pickers: one entry of a name list, chosen with the arrows, F1 and Enter; in
// the song list, Space plays the highlighted song.
#pragma once

#include "name_list.h"

// The directory the song picker's status line shows.
extern const char *current_dir;

// The mission list's music lumps and what plays at each, as the tool's level list gave them
// (the music empty where the built-in table stands): Space there plays the lump, and the
// status row tells what the highlighted level plays.
void set_mission_music(const dirlist *lumps, const dirlist *music);

// num is the index of the list's last entry (its length less one; -1 for an empty list). The
// chosen entry's index, or -1 where the mission list could not be read.
int pickmus(int num, dirlist *that);
int picklevel(int num, dirlist *that);
