// quavril: puts a song into a WAD file as a level's music lump.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "files.h"
#include "mus.h"
#include "wad.h"

using namespace quavril;

namespace {

enum Status { done = 0, bad_command_line = 1, bad_input = 2, not_written = 3 };

const char usage[] =
    "usage: quavril LEVEL [-f WAD] -s SONG\n"
    "Puts the MUS song SONG into WAD as the music lump LEVEL (such as d_e1m3).\n"
    "Without -f, the game's IWAD in the directory named by qvface.ini is changed.\n"
    "A WAD is backed up once as WAD.bak before its first change.\n";

[[noreturn]] void fail(Status status, const std::string &message) {
    std::fprintf(stderr, "quavril: %s\n", message.c_str());
    if (status == bad_command_line) std::fputs(usage, stderr);
    std::exit(status);
}

// The lump name of a level word: upper case, 3 to 8 of A-Z, 0-9 and _.
bool lump_name(const std::string &word, std::string &name) {
    if (word.size() < 3 || word.size() > 8) return false;
    name.clear();
    for (char c : word) {
        char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) return false;
        name += u;
    }
    return true;
}

// The real file behind a link, so that the link is kept and its target changed.
std::string resolved(const std::string &path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

} // namespace

int main(int argc, char **argv) {
    // A file size limit must fail a write, not kill the program half way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor may a closed standard output turn a finished change into a failure.
    std::signal(SIGPIPE, SIG_IGN);

    std::string level, wad_path, song_path;
    bool have_level = false, have_wad = false, have_song = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return done;
        }
        if (arg == "--version") {
            std::puts("quavril 1.0");
            return done;
        }
        if (arg == "-f" || arg == "-s") {
            if (i + 1 == argc) fail(bad_command_line, arg + " needs a file name after it");
            (arg == "-f" ? wad_path : song_path) = argv[++i];
            (arg == "-f" ? have_wad : have_song) = true;
        } else if (!arg.empty() && arg[0] == '-') {
            fail(bad_command_line, "unknown option " + arg);
        } else if (!have_level) {
            level = arg;
            have_level = true;
        } else {
            fail(bad_command_line, "one level word only, not also " + arg);
        }
    }
    if (!have_level) fail(bad_command_line, "no level word (such as d_e1m3)");
    if (!have_song) fail(bad_command_line, "no song: -s SONG is needed");
    std::string name;
    if (!lump_name(level, name))
        fail(bad_command_line, level + " is no lump name (3 to 8 of A-Z, 0-9, _)");

    // Everything is checked before anything is written.
    std::string why;
    Bytes song;
    if (!read_file(song_path, song, why)) fail(bad_input, "cannot read " + song_path + ": " + why);
    std::string problem = mus_problem(song);
    if (!problem.empty()) fail(bad_input, song_path + ": " + problem);

    if (!have_wad && !find_iwad(wad_path, why)) fail(bad_input, why + "; name the WAD with -f");
    std::string target = resolved(wad_path);
    struct stat st;
    bool exists = lstat(target.c_str(), &st) == 0;
    Plan plan;
    bool added = true;
    if (exists) {
        Wad wad;
        if (!read_wad(target, wad, problem)) fail(bad_input, wad_path + ": " + problem);
        plan = with_lump(wad, name, song, added);
    } else {
        plan = new_pwad(name, song);
    }
    if (plan_size(plan) > INT32_MAX)
        fail(bad_input, wad_path + " would grow past the 2 GiB a WAD can hold");

    if (exists && !keep_backup(target, why))
        fail(not_written,
             "cannot keep a backup of " + wad_path + ": " + why + " (nothing was changed)");
    if (!replace_file(target, plan, why))
        fail(not_written, "cannot write " + wad_path + ": " + why + " (the old file is unchanged)");

    if (!exists)
        std::printf("%s created with %s (%zu bytes)\n", wad_path.c_str(), name.c_str(),
                    song.size());
    else
        std::printf("%s %s %s (%zu bytes)\n", name.c_str(), added ? "added to" : "replaced in",
                    wad_path.c_str(), song.size());
    return done;
}
