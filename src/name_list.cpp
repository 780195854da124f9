#include "name_list.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"

namespace {

// Names in the order of their letters, case aside; names that differ only in case in byte
// order, so that the order is the same however the directory was written.
int compare_names(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = dos::toupper(static_cast<unsigned char>(*a));
        int cb = dos::toupper(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca != cb ? ca - cb : 0;
    }
}

bool before(const char *a, const char *b) {
    int c = compare_names(a, b);
    return c != 0 ? c < 0 : std::strcmp(a, b) < 0;
}

// Puts name into its place in the list of count names; the last is pushed out of a full list
// (into dropped, which is empty where nothing was). Returns the new count.
int insert_name(dirlist *that, int count, const char *name, char *dropped) {
    dropped[0] = '\0';
    int at = count;
    while (at > 0 && before(name, that[at - 1].entry))
        at--;
    if (at == musslots) {
        std::strcpy(dropped, name);
        return count;
    }
    if (count == musslots) std::strcpy(dropped, that[musslots - 1].entry);
    int last = count < musslots ? count : musslots - 1;
    std::memmove(&that[at + 1], &that[at], static_cast<std::size_t>(last - at) * sizeof *that);
    std::strcpy(that[at].entry, name);
    return last + 1;
}

// The name put into the list of count names in its place; one pushed out of a full list is
// counted in unlisted. The new count.
int take_name(dirlist *that, int count, const char *name, Unlisted &unlisted) {
    char dropped[13];
    count = insert_name(that, count, name, dropped);
    if (dropped[0]) {
        unlisted.past_end++;
        if (!unlisted.past_example[0] || before(dropped, unlisted.past_example))
            std::strcpy(unlisted.past_example, dropped);
    }
    return count;
}

} // namespace

int readdir(const char *ext, dirlist *that) {
    Unlisted unlisted;
    int count = 0;
    find_t ffblk;
    for (int done = dos::_dos_findfirst(ext, 0, &ffblk); done == 0;
         done = dos::_dos_findnext(&ffblk))
        count = take_name(that, count, ffblk.name, unlisted);
    return count - 1;
}

int read_songs(dirlist *that, Unlisted &unlisted) {
    unlisted = Unlisted{};
    // One look at the directory for the 8.3 names of both kinds, one for the names that are not.
    int count = 0;
    find_t ffblk;
    for (int done = dos::_dos_findfirst("*.m??", 0, &ffblk); done == 0;
         done = dos::_dos_findnext(&ffblk)) {
        const char *ext = std::strrchr(ffblk.name, '.') + 1;
        int second = dos::toupper(static_cast<unsigned char>(ext[1]));
        int third = dos::toupper(static_cast<unsigned char>(ext[2]));
        if ((second == 'U' && third == 'S') || (second == 'I' && third == 'D'))
            count = take_name(that, count, ffblk.name, unlisted);
    }
    const char *const kinds[] = {"*.mus", "*.mid"};
    unlisted.long_names =
        dos::long_names(kinds, 2, unlisted.long_example, sizeof unlisted.long_example);
    return count - 1;
}

void unlisted_line(const Unlisted &unlisted, char *line, std::size_t size) {
    int all = unlisted.long_names + unlisted.past_end;
    const char *songs = all == 1 ? "song" : "songs";
    if (all == 0)
        std::snprintf(line, size, "%s", "");
    else if (unlisted.past_end == 0)
        std::snprintf(line, size, "%d %s not listed: %s not 8.3 (such as %s)", all, songs,
                      all == 1 ? "its name is" : "their names are", unlisted.long_example);
    else if (unlisted.long_names == 0)
        std::snprintf(line, size, "%d %s not listed: the list holds %d (such as %s)", all, songs,
                      musslots, unlisted.past_example);
    else
        std::snprintf(line, size, "%d songs not listed: %d not 8.3 (such as %s), %d past %d", all,
                      unlisted.long_names, unlisted.long_example, unlisted.past_end, musslots);
}
