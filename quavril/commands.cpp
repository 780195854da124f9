/*
 * Maps the first word of a command line to a row of one static table, which pairs that word with
 * the flags the command takes and the function that does its work. Only the help and version
 * bodies live here; the other rows point to functions declared in the header. A first word that
 * matches no row falls through to the last one, the change of a WAD.
 */
#include "commands.h"

#include <cstdio>
#include <iterator>

#include "status.h"

namespace quavril {

// The header's extern declaration gives this const array external linkage; without it the name
// would be local to this file. The text is kept by hand apart from the table below, so a new
// command or flag has to be added in both.
const char usage[] =
    "usage: quavril LEVEL [-f WAD] -s SONG\n"
    "       quavril --remove LEVEL -f WAD\n"
    "       quavril --levels [-f WAD]\n"
    "       quavril --midi SONG [OUT]\n"
    "       quavril --mus [--cut] MIDI [OUT]\n"
    "       quavril --list [WAD]\n"
    "       quavril --extract LEVEL [-f WAD] [OUT]\n"
    "       quavril --play SONG|LEVEL [-f WAD] [--synth fm|gm] [--opl3] [--bank FILE]\n"
    "                      [--soundfont SF2] [--wav OUT]\n"
    "Puts SONG, a MUS song or a MIDI file (made a MUS song as --mus makes it, cut as --cut\n"
    "cuts it), into WAD as the music of LEVEL: a level (e1m1 to e3m9, map01 to map32) or its\n"
    "music lump (d_ and its name, such as d_e1m3 or d_runnin).\n"
    "Without -f, the game's IWAD named by qvface.ini (the IWAD or its directory) is changed.\n"
    "A WAD is backed up once as WAD.bak before its first change.\n"
    "--remove takes LEVEL's music out of the PWAD WAD: the level plays the IWAD's again.\n"
    "--levels prints the IWAD's levels in the game's order: level, music lump, and the kind,\n"
    "size and length of the music that plays there (WAD's where it has the lump).\n"
    "--midi writes SONG as a standard MIDI file, to OUT or to SONG's name with .mid,\n"
    "so that any MIDI player lets you hear it first.\n"
    "--mus writes the MIDI file MIDI as a MUS song, to OUT or to an 8.3 name made of its\n"
    "name here; with --cut, a song too long for a MUS score is kept up to the last bar line\n"
    "that fits.\n"
    "--list prints the music lumps of WAD (without it, the IWAD): name, kind, size, length.\n"
    "--extract writes the lump LEVEL's bytes to OUT or to its name with .MUS, .mid or .lmp.\n"
    "--play plays a MUS song, a MIDI file or a level's music as the game plays it; with --wav,\n"
    "into a new WAV file. QUAVRIL_AUDIO names the audio driver, or file:PATH to record.\n"
    "--synth fm plays the game's FM sound (an emulated OPL2 chip, OPL3 with --opl3) with the\n"
    "instrument bank GENMIDI of --bank (a WAD or the lump), else of the -f WAD, else of the IWAD;\n"
    "--synth gm plays General MIDI through a SoundFont. Without --synth: QUAVRIL_SYNTH, else\n"
    "General MIDI where a SoundFont is named, else FM where a bank is found, else General MIDI.\n";

namespace {

// The unnamed parameter is there only to fit the table's function pointer type.
int help(const Options &) {
    std::fputs(usage, stdout);
    return done;
}

int version(const Options &) {
    std::fputs("quavril 1.0\n", stdout);
    return done;
}

// Shared by the rows that take -f. The second string words the value that follows a flag; nullptr
// there marks a flag that stands alone, such as --cut.
const Flag wad_flag = {"-f", "a file name"};

// The change last: it is the command of every line whose first word names no other.
const Command commands[] = {
    {"--help", {}, help},
    {"--version", {}, version},
    {"--midi", {}, export_midi},
    {"--mus", {{"--cut", nullptr}}, import_midi},
    {"--list", {wad_flag}, list_music},
    {"--levels", {wad_flag}, list_levels},
    {"--remove", {wad_flag}, remove_lump},
    {"--extract", {wad_flag}, extract_lump},
    {"--play",
     {wad_flag,
      {"--synth", "fm or gm"},
      {"--opl3", nullptr},
      {"--bank", "a file name"},
      {"--soundfont", "a file name"},
      {"--wav", "a file name"}},
     play_song},
    {nullptr, {wad_flag, {"-s", "a file name"}}, put_song},
};

} // namespace

// The reference is to a row of the static table, so the caller has nothing to free.
const Command &command_for(const std::string &first) {
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    for (const Command &command : commands)
        if (command.name && first == command.name) return command;
    // For example, e1m3 equals no name and gets put_song, as do an empty word and a mistyped
    // option.
    return commands[std::size(commands) - 1];
}

} // namespace quavril
