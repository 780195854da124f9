// quavril: puts a song into a WAD file as a level's music lump, and turns songs into MIDI.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "copy.h"
#include "files.h"
#include "midi.h"
#include "mus.h"
#include "play.h"
#include "status.h"
#include "text.h"
#include "undo.h"
#include "wad.h"
#include "wad_change.h"

using namespace quavril;

namespace {

const char usage[] =
    "usage: quavril LEVEL [-f WAD] -s SONG\n"
    "       quavril --midi SONG [OUT]\n"
    "       quavril --mus [--cut] MIDI [OUT]\n"
    "       quavril --list [WAD]\n"
    "       quavril --extract LEVEL [-f WAD] [OUT]\n"
    "       quavril --play SONG|LEVEL [-f WAD] [--synth fm|gm] [--opl3] [--bank FILE]\n"
    "                      [--soundfont SF2] [--wav OUT]\n"
    "Puts the MUS song SONG into WAD as the music lump LEVEL (d_ and a mission, such as d_e1m3).\n"
    "Without -f, the game's IWAD in the directory named by qvface.ini is changed.\n"
    "A WAD is backed up once as WAD.bak before its first change.\n"
    "--midi writes SONG as a standard MIDI file, to OUT or to SONG's name with .mid,\n"
    "so that any MIDI player lets you hear it first.\n"
    "--mus writes the MIDI file MIDI as a MUS song, to OUT or to its name with .MUS;\n"
    "with --cut, a song too long for a MUS score is kept up to the last bar line that fits.\n"
    "--list prints the music lumps of WAD (without it, the IWAD): name, kind, size, length.\n"
    "--extract writes the lump LEVEL's bytes to OUT or to its name with .MUS, .mid or .lmp.\n"
    "--play plays a MUS song, a MIDI file or a level's music as the game plays it; with --wav,\n"
    "into a new WAV file. QUAVRIL_AUDIO names the audio driver, or file:PATH to record.\n"
    "--synth fm plays the game's FM sound (an emulated OPL2 chip, OPL3 with --opl3) with the\n"
    "instrument bank GENMIDI of --bank (a WAD or the lump), else of the -f WAD, else of the IWAD;\n"
    "--synth gm plays General MIDI through a SoundFont. Without --synth: QUAVRIL_SYNTH, else\n"
    "General MIDI where a SoundFont is named, else FM where a bank is found, else General MIDI.\n";

// The line that tells what the run made, as standard output got it: said again on standard
// error when standard output cannot take it, so that a change made is never kept from the user.
std::string told;

void tell(const std::string &line) {
    told = line;
    std::printf("%s\n", line.c_str());
}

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
    name = upper_ascii(word);
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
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

// OUT, or the input's name with its extension replaced.
std::string output_name(const std::string &input, const char *extension) {
    std::size_t slash = input.rfind('/'), dot = input.rfind('.');
    bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? input.substr(0, dot) : input) + extension;
}

// A new file's write: the end of the run with status 3 when nothing was made.
void new_file_made(Status written, const std::string &out, const std::string &why) {
    if (written == not_written)
        fail(not_written, "cannot write " + shown(out) + ": " + why + " (nothing was created)");
}

// The run's status once the new file out is made and told: not_durable says why.
int finished(Status written, const std::string &out, const std::string &why) {
    if (written == not_durable)
        std::fprintf(stderr, "quavril: %s is made, but %s\n", shown(out).c_str(), why.c_str());
    return written;
}

int export_midi(int argc, char **argv) {
    if (argc < 3 || argc > 4) fail(bad_command_line, "--midi needs a song and at most one output");
    std::string song_path = argv[2];
    std::string out = argc == 4 ? argv[3] : output_name(song_path, ".mid");
    Bytes song = checked_song(song_path);
    std::string why;
    Status written = write_new_file(out, mus_to_midi(song), why);
    new_file_made(written, out, why);
    tell(shown(out) + " written from " + shown(song_path));
    return finished(written, out, why);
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
    if (looks_like_mus(midi))
        fail(bad_input,
             shown(midi_path) + " is a MUS song already; --midi makes a MIDI file of it");
    std::vector<std::string> notes;
    if (!midi_to_mus(midi, cut, song, notes, why)) fail(bad_input, shown(midi_path) + ": " + why);
    std::string problem;
    if (!mus_check(song, problem))
        fail(bad_input, shown(midi_path) + ": the song made of it is not sound: " + problem);
    Status written = write_new_file(out, song, why);
    new_file_made(written, out, why);
    for (const std::string &note : notes)
        std::fprintf(stderr, "quavril: %s: %s\n", shown(midi_path).c_str(), note.c_str());
    tell(shown(out) + " written from " + shown(midi_path));
    return finished(written, out, why);
}

