#include "levels.h"

#include <cstring>

namespace {

constexpr int level_slots = 36; // the mission table's slots

bool level_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A music lump's name: D_ and 1 to 6 of A-Z, 0-9 and _, any case.
bool lump_name(const char *word) {
    std::size_t n = std::strlen(word);
    if (n < 3 || n > 8 || (word[0] != 'd' && word[0] != 'D') || word[1] != '_') return false;
    for (std::size_t i = 2; i < n; i++)
        if (!level_name_char(word[i]) && word[i] != '_') return false;
    return true;
}

// The next word of the line from at to end, into word (at most size - 1 characters); false
// where there is none or it is too long.
bool next_word(const char *&at, const char *end, char *word, std::size_t size) {
    while (at < end && *at == ' ')
        at++;
    std::size_t n = 0;
    while (at < end && *at != ' ') {
        if (n + 1 >= size) return false;
        word[n++] = *at++;
    }
    word[n] = '\0';
    return n > 0;
}

// One line of the answer as a level; false where it is none.
bool read_level(const char *line, const char *end, dirlist &mission, dirlist &lump,
                dirlist &music) {
    for (const char *p = line; p < end; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x7F)
            return false; // a control character or more than ASCII: no line of the tool's
    char name[13], lump_word[9], kind[6], size[12], bytes[6], length[8];
    const char *at = line;
    if (!next_word(at, end, name, sizeof name) || !next_word(at, end, lump_word, sizeof lump_word))
        return false;
    for (const char *p = name; *p; p++)
        if (!level_name_char(*p)) return false;
    if (!lump_name(lump_word)) return false;
    std::strcpy(mission.entry, name);
    for (int i = 0; lump_word[i]; i++)
        lump.entry[i] = static_cast<char>(
            lump_word[i] >= 'A' && lump_word[i] <= 'Z' ? lump_word[i] - 'A' + 'a' : lump_word[i]);
    lump.entry[std::strlen(lump_word)] = '\0';
    std::strcpy(music.entry, "-"); // what plays there: nothing the IWAD holds, unless told
    // "MUS, 1:40", where it fits the entry (a song of hours does not).
    if (next_word(at, end, kind, sizeof kind) && std::strcmp(kind, "-") != 0 &&
        next_word(at, end, size, sizeof size) && next_word(at, end, bytes, sizeof bytes) &&
        next_word(at, end, length, sizeof length) &&
        std::strlen(kind) + 2 + std::strlen(length) < sizeof music.entry) {
        std::strcpy(music.entry, kind);
        std::strcat(music.entry, ", ");
        std::strcat(music.entry, length);
    }
    return true;
}

} // namespace

int read_levels(const char *text, int len, dirlist *missions, dirlist *lumps, dirlist *music) {
    int count = 0;
    const char *end = text + len;
    for (const char *line = text; line < end && count < level_slots;) {
        const char *eol = static_cast<const char *>(std::memchr(line, '\n', end - line));
        if (!eol) break; // a line cut off is no line
        dirlist name, lump, playing;
        bool repeated = false;
        if (read_level(line, eol, name, lump, playing)) {
            for (int i = 0; i < count; i++)
                repeated = repeated || std::strcmp(missions[i].entry, name.entry) == 0;
            if (!repeated) {
                missions[count] = name;
                lumps[count] = lump;
                music[count] = playing;
                count++;
            }
        }
        line = eol + 1;
    }
    return count - 1;
}
