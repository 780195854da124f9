// The game as the tool finds it: the settings file that names its directory or its IWAD, the
// IWAD there, and its levels with the music lump each plays.
#pragma once

#include <string>
#include <vector>

#include "wad.h"

namespace quavril {

// The game's main WAD: the file the first word of the settings file names, where it names a
// .WAD file, else the one .WAD file whose header says IWAD in the directory it names. The
// settings file is opened as any other input: a FIFO or a device is refused at once. False
// with the reason in why.
bool find_iwad(std::string &path, std::string &why);

// The IWAD found so, and its directory: read once a run. False with why.
bool game_iwad(std::string &path, const Wad *&wad, std::string &why);

// A level as the front end shows it ("e1m3", "map01") and the music lump it plays ("D_E1M3",
// "D_RUNNIN"); the lump is empty where none can be named (MAP05 and MAP13 without a numbered
// IWAD that names theirs).
struct Level {
    std::string name, lump;
};

// The levels of an IWAD's directory, in the game's order: the episodes it holds maps of, or
// the numbered maps it holds. None for a WAD without maps.
std::vector<Level> levels_of(const Wad &iwad);

// What a word means as a level's name: not one (a lump name, a file), one with its lump, or
// one the tool cannot serve (why says so).
enum class LevelWord { not_a_level, level, refused };
LevelWord level_word(const std::string &word, std::string &lump, std::string &why);

// The level that plays the music lump (upper case), or "" where no level plays it.
std::string level_playing(const std::string &lump);

// Where no game plays the lump (upper case): the warning, naming the level that the lump's
// name suggests and what it plays; else "".
std::string unplayed_lump_warning(const std::string &lump);

} // namespace quavril