// The words of a command line after its first ones: the words in order, and the files of -f
// and of -s (where that command takes one).
struct Words {
    std::vector<std::string> plain;
    std::string wad, song;
    bool have_wad = false, have_song = false;
};

Words read_words(int argc, char **argv, int first, bool takes_song) {
    Words w;
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-f" || (arg == "-s" && takes_song)) {
            if (i + 1 == argc || !*argv[i + 1])
                fail(bad_command_line, arg + " needs a file name after it");
            (arg == "-f" ? w.wad : w.song) = argv[++i];
            (arg == "-f" ? w.have_wad : w.have_song) = true;
        } else if (!arg.empty() && arg[0] == '-') {
            fail(bad_command_line, "unknown option " + shown(arg));
        } else {
            w.plain.push_back(arg);
        }
    }
    return w;
}

// The music lump that the first plain word names.
std::string level_lump(const Words &w) {
    if (w.plain.empty()) fail(bad_command_line, "no level word (such as d_e1m3)");
    std::string name;
    if (!lump_name(w.plain[0], name))
        fail(bad_command_line, shown(w.plain[0]) +
                                   " names no music lump (d_ and 1 to 6 of A-Z, 0-9, _, such "
                                   "as d_e1m3)");
    return name;
}

// The WAD of -f, or the game's IWAD.
std::string wad_of(const Words &w) {
    std::string path = w.wad, why;
    if (!w.have_wad && !find_iwad(path, why)) fail(bad_input, why + "; name the WAD with -f");
    return path;
}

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

int put_song(int argc, char **argv) {
    Words w = read_words(argc, argv, 1, true);
    if (w.plain.size() > 1)
        fail(bad_command_line, "one level word only, not also " + shown(w.plain[1]));
    std::string name = level_lump(w);
    if (!w.have_song) fail(bad_command_line, "no song: -s SONG is needed");
    // Everything is checked before anything is written.
    Bytes song = checked_song(w.song);
    return change_wad(name, song, wad_of(w));
}

// A WAD opened and read for looking at, or the end of the run with status 2.
Wad opened_wad(const std::string &path, OpenFile &file) {
    std::string why;
    Wad wad;
    if (open_regular(path, file, why) != Opened::ok)
        fail(bad_input, "cannot read " + shown(path) + ": " + why);
    if (!read_wad(file.fd.get(), file.st.st_size, wad, why))
        fail(bad_input, shown(path) + ": " + why);
    return wad;
}

std::string lump_name_of(const Lump &lump) {
    return std::string(lump.name, strnlen(lump.name, sizeof lump.name));
}

// The length in MUS ticks of a whole MUS song; false where it cannot be timed.
bool mus_length(const Bytes &song, std::uint64_t &ticks) {
    std::string why; // a lump that cannot be timed shows "-", and why is not said
    if (!mus_check(song, why)) return false;
    ticks = 0;
    for (const MusEvent &e : mus_events(song))
        ticks += e.delay;
    return true;
}

// What a lump holds, by its first bytes: its kind's name in --list, the extension --extract
// gives its file, and how long it plays. The last row takes every lump the others do not.
struct LumpKind {
    const char *name, *extension;
    bool (*looks_like)(const Bytes &start);
    bool (*length)(const Bytes &whole, std::uint64_t &ticks);
};
const LumpKind lump_kinds[] = {
    {"MUS", ".MUS", looks_like_mus, mus_length},
    {"MIDI", ".mid", looks_like_midi, midi_length},
    {"other", ".lmp", nullptr, nullptr},
};

const LumpKind &kind_of(const Bytes &start) {
    for (const LumpKind &kind : lump_kinds)
        if (!kind.looks_like || kind.looks_like(start)) return kind;
    return lump_kinds[std::size(lump_kinds) - 1];
}

// The lump's bytes, at most limit of them.
Bytes lump_bytes(const OpenFile &file, const Lump &lump, std::size_t limit) {
    Bytes data(std::min<std::size_t>(static_cast<std::size_t>(lump.size), limit));
    long got = read_at(file.fd.get(), data.data(), data.size(), lump.filepos);
    data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return data;
}

