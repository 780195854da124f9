// The WAD check on any file, and the plan of a changed file for whatever it accepts: every run
// taken from the old file lies inside it, and the sizes add up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "wad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static int fd = memfd_create("wad", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    quavril::Wad wad;
    std::string problem;
    if (!quavril::read_wad(path, wad, problem)) {
        if (problem.empty()) std::abort();
        return 0;
    }
    quavril::Bytes song(37, 'x');
    bool added;
    quavril::Plan plan = quavril::with_lump(wad, "D_E1M1", song, added);
    std::int64_t total = 0, lumps = 0;
    for (const quavril::Piece &p : plan) {
        if (p.from_old &&
            (p.offset < 0 || p.size < 0 || p.offset + p.size > static_cast<std::int64_t>(size)))
            std::abort();
        if (!p.from_old && p.size != static_cast<std::int64_t>(p.bytes.size())) std::abort();
        total += p.size;
    }
    for (const quavril::Lump &l : wad.lumps)
        lumps += l.size;
    (void)lumps;
    if (total != quavril::plan_size(plan)) std::abort();
    return 0;
}
