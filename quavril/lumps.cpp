/*
 * Looks lumps up by name, reads their bytes from the open WAD, and sorts them into kinds by trying
 * a table of tests in order.
 */
#include "lumps.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "command_kit.h"
#include "io.h"
#include "midi.h"
#include "mus.h"
#include "text.h"

namespace quavril {

namespace {

// The last row takes every lump the others do not.
const LumpKind lump_kinds[] = {
    {"MUS", ".MUS", looks_like_mus, mus_length},
    {"MIDI", ".mid", looks_like_midi, midi_length},
    {"other", ".lmp", nullptr, nullptr},
};

} // namespace

std::string lump_name_of(const Lump &lump) {
    // A name that fills its field has no zero byte after it, so the field's size bounds the
    // search.
    return std::string(lump.name, strnlen(lump.name, sizeof lump.name));
}

const LumpKind &kind_of(const Bytes &start) {
    for (const LumpKind &kind : lump_kinds)
        if (!kind.looks_like || kind.looks_like(start)) return kind;
    return lump_kinds[std::size(lump_kinds) - 1];
}

Bytes lump_bytes(const OpenFile &file, const Lump &lump, std::size_t limit) {
    Bytes data(std::min<std::size_t>(static_cast<std::size_t>(lump.size), limit));
    long got = read_at(file.fd.get(), data.data(), data.size(), lump.filepos);
    // A short read shrinks the buffer, so its zero filling never passes for lump data; a failed
    // one leaves it empty.
    data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return data;
}

// Only the lump's side is put in upper case, so name must come in upper case. The result points
// into wad.
const Lump *played_lump(const Wad &wad, const std::string &name, const std::string &wad_path,
                        int &count) {
    const Lump *found = nullptr;
    count = 0;
    for (const Lump &lump : wad.lumps)
        if (upper_ascii(lump_name_of(lump)) == name) {
            found = &lump;
            count++;
        }
    if (!found) fail(bad_input, "no music lump " + name + " in " + shown(wad_path));
    return found;
}

} // namespace quavril
