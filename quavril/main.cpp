// quavril: puts a song into a WAD file as a level's music lump, and turns songs into MIDI.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files.h"
#include "midi.h"
#include "mus.h"
#include "shown.h"
#include "wad.h"

using namespace quavril;

namespace {

enum Status { done = 0, bad_command_line = 1, bad_input = 2, not_written = 3 };

const char usage[] =
    "usage: quavril LEVEL [-f WAD] -s SONG\n"
    "       quavril --midi SONG [OUT]\n"
    "       quavril --mus [--cut] MIDI [OUT]\n"
    "Puts the MUS song SONG into WAD as the music lump LEVEL (d_ and a mission, such as d_e1m3).\n"
    "Without -f, the game's IWAD in the directory named by qvface.ini is changed.\n"
    "A WAD is backed up once as WAD.bak before its first change.\n"
    "--midi writes SONG as a standard MIDI file, to OUT or to SONG's name with .mid,\n"
    "so that any MIDI player lets you hear it first.\n"
    "--mus writes the MIDI file MIDI as a MUS song, to OUT or to its name with .MUS;\n"
    "with --cut, a song too long for a MUS score is kept up to the last bar line that fits.\n";

[[noreturn]] void fail(Status status, const std::string &message) {
    std::fprintf(stderr, "quavril: %s\n", message.c_str());
    if (status == bad_command_line) std::fputs(usage, stderr);
    std::exit(status);
}

// The music lump of a level word: d_ and 1 to 6 of A-Z, 0-9 and _, in upper case. Nothing
// else, so that a slip never overwrites a map or a palette.
bool lump_name(const std::string &word, std::string &name) {
    if (word.size() < 3 || word.size() > 8 || (word[0] != 'd' && word[0] != 'D') || word[1] != '_')
        return false;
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

Bytes checked_song(const std::string &path) {
    std::string why;
    Bytes song;
    if (!read_file(path, max_song_size, song, why))
        fail(bad_input, "cannot read " + shown(path) + ": " + why);
    if (looks_like_midi(song))
        fail(bad_input,
             shown(path) + " is a MIDI file, not a MUS song; --mus makes a MUS song of it");
    std::string problem = mus_problem(song);
    if (!problem.empty()) fail(bad_input, shown(path) + ": " + problem);
    return song;
}

// OUT, or the input's name with its extension replaced.
std::string output_name(const std::string &input, const char *extension) {
    std::size_t slash = input.rfind('/'), dot = input.rfind('.');
    bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? input.substr(0, dot) : input) + extension;
}

int export_midi(int argc, char **argv) {
    if (argc < 3 || argc > 4) fail(bad_command_line, "--midi needs a song and at most one output");
    std::string song_path = argv[2];
    std::string out = argc == 4 ? argv[3] : output_name(song_path, ".mid");
    Bytes song = checked_song(song_path);
    std::string why;
    if (!write_new_file(out, mus_to_midi(song), why))
        fail(not_written, "cannot write " + shown(out) + ": " + why + " (nothing was created)");
    std::printf("%s written from %s\n", shown(out).c_str(), shown(song_path).c_str());
    return done;
}

int import_midi(int argc, char **argv) {
    std::vector<std::string> words(argv + 2, argv + argc);
    bool cut = !words.empty() && words[0] == "--cut";
    if (cut) words.erase(words.begin());
    if (words.empty() || words.size() > 2)
        fail(bad_command_line, "--mus needs a MIDI file and at most one output");
    const std::string &midi_path = words[0];
    std::string out = words.size() == 2 ? words[1] : output_name(midi_path, ".MUS");
    std::string why;
    Bytes midi, song;
    if (!read_file(midi_path, max_midi_size, midi, why))
        fail(bad_input, "cannot read " + shown(midi_path) + ": " + why);
    if (midi.size() >= 4 && std::memcmp(midi.data(), "MUS\x1a", 4) == 0)
        fail(bad_input,
             shown(midi_path) + " is a MUS song already; --midi makes a MIDI file of it");
    std::vector<std::string> notes;
    if (!midi_to_mus(midi, cut, song, notes, why)) fail(bad_input, shown(midi_path) + ": " + why);
    std::string problem = mus_problem(song);
    if (!problem.empty())
        fail(bad_input, shown(midi_path) + ": the song made of it is not sound: " + problem);
    if (!write_new_file(out, song, why))
        fail(not_written, "cannot write " + shown(out) + ": " + why + " (nothing was created)");
    for (const std::string &note : notes)
        std::fprintf(stderr, "quavril: %s: %s\n", shown(midi_path).c_str(), note.c_str());
    std::printf("%s written from %s\n", shown(out).c_str(), shown(midi_path).c_str());
    return done;
}

int put_song(int argc, char **argv) {
    std::string level, wad_path, song_path;
    bool have_level = false, have_wad = false, have_song = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-f" || arg == "-s") {
            if (i + 1 == argc || !*argv[i + 1])
                fail(bad_command_line, arg + " needs a file name after it");
            (arg == "-f" ? wad_path : song_path) = argv[++i];
            (arg == "-f" ? have_wad : have_song) = true;
        } else if (!arg.empty() && arg[0] == '-') {
            fail(bad_command_line, "unknown option " + shown(arg));
        } else if (!have_level) {
            level = arg;
            have_level = true;
        } else {
            fail(bad_command_line, "one level word only, not also " + shown(arg));
        }
    }
    if (!have_level) fail(bad_command_line, "no level word (such as d_e1m3)");
    if (!have_song) fail(bad_command_line, "no song: -s SONG is needed");
    std::string name;
    if (!lump_name(level, name))
        fail(bad_command_line,
             shown(level) + " names no music lump (d_ and 1 to 6 of A-Z, 0-9, _, such as d_e1m3)");

    // Everything is checked before anything is written.
    Bytes song = checked_song(song_path);
    std::string why;
    if (!have_wad && !find_iwad(wad_path, why)) fail(bad_input, why + "; name the WAD with -f");
    std::string target = resolved(wad_path), wad_name = shown(wad_path);

    // A new PWAD that another run made first is changed as any WAD is.
    for (;;) {
        OpenFile old;
        Opened opened = open_for_change(target, wad_name, old, why);
        if (opened == Opened::failed) fail(bad_input, "cannot read " + wad_name + ": " + why);
        bool exists = opened == Opened::ok;
        Plan plan;
        bool added = true;
        if (exists) {
            remove_leftovers(target);
            Wad wad;
            if (!read_wad(old.fd.get(), old.st.st_size, wad, why))
                fail(bad_input, wad_name + ": " + why);
            if (!may_write(target, why))
                fail(not_written,
                     "may not change " + wad_name + ": " + why + " (nothing was changed)");
            plan = with_lump(wad, name, song, added);
        } else {
            plan = new_pwad(name, song);
        }
        if (plan_size(plan) > INT32_MAX)
            fail(bad_input, wad_name + " would grow past the 2 GiB a WAD can hold");

        Placed placed = replace_wad(target, exists ? &old : nullptr, plan, why);
        if (placed == Placed::exists && !exists) continue;
        if (placed != Placed::ok)
            fail(not_written,
                 "cannot write " + wad_name + ": " + why +
                     (exists ? " (the old file is unchanged)" : " (nothing was created)"));

        if (!exists)
            std::printf("%s created with %s (%zu bytes)\n", wad_name.c_str(), name.c_str(),
                        song.size());
        else
            std::printf("%s %s %s (%zu bytes)\n", name.c_str(), added ? "added to" : "replaced in",
                        wad_name.c_str(), song.size());
        return done;
    }
}

} // namespace

int main(int argc, char **argv) {
    // A file size limit must fail a write, not kill the program half way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor may a closed standard output turn a finished change into a failure.
    std::signal(SIGPIPE, SIG_IGN);
    // A change cut short by the user leaves nothing behind.
    clean_up_on_stop_signals();

    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "--version") {
        std::fputs(first == "--help" ? usage : "quavril 1.0\n", stdout);
        // An answer that cannot be written is no answer.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "quavril: cannot write to standard output: %s\n",
                         std::strerror(errno));
            return bad_command_line;
        }
        return done;
    }
    // A directory too large for memory, or any allocation that fails, is a clear end; what
    // this run made is taken away as the stack unwinds.
    try {
        if (first == "--midi") return export_midi(argc, argv);
        if (first == "--mus") return import_midi(argc, argv);
        return put_song(argc, argv);
    } catch (const std::bad_alloc &) {
        fail(bad_input, "not enough memory for this file (nothing was changed)");
    }
}
