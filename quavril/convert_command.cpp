// --midi and --mus: a MUS song as a MIDI file, and a MIDI file as a MUS song.
#include <cstdio>
#include <vector>

#include "command_kit.h"
#include "commands.h"
#include "files.h"
#include "midi.h"
#include "mus.h"
#include "text.h"

namespace quavril {

int export_midi(const Options &options) {
    const std::vector<std::string> &words = options.words;
    if (words.empty() || words.size() > 2)
        fail(bad_command_line, "--midi needs a song and at most one output");
    const std::string &song_path = words[0];
    std::string out = words.size() == 2 ? words[1] : output_name(song_path, ".mid");
    Bytes song = checked_song(song_path);
    std::string why;
    Status written = write_new_file(out, mus_to_midi(song), why);
    new_file_made(written, out, why);
    tell(shown(out) + " written from " + shown(song_path));
    return finished(written, out, why);
}

namespace {

// The MUS song's name in the current directory for a MIDI file: a DOS name, so that the front
// end lists it: the file's name without its extension, in upper case, each run of characters
// other than letters, digits, _ and - as one _, the first eight, and .MUS.
std::string dos_song_name(const std::string &midi_path) {
    std::string base = output_name(midi_path, "");
    if (std::size_t slash = base.rfind('/'); slash != std::string::npos)
        base = base.substr(slash + 1);
    std::string name;
    for (char c : base) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        if (kept)
            name += upper_ascii(c);
        else if (name.empty() || name.back() != '_')
            name += '_';
    }
    if (name.empty()) name = "SONG";
    return name.substr(0, 8) + ".MUS";
}

} // namespace

int import_midi(const Options &options) {
    const std::vector<std::string> &words = options.words;
    if (words.empty() || words.size() > 2)
        fail(bad_command_line, "--mus needs a MIDI file and at most one output");
    const std::string &midi_path = words[0];
    std::string out = words.size() == 2 ? words[1] : dos_song_name(midi_path);
    std::string why;
    Bytes midi, song;
    if (!read_file(midi_path, max_midi_size, midi, why))
        fail(bad_input, "cannot read " + shown(midi_path) + ": " + why);
    if (looks_like_mus(midi))
        fail(bad_input,
             shown(midi_path) + " is a MUS song already; --midi makes a MIDI file of it");
    std::vector<std::string> notes;
    if (!midi_to_mus(midi, options.has("--cut"), song, notes, why))
        fail(bad_input, shown(midi_path) + ": " + why);
    std::string problem;
    if (!mus_check(song, problem))
        fail(bad_input, shown(midi_path) + ": the song made of it is not sound: " + problem);
    // A DOS name of the current directory is one name in every case.
    if (words.size() == 1)
        for (const std::string &there : names_in("."))
            if (upper_ascii(there) == out)
                fail(not_written, "cannot write " + out + ": " + shown(there) +
                                      " is there already; name another file as OUT (nothing "
                                      "was created)");
    Status written = write_new_file(out, song, why);
    new_file_made(written, out, why);
    for (const std::string &note : notes)
        std::fprintf(stderr, "quavril: %s: %s\n", shown(midi_path).c_str(), note.c_str());
    tell(shown(out) + " written from " + shown(midi_path));
    return finished(written, out, why);
}

} // namespace quavril
