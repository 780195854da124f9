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

const std::string &told() {
    return told_line;
}

void fail(Status status, const std::string &message) {
    std::fprintf(stderr, "quavril: %s\n", message.c_str());
    if (status == bad_command_line) std::fputs(usage, stderr);
    std::exit(status);
}

void new_file_made(Status written, const std::string &out, const std::string &why) {
    if (written == not_written)
        fail(not_written, "cannot write " + shown(out) + ": " + why + " (nothing was created)");
}

int finished(Status written, const std::string &out, const std::string &why) {
    if (written == not_durable)
        std::fprintf(stderr, "quavril: %s is made, but %s\n", shown(out).c_str(), why.c_str());
    return written;
}

bool lump_name(const std::string &word, std::string &name) {
    if (word.size() < 3 || word.size() > 8 || (word[0] != 'd' && word[0] != 'D') || word[1] != '_')
        return false;
    name = upper_ascii(word);
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string level_lump(const Options &options) {
    if (options.words.empty()) fail(bad_command_line, "no level word (such as d_e1m3)");
    std::string name;
    if (!lump_name(options.words[0], name))
        fail(bad_command_line, shown(options.words[0]) +
                                   " names no music lump (d_ and 1 to 6 of A-Z, 0-9, _, such "
                                   "as d_e1m3)");
    return name;
}

std::string wad_of(const Options &options) {
    std::string path = options.value("-f"), why;
    if (!options.has("-f") && !find_iwad(path, why))
        fail(bad_input, why + "; name the WAD with -f");
    return path;
}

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
    if (looks_like_midi(song))
        fail(bad_input,
             shown(path) + " is a MIDI file, not a MUS song; --mus makes a MUS song of it");
    std::string problem;
    if (!mus_check(song, problem)) fail(bad_input, shown(path) + ": " + problem);
    return song;
}

std::string output_name(const std::string &input, const char *extension) {
    std::size_t slash = input.rfind('/'), dot = input.rfind('.');
    bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? input.substr(0, dot) : input) + extension;
}

} // namespace quavril
