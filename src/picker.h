// The paged list picker: one entry of a name list, chosen with the arrows, F1 and Enter.
#pragma once

#include "name_list.h"

extern const char *current_dir; // the directory the song picker's status line shows

int pickmus(int num, dirlist *that);
int picklevel(int num, dirlist *that);
int get_direction();
int getnumpages(int num, int fpp);
