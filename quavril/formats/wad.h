// WAD files: the check of the directory, and the plan of the new file with one lump's data put in.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"

namespace quavril {

// Whether a WAD's header (its first four bytes) says it is the game's main WAD, or a patch WAD.
inline bool is_iwad(const void *header) {
    return std::memcmp(header, "IWAD", 4) == 0;
}
inline bool is_pwad(const void *header) {
    return std::memcmp(header, "PWAD", 4) == 0;
}

struct Lump {
    std::int32_t filepos, size;
    char name[8]; // as stored: upper case, NUL-padded
};

struct Wad {
    char id[4];
    std::vector<Lump> lumps;
};

// One run of the new file's data: a run of the old file's bytes, or the song.
struct Piece {
    bool song = false;
    std::int64_t offset = 0, size = 0; // in the old file
};

// The new file: the header, the pieces in order, then the directory. The song is held once,
// by the caller, however many lumps it becomes.
struct Plan {
    Bytes header, directory;
    std::vector<Piece> pieces;
    const Bytes *song = nullptr;
};

// Reads up to len bytes from offset, as many as there are (fewer only at the end): the count,
// or -1 with errno. The WAD's file is the caller's; this reads no file of its own.
using ReadAt = std::function<long(void *data, std::size_t len, std::int64_t offset)>;

// Reads and checks the header and directory of a WAD of size bytes through read; false with
// why.
bool read_wad(const ReadAt &read, std::int64_t size, Wad &wad, std::string &why);

// The same check of a whole WAD file held in memory.
bool parse_wad(const Bytes &file, Wad &wad, std::string &why);

// The new file: every lump as it was, in directory order, the lumps called name holding song
// (added at the end when there are none). The old file's data keeps its layout, the song taking
// each replaced lump's place, so unchanged runs are copied whole. added tells which it was.
Plan with_lump(const Wad &wad, const std::string &name, const Bytes &song, bool &added);

// The new file: every lump as it was, in directory order, but those called name, which go
// with their data; removed tells how many went.
Plan without_lump(const Wad &wad, const std::string &name, int &removed);

// A new PWAD holding just the song's lump.
Plan new_pwad(const std::string &name, const Bytes &song);

std::int64_t plan_size(const Plan &plan);
std::int64_t plan_lumps(const Plan &plan);

// The most lumps a WAD may hold here, read or written: 64 MiB of directory (the largest WADs
// in use hold some 100,000 lumps).
constexpr std::int64_t max_lumps = 4194304;

} // namespace quavril
