// The tool's commands: the first word of the line chooses one (none of theirs: the change of a
// WAD), the option reader reads the rest by the flags it takes, and its body does the work.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace quavril {

extern const char usage[];

struct Command {
    const char *name; // the first word; nullptr for the change, which takes the whole line
    std::vector<Flag> flags;
    int (*run)(const Options &options);
};

// The command that the first word of the line chooses.
const Command &command_for(const std::string &first);

// The bodies.
int put_song(const Options &options);     // LEVEL [-f WAD] -s SONG
int remove_lump(const Options &options);  // --remove
int list_levels(const Options &options);  // --levels
int export_midi(const Options &options);  // --midi
int import_midi(const Options &options);  // --mus
int list_music(const Options &options);   // --list
int extract_lump(const Options &options); // --extract
int play_song(const Options &options);    // --play

} // namespace quavril
