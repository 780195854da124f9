// The paged list pickers: one entry of a name list, chosen with the arrows, F1 and Enter; in
// the song list, Space plays the highlighted song.
#pragma once

#include "name_list.h"

int pickmus(int num, dirlist *that);
int picklevel(int num, dirlist *that);
