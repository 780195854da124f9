// --list, --levels and --extract: the music lumps of a WAD, the levels of the game and the music
// each plays, and one lump's bytes as a file.
#include <cstdio>

#include "command_kit.h"
#include "commands.h"
#include "game.h"
#include "io.h"
#include "lumps.h"
#include "midi.h"
#include "mus.h"
#include "text.h"

namespace quavril {

namespace {

// What a music lump holds, in --list's columns: its kind, its size and how long it plays.
std::string kind_size_length(const OpenFile &file, const Lump &lump) {
    // A music lump is small; one too large to be a song is only named and sized.
    Bytes data = lump_bytes(file, lump, max_midi_size);
    const LumpKind &kind = kind_of(data);
    std::uint64_t ticks = 0;
    bool timed = static_cast<std::size_t>(lump.size) == data.size() && kind.length &&
                 kind.length(data, ticks);
    char line[64];
    std::snprintf(line, sizeof line, "%-5s %6d bytes  %s", kind.name, lump.size,
                  timed ? minutes_seconds(ticks).c_str() : "-");
    return line;
}

// The last lump called name (upper case) of wad, or null.
const Lump *last_lump(const Wad &wad, const std::string &name) {
    const Lump *found = nullptr;
    for (const Lump &lump : wad.lumps)
        if (upper_ascii(lump_name_of(lump)) == name) found = &lump;
    return found;
}

} // namespace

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
        std::printf("%-8s %s\n", shown(name).c_str(), kind_size_length(file, lump).c_str());
    }
    return done;
}

int list_levels(const Options &options) {
    if (!options.words.empty())
        fail(bad_command_line, "--levels takes no word, not " + shown(options.words[0]));
    std::string iwad_path, why;
    const Wad *iwad = nullptr;
    if (!game_iwad(iwad_path, iwad, why)) fail(bad_input, why);
    OpenFile iwad_file, pwad_file;
    std::string problem;
    if (open_regular(iwad_path, iwad_file, problem) != Opened::ok)
        fail(bad_input, "cannot read " + shown(iwad_path) + ": " + problem);
    Wad pwad;
    if (options.has("-f")) pwad = opened_wad(options.value("-f"), pwad_file);
    std::vector<Level> levels = levels_of(*iwad);
    if (levels.empty())
        fail(bad_input, shown(iwad_path) + " holds no levels (no maps E1M1 to E3M9 or MAP01 to "
                                           "MAP32)");
    for (const Level &level : levels) {
        if (level.lump.empty()) {
            std::printf("%-6s -\n", level.name.c_str());
            continue;
        }
        // The music that plays there now: the PWAD's where it has the lump, else the IWAD's.
        const Lump *lump = options.has("-f") ? last_lump(pwad, level.lump) : nullptr;
        const OpenFile &file = lump ? pwad_file : iwad_file;
        if (!lump) lump = last_lump(*iwad, level.lump);
        std::printf("%-6s %-8s %s\n", level.name.c_str(), level.lump.c_str(),
                    lump ? kind_size_length(file, *lump).c_str() : "-");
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
