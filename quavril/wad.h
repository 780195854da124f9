// WAD files: the check, and the plan of a new file with one lump's data put in.
#pragma once

#include <string>
#include <vector>

#include "bytes.h"

namespace quavril {

struct Lump {
    std::int32_t filepos, size;
    char name[8]; // as stored: upper case, NUL-padded
};

struct Wad {
    char id[4];
    std::vector<Lump> lumps;
};

// One run of the new file's bytes: taken from the old file, or held here.
struct Piece {
    bool from_old = false;
    std::int64_t offset = 0, size = 0; // in the old file
    Bytes bytes;
};
using Plan = std::vector<Piece>;

// Reads and checks the header and directory of the WAD at path; false with the problem.
bool read_wad(const std::string &path, Wad &wad, std::string &problem);

// The new file: every lump as it was, in order, the lumps called name holding song (added
// at the end when there are none). added tells which it was.
Plan with_lump(const Wad &wad, const std::string &name, const Bytes &song, bool &added);

// A new PWAD holding just the song's lump.
Plan new_pwad(const std::string &name, const Bytes &song);

std::int64_t plan_size(const Plan &plan);

} // namespace quavril
