// The game as the tool finds it: the settings file that names its directory, and its IWAD there.
#pragma once

#include <string>

namespace quavril {

// The game's main WAD: the one .WAD file whose header says IWAD, in the directory that the
// first word of the settings file names. The settings file is opened as any other input: a FIFO or
// a device is refused at once. False with the reason in why.
bool find_iwad(std::string &path, std::string &why);

} // namespace quavril
