// --play: a song file or a level's music, heard or rendered into a WAV file.
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include "command_kit.h"
#include "commands.h"
#include "game.h"
#include "lumps.h"
#include "midi.h"
#include "mus.h"
#include "play.h"
#include "text.h"

namespace quavril {

namespace {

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

} // namespace

int play_song(const Options &options) {
    PlayRequest r;
    r.wav = options.value("--wav");
    r.soundfont = options.value("--soundfont");
    r.bank = options.value("--bank");
    r.synth = options.value("--synth");
    r.opl3 = options.has("--opl3");
    r.find_iwad = find_iwad;
    if (!r.synth.empty() && r.synth != "fm" && r.synth != "gm")
        fail(bad_command_line, "--synth takes fm or gm, not " + shown(r.synth));
    if (!can_play())
        fail(bad_input, "this quavril was built without a synthesizer (libfluidsynth, libadplug)");
    if (options.words.size() != 1)
        fail(bad_command_line, "--play needs one song or one level word");
    const std::string &word = options.words[0];
    // A level's name is a file's where the current directory has a file of that name.
    std::string lump, why;
    struct stat st;
    bool level_file = level_word(word, lump, why) != LevelWord::not_a_level &&
                      word.find('/') == std::string::npos && stat(word.c_str(), &st) == 0;
    Bytes data;
    bool level = lump_name(word, lump) || level_word(word, lump, why) != LevelWord::not_a_level;
    if (level && !level_file) {
        std::string name = level_lump(options), wad_path = wad_of(options);
        OpenFile file;
        Wad wad = opened_wad(wad_path, file);
        int count;
        bool in_wad = false;
        for (const Lump &l : wad.lumps)
            in_wad = in_wad || upper_ascii(lump_name_of(l)) == name;
        // What the game plays where the PWAD lacks the lump: the IWAD's.
        if (!in_wad && options.has("-f")) {
            std::string iwad_path;
            const Wad *iwad = nullptr;
            if (game_iwad(iwad_path, iwad, why) && iwad_path != wad_path) {
                warn(shown(wad_path) + " has no " + name + "; the IWAD's plays");
                wad = opened_wad(iwad_path, file);
                wad_path = iwad_path;
            }
        }
        const Lump *found = played_lump(wad, name, wad_path, count);
        if (static_cast<std::size_t>(found->size) > max_midi_size)
            fail(bad_input, name + " in " + shown(wad_path) + " is too large to be a song");
        data = lump_bytes(file, *found, max_midi_size);
        r.name = name;
        if (options.has("-f")) r.wad = options.value("-f");
    } else {
        if (options.has("-f"))
            fail(bad_command_line, "-f goes with a level word, not with a song file");
        r.name = shown(word);
        if (!read_file(word, max_midi_size, data, why))
            fail(bad_input, "cannot read " + r.name + ": " + why);
    }
    r.song = playable(data, r.name);
    Status status = play(r, why);
    if (status != done) fail(status, why);
    return done;
}

} // namespace quavril
