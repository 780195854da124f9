/*
 * Checks a WAD's header and directory, and works out the layout of a new file with a lump put in,
 * replaced or removed, without copying the lumps' data. read_wad and parse_wad fill a Wad through
 * parse_header and then parse_directory. with_lump and without_lump turn it into a Plan: kept_runs
 * gathers the old data to keep, the runs get new places from byte 12 on, move_lumps rewrites the
 * directory positions from those places, and finish comes last because the directory's place
 * depends on the size of the pieces.
 */
#include "wad.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

namespace quavril {

namespace {

constexpr std::int64_t header_size = 12, entry_size = 16;

// Only the stored name is raised to upper case, so name has to come in upper case. Bytes after the
// stored name's NUL do not count: D_E1M1 matches a stored d_e1m1 at the seventh byte, whatever the
// eighth holds.
bool same_name(const char (&stored)[8], const std::string &name) {
    for (std::size_t i = 0; i < 8; i++) {
        char want = i < name.size() ? name[i] : '\0';
        char have = upper_ascii(stored[i]);
        if (have != want) return false;
        if (want == '\0') return true; // the rest of a short name is padding
    }
    return true;
}

bool read_bytes(const ReadAt &read, Bytes &into, std::int64_t offset, std::size_t size) {
    into.resize(size);
    long got = read(into.data(), size, offset);
    if (got >= 0 && static_cast<std::size_t>(got) < size) errno = EIO; // the file shrank under us
    return got >= 0 && static_cast<std::size_t>(got) == size;
}

// The header of a WAD of size bytes: its id, and where its directory lies. False with why.
bool parse_header(const Bytes &header, std::int64_t size, Wad &wad, std::int64_t &count,
                  std::int64_t &offset, std::string &why) {
    if (size < header_size || header.size() < header_size ||
        (!is_iwad(header.data()) && !is_pwad(header.data()))) {
        why = "not a WAD file (no IWAD or PWAD header)";
        return false;
    }
    count = get32(header, 4);
    offset = get32(header, 8);
    if (count < 0) {
        why = "the lump count is negative";
        return false;
    }
    if (offset < 0) {
        why = "the directory offset is negative";
        return false;
    }
    // Checked before read_wad makes room for the directory, so a false count cannot ask for more
    // than 4194304 * 16 bytes.
    if (count > max_lumps) {
        why = "the directory claims " + std::to_string(count) + " lumps, more than the " +
              std::to_string(max_lumps) + " this tool reads";
        return false;
    }
    // Three entries at byte 60 end at 60 + 48 = 108, which is refused in a file of 100 bytes; two
    // entries end at 92 and pass.
    if (offset + count * entry_size > size) {
        why = "the directory lies outside the file (" + std::to_string(count) +
              " entries at byte " + std::to_string(offset) + " of " + std::to_string(size) + ")";
        return false;
    }
    std::memcpy(wad.id, header.data(), 4);
    return true;
}

// The directory's count entries, each lump inside a file of size bytes.
bool parse_directory(const Bytes &directory, std::int64_t count, std::int64_t size, Wad &wad,
                     std::string &why) {
    // On failure wad.lumps holds the entries before the bad one, so the result counts only when
    // this returns true.
    wad.lumps.clear();
    wad.lumps.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; i++) {
        auto at = static_cast<std::size_t>(i * entry_size);
        Lump lump{};
        lump.filepos = get32(directory, at);
        lump.size = get32(directory, at + 4);
        std::memcpy(lump.name, directory.data() + at + 8, 8);
        // One operand is widened because the sum could pass the 32-bit range. Empty lumps are
        // checked too: a marker may point at the very end of the file but not past it.
        if (lump.filepos < 0 || lump.size < 0 || std::int64_t{lump.filepos} + lump.size > size) {
            why = "lump " + std::to_string(i) + " lies outside the file";
            return false;
        }
        wad.lumps.push_back(lump);
    }
    return true;
}

// A stretch of the old file's data that the new file keeps, and where it lands there.
struct Run {
    std::int64_t start, end, at;
};

// The lumps must have their new positions and the pieces must be complete by now: pieces of 100
// and 50 bytes put the directory at 12 + 150 = 162. id needs no NUL, as just four bytes are taken.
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

bool read_wad(const ReadAt &read, std::int64_t size, Wad &wad, std::string &why) {
    Bytes header, directory;
    std::int64_t count, offset;
    // A file under 12 bytes asks for no bytes, so that parse_header refuses it as no WAD.
    if (!read_bytes(read, header, 0, size < header_size ? 0 : header_size)) {
        why = std::string("cannot read the header: ") + std::strerror(errno);
        return false;
    }
    if (!parse_header(header, size, wad, count, offset, why)) return false;
    if (!read_bytes(read, directory, offset, static_cast<std::size_t>(count * entry_size))) {
        why = std::string("cannot read the directory: ") + std::strerror(errno);
        return false;
    }
    return parse_directory(directory, count, size, wad, why);
}

bool parse_wad(const Bytes &file, Wad &wad, std::string &why) {
    auto size = static_cast<std::int64_t>(file.size());
    std::int64_t count, offset;
    Bytes header(file.begin(), file.begin() + std::min<std::int64_t>(size, header_size));
    if (!parse_header(header, size, wad, count, offset, why)) return false;
    // parse_header has to pass first: it shows that this range lies inside the file.
    Bytes directory(file.begin() + offset, file.begin() + offset + count * entry_size);
    return parse_directory(directory, count, size, wad, why);
}

namespace {

// The kept lumps' data as runs of the old file, in its order; runs that touch or overlap are
// one run.
std::vector<Run> kept_runs(const std::vector<Lump> &lumps, const std::vector<bool> &replaced) {
    std::vector<Run> kept, runs;
    for (std::size_t i = 0; i < lumps.size(); i++)
        if (!replaced[i] && lumps[i].size > 0)
            kept.push_back({lumps[i].filepos, std::int64_t{lumps[i].filepos} + lumps[i].size, 0});
    // Directory order need not be file order, and the merge compares each stretch only with the
    // last run, so it needs them sorted by start.
    std::sort(kept.begin(), kept.end(),
              [](const Run &a, const Run &b) { return a.start < b.start; });
    for (const Run &k : kept) {
        // Stretches 12-50 and 50-80 become 12-80, while 20-40 inside 12-100 changes nothing, hence
        // the max. Data shared by several lumps is thus kept once, and bytes that no kept lump
        // covers drop out.
        if (!runs.empty() && k.start <= runs.back().end)
            runs.back().end = std::max(runs.back().end, k.end);
        else
            runs.push_back(k);
    }
    return runs;
}

// Every lump's new place: its song, its data where its run landed, or for a marker outside
// every run the place of what followed it in the old file (end, past the last run).
void move_lumps(std::vector<Lump> &lumps, const std::vector<bool> &replaced,
                const std::vector<Run> &runs, const std::vector<std::int64_t> &song_at,
                std::int64_t song_size, std::int64_t end) {
    for (std::size_t i = 0; i < lumps.size(); i++) {
        Lump &lump = lumps[i];
        if (replaced[i]) {
            lump.filepos = static_cast<std::int32_t>(song_at[i]);
            lump.size = static_cast<std::int32_t>(song_size);
            continue;
        }
        std::int64_t pos = lump.filepos;
        // The last run starting at or before pos is the only one that can hold it. With a run
        // 100-200 landing at 12, pos 150 becomes 12 + 150 - 100 = 62. A marker at 200 still counts
        // as that run's end and becomes 112; one at 0, before every run, takes the first run's
        // place.
        auto next = std::upper_bound(runs.begin(), runs.end(), pos,
                                     [](std::int64_t p, const Run &x) { return p < x.start; });
        if (next != runs.begin() && pos <= std::prev(next)->end)
            lump.filepos =
                static_cast<std::int32_t>(std::prev(next)->at + pos - std::prev(next)->start);
        else
            lump.filepos = static_cast<std::int32_t>(next == runs.end() ? end : next->at);
    }
}

} // namespace

Plan with_lump(const Wad &wad, const std::string &name, const Bytes &song, bool &added) {
    std::vector<Lump> lumps = wad.lumps;
    std::vector<bool> replaced(lumps.size(), false);
    std::vector<std::pair<std::int64_t, std::size_t>> songs; // a replaced lump's old place
    for (std::size_t i = 0; i < lumps.size(); i++) {
        replaced[i] = same_name(lumps[i].name, name);
        if (replaced[i]) songs.push_back({lumps[i].filepos, i});
    }
    added = songs.empty();
    std::vector<Run> runs = kept_runs(lumps, replaced);
    // Stable, so lumps that share an old place get their songs in directory order.
    std::stable_sort(songs.begin(), songs.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    // The runs and the songs laid out: each song where its lump began, after a run that covers
    // that place; an added lump's song last.
    Plan plan;
    // The plan points at the caller's song, which has to outlive it.
    plan.song = &song;
    const auto song_size = static_cast<std::int64_t>(song.size());
    std::vector<std::int64_t> song_at(lumps.size(), 0);
    std::int64_t at = header_size;
    std::size_t r = 0, s = 0;
    while (r < runs.size() || s < songs.size()) {
        // At equal places the run goes first. Take runs 12-50 and 80-120, a replaced lump at 50
        // and a song of 40 bytes: the first run lands at 12, the song at 50, the second run at 90,
        // and the data ends at 130.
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
        // The zeroed name supplies the NUL padding; the copy needs a name of at most 8 bytes.
        Lump lump{};
        std::memcpy(lump.name, name.data(), name.size());
        lumps.push_back(lump);
        // lumps, replaced and song_at share one index, so each grows with the new entry.
        replaced.push_back(true);
        song_at.push_back(at);
        plan.pieces.push_back({true, 0, song_size});
        at += song_size;
    }
    move_lumps(lumps, replaced, runs, song_at, song_size, at);
    finish(plan, wad.id, lumps);
    return plan;
}

Plan without_lump(const Wad &wad, const std::string &name, int &removed) {
    std::vector<Lump> lumps = wad.lumps;
    std::vector<bool> gone(lumps.size(), false);
    removed = 0;
    for (std::size_t i = 0; i < lumps.size(); i++) {
        gone[i] = same_name(lumps[i].name, name);
        removed += gone[i];
    }
    std::vector<Run> runs = kept_runs(lumps, gone);
    Plan plan;
    std::int64_t at = header_size;
    for (Run &run : runs) {
        run.at = at;
        plan.pieces.push_back({false, run.start, run.end - run.start});
        at += run.end - run.start;
    }
    // The removed entries are still in lumps so that gone matches by index; they get position 0
    // and size 0 here and are dropped just below.
    move_lumps(lumps, gone, runs, std::vector<std::int64_t>(lumps.size(), 0), 0, at);
    std::vector<Lump> kept;
    for (std::size_t i = 0; i < lumps.size(); i++)
        if (!gone[i]) kept.push_back(lumps[i]);
    finish(plan, wad.id, kept);
    return plan;
}

// The song starts right after the header, at byte 12; name must fit in 8 bytes.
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

std::int64_t plan_lumps(const Plan &plan) {
    return static_cast<std::int64_t>(plan.directory.size()) / entry_size;
}

// A new PWAD with a song of 100 bytes comes to 12 + 16 + 100 = 128.
std::int64_t plan_size(const Plan &plan) {
    std::int64_t total = static_cast<std::int64_t>(plan.header.size() + plan.directory.size());
    for (const Piece &p : plan.pieces)
        total += p.size;
    return total;
}

} // namespace quavril
