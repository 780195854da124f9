// Name lists: the fixed arrays of names that the pickers offer.
#pragma once

struct dirlist {
    char entry[13]; // an 8.3 file name with its dot, or a mission name
};

constexpr int musslots = 500; // slots of the song list

// Fills that with the names of the current directory's files that match ext, at most musslots
// of them, in directory order. Returns the last index, -1 for none.
int readdir(const char *ext, dirlist *that);
