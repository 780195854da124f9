// Files: reading them whole, finding the game's WAD, the backup, and the safe replace.
#pragma once

#include <string>

#include "bytes.h"
#include "wad.h"

namespace quavril {

// Reads the whole file; false with the reason in why.
bool read_file(const std::string &path, Bytes &data, std::string &why);

// The game's main WAD: the one .WAD file whose header says IWAD, in the directory that the
// first word of the settings file names. False with the reason in why.
bool find_iwad(std::string &path, std::string &why);

// Keeps a copy of path as path + ".bak" unless there is one already. False with why.
bool keep_backup(const std::string &path, std::string &why);

// Puts the planned bytes in place of path (or makes it a new file): a temporary file in the same
// directory, flushed, renamed over the old one with its permissions, the directory flushed.
// On failure the old file is as it was and no temporary file is left. False with why.
bool replace_file(const std::string &path, const Plan &plan, std::string &why);

} // namespace quavril
