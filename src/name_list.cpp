#include "name_list.h"

#include <cstring>

#include "platform/dos.h"

int readdir(const char *ext, dirlist *that) {
    find_t ffblk;
    int count = 0;
    // The first musslots matches are listed; the list is never written past its last slot.
    int done = dos::_dos_findfirst(ext, 0, &ffblk);
    while (done == 0 && count < musslots) {
        std::strcpy(that[count].entry, ffblk.name);
        count++;
        done = dos::_dos_findnext(&ffblk);
    }
    return count - 1;
}
