// The name of the backup the music tool keeps of a WAD, as the tool itself gives it (one test
// pins it). A function of its own, so that the tests of the tool as a program, whose helper is
// called quavril, need not see the tool's namespace.
#pragma once

#include <string>

std::string backup_of(const std::string &wad);
