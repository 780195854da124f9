/*
 * Shared steps that turn command-line words and paths into checked lump names, WADs and songs, and
 * report how a run went. Failures here go through fail, which ends the process, so a helper that
 * returns has a usable result and its caller tests nothing. Messages about trouble go to standard
 * error, while tell writes to standard output and keeps its last line for told.
 */
#include "command_kit.h"

#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "game.h"
#include "io.h"
#include "midi.h"
#include "mus.h"
#include "text.h"

namespace quavril {

namespace {

std::string told_line;

} // namespace

void tell(const std::string &line) {
    told_line = line;
    std::printf("%s\n", line.c_str());
}

// The reference is to the one stored line, so the next tell changes what it shows; copy it to keep
// it.
const std::string &told() {
    return told_line;
}

// Does not return, and callers rely on that. std::exit does not run the destructors of the
// callers' local objects. not_durable has the same value as bad_command_line, so it would get the
// usage hint here; finished is the one that reports it.
void fail(Status status, const std::string &message) {
    // A slip on the command line is told in one line; the usage is --help's.
    std::fprintf(stderr, "quavril: %s%s\n", message.c_str(),
                 status == bad_command_line ? "; quavril --help shows the usage" : "");
    std::exit(status);
}

// Returns for done and not_durable alike, since in both the file exists.
void new_file_made(Status written, const std::string &out, const std::string &why) {
    if (written == not_written)
        fail(not_written, "cannot write " + shown(out) + ": " + why + " (nothing was created)");
}

// The status doubles as the exit code. not_written passes through without a message, so
// new_file_made has to come first.
int finished(Status written, const std::string &out, const std::string &why) {
    if (written == not_durable)
        std::fprintf(stderr, "quavril: %s is made, but %s\n", shown(out).c_str(), why.c_str());
    return written;
}

// name is set before its characters are checked, so it may hold a refused word when the result is
// false. d_e1m3 gives D_E1M3; d_ alone is too short.
bool lump_name(const std::string &word, std::string &name) {
    if (word.size() < 3 || word.size() > 8 || (word[0] != 'd' && word[0] != 'D') || word[1] != '_')
        return false;
    name = upper_ascii(word);
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string level_lump(const Options &options) {
    if (options.words.empty()) fail(bad_command_line, "no level word (such as e1m3 or d_e1m3)");
    const std::string &word = options.words[0];
    std::string name, why;
    switch (level_word(word, name, why)) {
    case LevelWord::level: return name;
    // No break is needed, as fail ends the run.
    case LevelWord::refused: fail(bad_input, why);
    case LevelWord::not_a_level: break;
    }
    // Tried only after level_word finds no level, so a word that could be read both ways counts as
    // a level.
    if (!lump_name(word, name))
        fail(bad_command_line, shown(word) +
                                   " names no level and no music lump (a level such as e1m3 or "
                                   "map01, or d_ and 1 to 6 of A-Z, 0-9, _, such as d_e1m3)");
    if (std::string warning = unplayed_lump_warning(name); !warning.empty()) warn(warning);
    return name;
}

std::string lump_label(const std::string &lump) {
    std::string level = level_playing(lump);
    return level.empty() ? lump : lump + " (" + level + ")";
}

void warn(const std::string &warning) {
    std::fprintf(stderr, "quavril: %s\n", warning.c_str());
}

void warn_of_pwad_name(const std::string &path) {
    std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() >= 4 && upper_ascii(base.substr(base.size() - 4)) == ".WAD") return;
    warn(shown(path) +
         ": the game loads a file whose name does not end in .wad as a single lump, so no "
         "level plays its music; name it " +
         shown(path) + ".wad");
}

std::string wad_of(const Options &options) {
    std::string path = options.value("-f"), why;
    if (!options.has("-f") && !find_iwad(path, why))
        fail(bad_input, why + "; name the WAD with -f");
    return path;
}

// The open file goes back through file beside the Wad, so a caller can read on from the very file
// that was checked instead of opening path again.
Wad opened_wad(const std::string &path, OpenFile &file) {
    std::string why;
    Wad wad;
    if (open_regular(path, file, why) != Opened::ok)
        fail(bad_input, "cannot read " + shown(path) + ": " + why);
    if (!read_wad(reader_of(file.fd.get()), file.st.st_size, wad, why))
        fail(bad_input, shown(path) + ": " + why);
    return wad;
}

Bytes checked_song(const std::string &path) {
    std::string why;
    Bytes song;
    if (!read_file(path, max_song_size, song, why))
        fail(bad_input, "cannot read " + shown(path) + ": " + why);
    // Asked before mus_check, so that a MIDI file gets the advice about --mus and not a complaint
    // about a malformed song.
    if (looks_like_midi(song))
        fail(bad_input,
             shown(path) + " is a MIDI file, not a MUS song; --mus makes a MUS song of it");
    std::string problem;
    if (!mus_check(song, problem)) fail(bad_input, shown(path) + ": " + problem);
    return song;
}

std::string output_name(const std::string &input, const char *extension) {
    std::size_t slash = input.rfind('/'), dot = input.rfind('.');
    // A dot before the last slash belongs to a directory: with .mid, songs/a.mus gives
    // songs/a.mid, but dir.d/tune gives dir.d/tune.mid.
    bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? input.substr(0, dot) : input) + extension;
}

} // namespace quavril
