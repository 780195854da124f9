// LEVEL [-f WAD] -s SONG: the song put into a WAD as a level's music lump.
#include <cstdio>

#include "command_kit.h"
#include "commands.h"
#include "text.h"
#include "wad_change.h"

namespace quavril {

namespace {

// The change: the song put into the WAD at wad_path as the lump name, or a new PWAD made.
int change_wad(const std::string &name, const Bytes &song, const std::string &wad_path) {
    bool added = true;
    Planner plan = [&](const Wad *wad, Plan &made_plan, std::string &) {
        made_plan = wad ? with_lump(*wad, name, song, added) : new_pwad(name, song);
        return done;
    };
    Made made;
    std::string why;
    Status status = change_wad_file(wad_path, plan, made, why);
    if (status != done && status != not_durable) fail(status, why);
    std::string wad_name = shown(wad_path), size = " (" + std::to_string(song.size()) + " bytes)";
    if (made == Made::created)
        tell(wad_name + " created with " + name + size);
    else
        tell(name + (added ? " added to " : " replaced in ") + wad_name + size);
    if (status == not_durable) std::fprintf(stderr, "quavril: %s\n", why.c_str());
    return status;
}

} // namespace

int put_song(const Options &options) {
    if (options.words.size() > 1)
        fail(bad_command_line, "one level word only, not also " + shown(options.words[1]));
    std::string name = level_lump(options);
    if (!options.has("-s")) fail(bad_command_line, "no song: -s SONG is needed");
    // Everything is checked before anything is written.
    Bytes song = checked_song(options.value("-s"));
    return change_wad(name, song, wad_of(options));
}

} // namespace quavril
