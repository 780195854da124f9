// --list and --extract: the music lumps of a WAD, and one lump's bytes as a file.
#include <cstdio>

#include "command_kit.h"
#include "commands.h"
#include "io.h"
#include "lumps.h"
#include "midi.h"
#include "mus.h"
#include "text.h"

namespace quavril {

int list_music(const Options &options) {
    if (options.has("-f") || options.words.size() > 1)
        fail(bad_command_line, "--list takes one WAD at most");
    Options chosen = options;
    if (options.words.size() == 1) chosen.given["-f"] = options.words[0];
    OpenFile file;
    Wad wad = opened_wad(wad_of(chosen), file);
    for (const Lump &lump : wad.lumps) {
        std::string name = lump_name_of(lump);
        if (upper_ascii(name).compare(0, 2, "D_") != 0) continue;
        // A music lump is small; one too large to be a song is only named and sized.
        Bytes data = lump_bytes(file, lump, max_midi_size);
        const LumpKind &kind = kind_of(data);
        std::uint64_t ticks = 0;
        bool timed = static_cast<std::size_t>(lump.size) == data.size() && kind.length &&
                     kind.length(data, ticks);
        std::printf("%-8s %-5s %6d bytes  %s\n", shown(name).c_str(), kind.name, lump.size,
                    timed ? minutes_seconds(ticks).c_str() : "-");
    }
    return done;
}

int extract_lump(const Options &options) {
    std::string name = level_lump(options);
    if (options.words.size() > 2) fail(bad_command_line, "--extract takes one output file at most");
    std::string wad_path = wad_of(options);
    OpenFile file;
    Wad wad = opened_wad(wad_path, file);
    int count;
    const Lump *found = played_lump(wad, name, wad_path, count);
    std::string out = options.words.size() == 2
                          ? options.words[1]
                          : name + kind_of(lump_bytes(file, *found, 12)).extension;
    std::string why;
    auto copy = [&](int fd) { return copy_range(file.fd.get(), fd, found->filepos, found->size); };
    Status written = write_new_file(out, copy, why);
    new_file_made(written, out, why);
    if (count > 1)
        std::fprintf(stderr,
                     "quavril: %s holds %d lumps %s; the last, which the game plays, was "
                     "written\n",
                     shown(wad_path).c_str(), count, name.c_str());
    tell(shown(out) + " written from " + name + " in " + shown(wad_path) + " (" +
         std::to_string(found->size) + " bytes)");
    return finished(written, out, why);
}

} // namespace quavril
