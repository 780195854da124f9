// What the commands share: how a run ends and tells what it made, and the words, songs and
// WADs of a command line checked the same way by every command.
#pragma once

#include <string>

#include "bytes.h"
#include "files.h"
#include "options.h"
#include "status.h"
#include "wad.h"

namespace quavril {

// The line that tells what the run made, on standard output; kept, so that it is said again
// on standard error when standard output cannot take it.
void tell(const std::string &line);
const std::string &told();

// The end of the run with status and message on standard error.
[[noreturn]] void fail(Status status, const std::string &message);

// A new file's write: the end of the run with status 3 when nothing was made.
void new_file_made(Status written, const std::string &out, const std::string &why);

// The run's status once the new file out is made and told: not_durable says why.
int finished(Status written, const std::string &out, const std::string &why);

// The music lump of a level word: d_ and 1 to 6 of A-Z, 0-9 and _, in upper case. Nothing
// else, so that a slip never overwrites a map or a palette.
bool lump_name(const std::string &word, std::string &name);

// The music lump that the first word names (d_ and a lump's name, or a level's name such as
// e1m3 or map01), or the end of the run. A lump that no game plays is taken with a warning.
std::string level_lump(const Options &options);

// A music lump as the lines that tell what was done name it: with the level that plays it,
// "D_RUNNIN (map01)", where one does.
std::string lump_label(const std::string &lump);

// A warning on standard error.
void warn(const std::string &warning);

// The warning for a PWAD whose name the game would not load as a WAD.
void warn_of_pwad_name(const std::string &path);

// The WAD of -f, or the game's IWAD, or the end of the run.
std::string wad_of(const Options &options);

// A WAD opened and read for looking at, or the end of the run with status 2.
Wad opened_wad(const std::string &path, OpenFile &file);

// The MUS song at path, read and checked, or the end of the run.
Bytes checked_song(const std::string &path);

// OUT, or the input's name with its extension replaced.
std::string output_name(const std::string &input, const char *extension);

} // namespace quavril
