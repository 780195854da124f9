// LEVEL [-f WAD] -s SONG: a song put into a WAD as a level's music lump; --remove LEVEL -f WAD:
// that lump taken out of a PWAD again.
#include <cstdio>
#include <vector>

#include "command_kit.h"
#include "commands.h"
#include "game.h"
#include "midi.h"
#include "mus.h"
#include "text.h"
#include "wad_change.h"

namespace quavril {

namespace {

// The lump's song: a MUS song as it is, or the MUS song --mus makes of a MIDI file, cut as
// --cut cuts it where it is too long (cut then says how much was kept).
Bytes lump_song(const std::string &path, std::string &cut) {
    std::string why;
    Bytes data;
    if (!read_file(path, max_midi_size, data, why))
        fail(bad_input, "cannot read " + shown(path) + ": " + why);
    if (!looks_like_midi(data)) {
        if (data.size() > max_song_size)
            fail(bad_input, shown(path) + ": larger than the " +
                                std::to_string(max_song_size >> 20) + " MiB a MUS song may be");
        return checked_song(path);
    }
    Bytes song;
    std::vector<std::string> notes;
    MidiCut made;
    if (!midi_to_mus(data, true, song, notes, why, &made))
        fail(bad_input, shown(path) + ": " + why);
    std::string problem;
    if (!mus_check(song, problem))
        fail(bad_input, shown(path) + ": the song made of it is not sound: " + problem);
    for (const std::string &note : notes)
        warn(shown(path) + ": " + note);
    if (made.cut)
        cut = ": the first " + minutes_seconds(made.kept) + " of " + minutes_seconds(made.length);
    return song;
}

// The change: the song put into the WAD at wad_path as the lump name, or a new PWAD made.
int change_wad(const std::string &name, const Bytes &song, const std::string &cut,
               const std::string &wad_path) {
    bool added = true, pwad = true;
    Planner plan = [&](const Wad *wad, Plan &made_plan, std::string &) {
        made_plan = wad ? with_lump(*wad, name, song, added) : new_pwad(name, song);
        pwad = !wad || is_pwad(wad->id);
        return done;
    };
    Made made;
    std::string why;
    Status status = change_wad_file(wad_path, plan, made, why);
    if (status != done && status != not_durable) fail(status, why);
    std::string wad_name = shown(wad_path),
                size = " (" + std::to_string(song.size()) + " bytes" + cut + ")";
    if (made == Made::created)
        tell(wad_name + " created with " + lump_label(name) + size);
    else
        tell(lump_label(name) + (added ? " added to " : " replaced in ") + wad_name + size);
    if (pwad) warn_of_pwad_name(wad_path);
    if (status == not_durable) warn(why);
    return status;
}

} // namespace

int put_song(const Options &options) {
    if (options.words.size() > 1)
        fail(bad_command_line, "one level word only, not also " + shown(options.words[1]));
    std::string name = level_lump(options);
    if (!options.has("-s")) fail(bad_command_line, "no song: -s SONG is needed");
    // Everything is checked before anything is written.
    std::string cut;
    Bytes song = lump_song(options.value("-s"), cut);
    return change_wad(name, song, cut, wad_of(options));
}

int remove_lump(const Options &options) {
    if (options.words.size() > 1)
        fail(bad_command_line,
             "--remove takes one level word, not also " + shown(options.words[1]));
    std::string name = level_lump(options);
    // Without -f the WAD would be the IWAD, whose music the engines need.
    if (!options.has("-f"))
        fail(bad_input, "--remove takes music out of a PWAD named with -f, never out of the IWAD");
    std::string wad_path = options.value("-f");
    int removed = 0;
    Planner plan = [&](const Wad *wad, Plan &made_plan, std::string &why) {
        if (!wad) {
            why = "cannot read " + shown(wad_path) + ": No such file or directory";
            return bad_input;
        }
        if (is_iwad(wad->id)) {
            why = shown(wad_path) +
                  " is an IWAD: the engines stop where a level's music lump is missing; "
                  "--remove takes music out of PWADs";
            return bad_input;
        }
        made_plan = without_lump(*wad, name, removed);
        if (removed == 0) {
            why = "no music lump " + name + " in " + shown(wad_path) + "; nothing was changed";
            return bad_input;
        }
        return done;
    };
    Made made;
    std::string why;
    Status status = change_wad_file(wad_path, plan, made, why);
    if (status != done && status != not_durable) fail(status, why);
    std::string level = level_playing(name);
    tell(name + " removed from " + shown(wad_path) + "; " +
         (level.empty() ? "the IWAD's " + name + " plays again"
                        : level + " plays the IWAD's music again"));
    warn_of_pwad_name(wad_path);
    if (status == not_durable) warn(why);
    return status;
}

} // namespace quavril
