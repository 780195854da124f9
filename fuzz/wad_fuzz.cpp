// The WAD check on any file, and the plan of a changed file for whatever it accepts: every run
// taken from the old file lies inside it, every lump lies inside the new file, and the sizes
// add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bytes.h"
#include "wad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    quavril::Bytes file(data, data + size);
    file.shrink_to_fit(); // so that AddressSanitizer sees a read past the end
    quavril::Wad wad;
    std::string problem;
    if (!quavril::parse_wad(file, wad, problem)) {
        if (problem.empty()) std::abort();
        return 0;
    }
    quavril::Bytes song(37, 'x');
    bool added;
    quavril::Plan plan = quavril::with_lump(wad, "D_E1M1", song, added);
    std::int64_t total = 12;
    for (const quavril::Piece &p : plan.pieces) {
        if (!p.song &&
            (p.offset < 0 || p.size <= 0 || p.offset + p.size > static_cast<std::int64_t>(size)))
            std::abort();
        if (p.song && p.size != 37) std::abort();
        total += p.size;
    }
    if (plan.header.size() != 12 || quavril::get32(plan.header, 8) != total) std::abort();
    std::size_t count = wad.lumps.size() + (added ? 1 : 0);
    if (plan.directory.size() != 16 * count) std::abort();
    for (std::size_t i = 0; i < count; i++) {
        std::int64_t pos = quavril::get32(plan.directory, 16 * i),
                     len = quavril::get32(plan.directory, 16 * i + 4);
        if (pos < 0 || len < 0 || pos + len > total) std::abort();
    }
    if (total + static_cast<std::int64_t>(plan.directory.size()) != quavril::plan_size(plan))
        std::abort();
    return 0;
}