int list_music(int argc, char **argv) {
    Words w = read_words(argc, argv, 2, false);
    if (w.have_wad || w.plain.size() > 1) fail(bad_command_line, "--list takes one WAD at most");
    if (w.plain.size() == 1) {
        w.wad = w.plain[0];
        w.have_wad = true;
    }
    OpenFile file;
    Wad wad = opened_wad(wad_of(w), file);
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

// The lump of a name that the game plays: the last. Not there: the end of the run, status 2.
const Lump *played_lump(const Wad &wad, const std::string &name, const std::string &wad_path,
                        int &count) {
    const Lump *found = nullptr;
    count = 0;
    for (const Lump &lump : wad.lumps)
        if (upper_ascii(lump_name_of(lump)) == name) {
            found = &lump;
            count++;
        }
    if (!found) fail(bad_input, "no music lump " + name + " in " + shown(wad_path));
    return found;
}

int extract_lump(int argc, char **argv) {
    Words w = read_words(argc, argv, 2, false);
    std::string name = level_lump(w);
    if (w.plain.size() > 2) fail(bad_command_line, "--extract takes one output file at most");
    std::string wad_path = wad_of(w);
    OpenFile file;
    Wad wad = opened_wad(wad_path, file);
    int count;
    const Lump *found = played_lump(wad, name, wad_path, count);
    std::string out =
        w.plain.size() == 2 ? w.plain[1] : name + kind_of(lump_bytes(file, *found, 12)).extension;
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

// A song to play: a MUS song as -s checks it, or a MIDI file as the MUS song --mus makes of
// it, a song too long for a score cut as --cut cuts it, with the same notes.
Bytes playable(const Bytes &data, const std::string &name) {
    Bytes song = data;
    if (looks_like_midi(data)) {
        std::vector<std::string> notes;
        std::string why;
        if (!midi_to_mus(data, true, song, notes, why)) fail(bad_input, name + ": " + why);
        for (const std::string &note : notes)
            std::fprintf(stderr, "quavril: %s: %s\n", name.c_str(), note.c_str());
    } else if (data.size() > max_song_size) {
        fail(bad_input, name + ": larger than the " + std::to_string(max_song_size >> 20) +
                            " MiB a MUS song may be");
    }
    std::string problem;
    if (!mus_check(song, problem)) fail(bad_input, name + ": " + problem);
    return song;
}

int play_song(int argc, char **argv) {
    PlayRequest r;
    std::vector<char *> rest(argv, argv + 2);
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        std::string *value = arg == "--wav"         ? &r.wav
                             : arg == "--soundfont" ? &r.soundfont
                             : arg == "--bank"      ? &r.bank
                             : arg == "--synth"     ? &r.synth
                                                    : nullptr;
        if (arg == "--opl3") {
            r.opl3 = true;
            continue;
        }
        if (!value) {
            rest.push_back(argv[i]);
            continue;
        }
        if (i + 1 == argc || !*argv[i + 1])
            fail(bad_command_line, arg + (arg == "--synth" ? " needs fm or gm after it"
                                                           : " needs a file name after it"));
        *value = argv[++i];
    }
    if (!r.synth.empty() && r.synth != "fm" && r.synth != "gm")
        fail(bad_command_line, "--synth takes fm or gm, not " + shown(r.synth));
    if (!can_play())
        fail(bad_input, "this quavril was built without a synthesizer (libfluidsynth, libadplug)");
    Words w = read_words(static_cast<int>(rest.size()), rest.data(), 2, false);
    if (w.plain.size() != 1) fail(bad_command_line, "--play needs one song or one level word");
    std::string name;
    Bytes data;
    if (lump_name(w.plain[0], name)) {
        std::string wad_path = wad_of(w);
        OpenFile file;
        Wad wad = opened_wad(wad_path, file);
        int count;
        const Lump *found = played_lump(wad, name, wad_path, count);
        if (static_cast<std::size_t>(found->size) > max_midi_size)
            fail(bad_input, name + " in " + shown(wad_path) + " is too large to be a song");
        data = lump_bytes(file, *found, max_midi_size);
        r.name = name;
        if (w.have_wad) r.wad = wad_path;
    } else {
        if (w.have_wad) fail(bad_command_line, "-f goes with a level word, not with a song file");
        std::string why;
        r.name = shown(w.plain[0]);
        if (!read_file(w.plain[0], max_midi_size, data, why))
            fail(bad_input, "cannot read " + r.name + ": " + why);
    }
    r.song = playable(data, r.name);
    std::string why;
    Status status = play(r, why);
    if (status != done) fail(status, why);
    return done;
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
    int status = done;
    // A directory too large for memory, or any allocation that fails, is a clear end; what
    // this run made is taken away as the stack unwinds.
    try {
        if (first == "--help" || first == "--version")
            std::fputs(first == "--help" ? usage : "quavril 1.0\n", stdout);
        else if (first == "--midi")
            status = export_midi(argc, argv);
        else if (first == "--mus")
            status = import_midi(argc, argv);
        else if (first == "--list")
            status = list_music(argc, argv);
        else if (first == "--extract")
            status = extract_lump(argc, argv);
        else if (first == "--play")
            status = play_song(argc, argv);
        else
            status = put_song(argc, argv);
    } catch (const std::bad_alloc &) {
        fail(bad_input, "not enough memory for this file (nothing was changed)");
    }
    // An answer that cannot be written is no answer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quavril: cannot write to standard output: %s\n", reason().c_str());
        if (!told.empty()) std::fprintf(stderr, "quavril: done all the same: %s\n", told.c_str());
        return bad_command_line;
    }
    return status;
}
