// The lumps of a WAD as the commands look at them: their names, their bytes, what kind of song
// each holds and how long it plays, and the one of a name that the game plays.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"
#include "files.h"
#include "wad.h"

namespace quavril {

std::string lump_name_of(const Lump &lump);

// What a lump holds, by its first bytes: its kind's name in --list, the extension --extract
// gives its file, and how long it plays.
struct LumpKind {
    const char *name, *extension;
    bool (*looks_like)(const Bytes &start);
    bool (*length)(const Bytes &whole, std::uint64_t &ticks);
};
const LumpKind &kind_of(const Bytes &start);

// The lump's bytes, at most limit of them.
Bytes lump_bytes(const OpenFile &file, const Lump &lump, std::size_t limit);

// The lump of a name that the game plays: the last. Not there: the end of the run, status 2.
const Lump *played_lump(const Wad &wad, const std::string &name, const std::string &wad_path,
                        int &count);

} // namespace quavril
