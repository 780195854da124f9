// The name of the backup the music tool keeps of a WAD, as the tests derive it (one test pins
// it).
#pragma once

#include <string>

inline std::string backup_of(const std::string &wad) {
    return wad + ".bak";
}
