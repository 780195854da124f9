#include "wad.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavril {

namespace {

constexpr std::int64_t header_size = 12, entry_size = 16;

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

bool read_at(int fd, Bytes &into, std::int64_t offset, std::size_t size) {
    into.resize(size);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n =
            pread(fd, into.data() + got, size - got, offset + static_cast<std::int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void add_bytes(Plan &plan, Bytes bytes) {
    Piece p;
    p.size = static_cast<std::int64_t>(bytes.size());
    p.bytes = std::move(bytes);
    plan.push_back(std::move(p));
}

// Lump data in directory order, then the directory; runs that lie together in the old file
// stay one piece, so they are copied in one go.
Plan assemble(const char *id, std::vector<Lump> lumps, const std::vector<const Bytes *> &replaced) {
    Plan plan;
    add_bytes(plan, {});
    std::int64_t at = header_size;
    for (std::size_t i = 0; i < lumps.size(); i++) {
        Lump &lump = lumps[i];
        if (replaced[i]) {
            add_bytes(plan, *replaced[i]);
        } else if (!plan.empty() && plan.back().from_old &&
                   plan.back().offset + plan.back().size == lump.filepos) {
            plan.back().size += lump.size;
        } else if (lump.size > 0) {
            Piece p;
            p.from_old = true;
            p.offset = lump.filepos;
            p.size = lump.size;
            plan.push_back(p);
        }
        lump.filepos = static_cast<std::int32_t>(at);
        at += lump.size;
    }
    Bytes header(id, id + 4);
    put32(header, static_cast<std::int32_t>(lumps.size()));
    put32(header, static_cast<std::int32_t>(at));
    plan.front().bytes = header;
    plan.front().size = header_size;
    Bytes directory;
    for (const Lump &lump : lumps) {
        put32(directory, lump.filepos);
        put32(directory, lump.size);
        directory.insert(directory.end(), lump.name, lump.name + 8);
    }
    add_bytes(plan, std::move(directory));
    return plan;
}

} // namespace

bool read_wad(const std::string &path, Wad &wad, std::string &problem) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    std::int64_t size = st.st_size;
    Bytes header, directory;
    problem.clear();
    if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (size < header_size || !read_at(fd, header, 0, header_size) ||
             (std::memcmp(header.data(), "IWAD", 4) != 0 &&
              std::memcmp(header.data(), "PWAD", 4) != 0))
        problem = "not a WAD file (no IWAD or PWAD header)";
    std::int64_t count = 0, offset = 0;
    if (problem.empty()) {
        count = get32(header, 4);
        offset = get32(header, 8);
        if (count < 0)
            problem = "the lump count is negative";
        else if (offset < 0)
            problem = "the directory offset is negative";
        else if (offset + count * entry_size > size)
            problem = "the directory lies outside the file";
        else if (!read_at(fd, directory, offset, static_cast<std::size_t>(count * entry_size)))
            problem = std::string("cannot read the directory: ") + std::strerror(errno);
    }
    close(fd);
    if (!problem.empty()) return false;
    std::memcpy(wad.id, header.data(), 4);
    wad.lumps.clear();
    for (std::int64_t i = 0; i < count; i++) {
        auto at = static_cast<std::size_t>(i * entry_size);
        Lump lump{};
        lump.filepos = get32(directory, at);
        lump.size = get32(directory, at + 4);
        std::memcpy(lump.name, directory.data() + at + 8, 8);
        if (lump.filepos < 0 || lump.size < 0 || std::int64_t{lump.filepos} + lump.size > size) {
            problem = "lump " + std::to_string(i) + " lies outside the file";
            return false;
        }
        wad.lumps.push_back(lump);
    }
    return true;
}

Plan with_lump(const Wad &wad, const std::string &name, const Bytes &song, bool &added) {
    std::vector<Lump> lumps = wad.lumps;
    std::vector<const Bytes *> replaced(lumps.size(), nullptr);
    added = true;
    for (std::size_t i = 0; i < lumps.size(); i++) {
        if (!same_name(lumps[i].name, name)) continue;
        lumps[i].size = static_cast<std::int32_t>(song.size());
        replaced[i] = &song;
        added = false;
    }
    if (added) {
        Lump lump{};
        lump.size = static_cast<std::int32_t>(song.size());
        std::memcpy(lump.name, name.data(), name.size());
        lumps.push_back(lump);
        replaced.push_back(&song);
    }
    return assemble(wad.id, lumps, replaced);
}

Plan new_pwad(const std::string &name, const Bytes &song) {
    Lump lump{};
    lump.size = static_cast<std::int32_t>(song.size());
    std::memcpy(lump.name, name.data(), name.size());
    return assemble("PWAD", {lump}, {&song});
}

std::int64_t plan_size(const Plan &plan) {
    std::int64_t total = 0;
    for (const Piece &p : plan)
        total += p.size;
    return total;
}

} // namespace quavril
