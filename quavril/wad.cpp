/*
 * Checks a WAD's header and directory, and works out the layout of a new file without writing it.
 * read_wad fills the lump list that with_lump turns into pieces, each a stretch of the old file or
 * the song; new_pwad needs no old file. Both planners end in finish, which needs the pieces
 * complete because the directory follows them. A plan only points at the song, so the caller's
 * bytes must outlive it.
 */
#include "wad.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quavril {

namespace {

constexpr std::int64_t header_size = 12, entry_size = 16;

// Only the stored side is raised to upper case, so name must come in upper case: a stored "d_e1m1"
// matches "D_E1M1" but not "d_e1m1".
bool same_name(const char (&stored)[8], const std::string &name) {
    for (std::size_t i = 0; i < 8; i++) {
        char want = i < name.size() ? name[i] : '\0';
        char have =
            stored[i] >= 'a' && stored[i] <= 'z' ? static_cast<char>(stored[i] - 32) : stored[i];
        if (have != want) return false;
        if (want == '\0') return true; // the rest of a short name is padding
    }
    return true;
}

// pread may return fewer bytes than asked, so the loop goes on from got until size is reached; on
// false the reason is in errno.
bool read_at(int fd, Bytes &into, std::int64_t offset, std::size_t size) {
    into.resize(size);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n =
            pread(fd, into.data() + got, size - got, offset + static_cast<std::int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO; // the file shrank under us
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A stretch of the old file's data that the new file keeps, and where it lands there.
struct Run {
    std::int64_t start, end, at;
};

// The header is id, lump count and directory offset, four bytes each. With a single 100-byte piece
// the directory lands at 12 + 100 = 112.
void finish(Plan &plan, const char *id, const std::vector<Lump> &lumps) {
    plan.header.assign(id, id + 4);
    put32(plan.header, static_cast<std::int32_t>(lumps.size()));
    std::int64_t directory_at = header_size;
    for (const Piece &p : plan.pieces)
        directory_at += p.size;
    put32(plan.header, static_cast<std::int32_t>(directory_at));
    plan.directory.clear();
    plan.directory.reserve(lumps.size() * entry_size);
    for (const Lump &lump : lumps) {
        put32(plan.directory, lump.filepos);
        put32(plan.directory, lump.size);
        plan.directory.insert(plan.directory.end(), lump.name, lump.name + 8);
    }
}

} // namespace

bool read_wad(int fd, std::int64_t size, Wad &wad, std::string &problem) {
    Bytes header, directory;
    if (size < header_size || !read_at(fd, header, 0, header_size) ||
        (std::memcmp(header.data(), "IWAD", 4) != 0 &&
         std::memcmp(header.data(), "PWAD", 4) != 0)) {
        problem = "not a WAD file (no IWAD or PWAD header)";
        return false;
    }
    std::int64_t count = get32(header, 4), offset = get32(header, 8);
    if (count < 0) {
        problem = "the lump count is negative";
        return false;
    }
    if (offset < 0) {
        problem = "the directory offset is negative";
        return false;
    }
    // Both values are known not to be negative here, and in 64 bits the product of a 32-bit count
    // and 16 cannot overflow.
    if (offset + count * entry_size > size) {
        problem = "the directory lies outside the file (" + std::to_string(count) +
                  " entries at byte " + std::to_string(offset) + " of " + std::to_string(size) +
                  ")";
        return false;
    }
    if (!read_at(fd, directory, offset, static_cast<std::size_t>(count * entry_size))) {
        problem = std::string("cannot read the directory: ") + std::strerror(errno);
        return false;
    }
    std::memcpy(wad.id, header.data(), 4);
    wad.lumps.clear();
    wad.lumps.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; i++) {
        auto at = static_cast<std::size_t>(i * entry_size);
        Lump lump{};
        lump.filepos = get32(directory, at);
        lump.size = get32(directory, at + 4);
        std::memcpy(lump.name, directory.data() + at + 8, 8);
        // Empty lumps are held to the same range: a marker's offset may equal the file size but
        // not pass it.
        if (lump.filepos < 0 || lump.size < 0 || std::int64_t{lump.filepos} + lump.size > size) {
            problem = "lump " + std::to_string(i) + " lies outside the file";
            return false;
        }
        wad.lumps.push_back(lump);
    }
    return true;
}

// Old data that no remaining lump covers is dropped. Say A lies at 12..22, the song's lump at
// 22..27 and B at 27..30, and the new song has 8 bytes: A stays at 12, the song goes to 22, B
// moves to 30 and the directory to 33.
Plan with_lump(const Wad &wad, const std::string &name, const Bytes &song, bool &added) {
    std::vector<Lump> lumps = wad.lumps;
    std::vector<bool> replaced(lumps.size(), false);
    std::vector<Run> kept;
    std::vector<std::pair<std::int64_t, std::size_t>> songs; // a replaced lump's old place
    for (std::size_t i = 0; i < lumps.size(); i++) {
        replaced[i] = same_name(lumps[i].name, name);
        if (replaced[i])
            songs.push_back({lumps[i].filepos, i});
        else if (lumps[i].size > 0)
            kept.push_back({lumps[i].filepos, std::int64_t{lumps[i].filepos} + lumps[i].size, 0});
    }
    added = songs.empty();

    // Kept data in the old file's order, runs that touch or overlap merged into one.
    auto by_start = [](const auto &a, const auto &b) { return a.start < b.start; };
    // The merge below compares only with the last run, so starts must ascend. Lumps sharing data
    // stay shared: 12..22 and 18..30 become 12..30, copied once.
    std::sort(kept.begin(), kept.end(), by_start);
    std::vector<Run> runs;
    for (const Run &k : kept) {
        if (!runs.empty() && k.start <= runs.back().end)
            runs.back().end = std::max(runs.back().end, k.end);
        else
            runs.push_back(k);
    }
    std::stable_sort(songs.begin(), songs.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    // The runs and the songs laid out: each song where its lump began, after a run that covers
    // that place; an added lump's song last.
    Plan plan;
    plan.song = &song;
    const auto song_size = static_cast<std::int64_t>(song.size());
    std::vector<std::int64_t> song_at(lumps.size(), 0);
    std::int64_t at = header_size;
    std::size_t r = 0, s = 0;
    while (r < runs.size() || s < songs.size()) {
        // At equal starts the run goes first. A song whose old place lies inside a run waits until
        // that whole run is laid out, as runs are not split.
        if (s < songs.size() && (r == runs.size() || songs[s].first < runs[r].start)) {
            song_at[songs[s++].second] = at;
            plan.pieces.push_back({true, 0, song_size});
            at += song_size;
        } else {
            runs[r].at = at;
            plan.pieces.push_back({false, runs[r].start, runs[r].end - runs[r].start});
            at += runs[r].end - runs[r].start;
            r++;
        }
    }
    if (added) {
        Lump lump{};
        // name must fit the eight-byte field, since all of it is copied; the zeroed Lump supplies
        // the padding.
        std::memcpy(lump.name, name.data(), name.size());
        lumps.push_back(lump);
        replaced.push_back(true);
        song_at.push_back(at);
        plan.pieces.push_back({true, 0, song_size});
        at += song_size;
    }

    // Every lump's new place: its song, its data where the run landed, or for a marker outside
    // every run the place of what followed it in the old file.
    for (std::size_t i = 0; i < lumps.size(); i++) {
        Lump &lump = lumps[i];
        if (replaced[i]) {
            lump.filepos = static_cast<std::int32_t>(song_at[i]);
            lump.size = static_cast<std::int32_t>(song_size);
            continue;
        }
        std::int64_t pos = lump.filepos;
        // next is the first run starting after pos, so only the run before it can hold pos. In the
        // example above, a marker at 24, inside the dropped data, takes B's new place, 30; one
        // beyond the last run gets the end of all pieces.
        auto next = std::upper_bound(runs.begin(), runs.end(), pos,
                                     [](std::int64_t p, const Run &x) { return p < x.start; });
        if (next != runs.begin() && pos <= std::prev(next)->end)
            lump.filepos =
                static_cast<std::int32_t>(std::prev(next)->at + pos - std::prev(next)->start);
        else
            lump.filepos = static_cast<std::int32_t>(next == runs.end() ? at : next->at);
    }
    finish(plan, wad.id, lumps);
    return plan;
}

Plan new_pwad(const std::string &name, const Bytes &song) {
    Lump lump{};
    lump.filepos = static_cast<std::int32_t>(header_size);
    lump.size = static_cast<std::int32_t>(song.size());
    std::memcpy(lump.name, name.data(), name.size());
    Plan plan;
    plan.song = &song;
    plan.pieces.push_back({true, 0, lump.size});
    finish(plan, "PWAD", {lump});
    return plan;
}

// Counts the directory too, so finish must have run: a 100-byte song in a new PWAD gives 12 + 16 +
// 100 = 128.
std::int64_t plan_size(const Plan &plan) {
    std::int64_t total = static_cast<std::int64_t>(plan.header.size() + plan.directory.size());
    for (const Piece &p : plan.pieces)
        total += p.size;
    return total;
}

} // namespace quavril
