// Name lists: the fixed arrays of names that the pickers offer.
#pragma once

#include <cstddef>

struct dirlist {
    char entry[13]; // an 8.3 file name with its dot, or a mission name
};

constexpr int musslots = 500; // slots of the song list

// The songs a scan found and could not list: names that are not 8.3, and songs past the list's
// last slot, each with the first of them in name order.
struct Unlisted {
    int long_names = 0, past_end = 0;
    char long_example[256] = "";
    char past_example[13] = "";
};

// Fills that with the names of the current directory's files whose 8.3 names match ext, in the
// order of their names, case aside; at most musslots, the first in that order. Returns the last
// index, -1 for none.
int readdir(const char *ext, dirlist *that);

// The songs of the current directory, .MUS and .MID alike, in name order; what could not be
// listed in unlisted. Returns the last index, -1 for none.
int read_songs(dirlist *that, Unlisted &unlisted);

// The status row's line for what a scan could not list ("2 songs not listed: their names are
// not 8.3 (such as flying_scotsman.mid)"), or an empty text where it listed everything.
void unlisted_line(const Unlisted &unlisted, char *line, std::size_t size);
