// Playing a MUS song as the game's engines play it, through one of two synthesizers (synth.h):
// to the audio output, in real time into a WAV file, or rendered at once into a new WAV file.
#pragma once

#include <string>

#include "bytes.h"
#include "status.h"

namespace quavril {

struct PlayRequest {
    std::string name;      // the song as it is shown: its file, or the lump
    Bytes song;            // a checked MUS song
    std::string synth;     // --synth: "fm", "gm", or empty for the tool's choice
    bool opl3 = false;     // --opl3
    std::string bank;      // --bank FILE, or empty
    std::string wad;       // the -f WAD the song came from, or empty
    std::string soundfont; // as --soundfont gives it, or empty
    std::string wav;       // --wav OUT, or empty
    // How the game's IWAD is found, for its bank where neither --bank nor the WAD holds one.
    bool (*find_iwad)(std::string &path, std::string &why) = nullptr;
};

// Whether this tool was built with a synthesizer.
bool can_play();

// Plays the song. The synthesizer is --synth's, else QUAVRIL_SYNTH's, else General MIDI where
// a SoundFont is named, else FM where a bank is found, else General MIDI. QUAVRIL_AUDIO names
// the audio driver, or file:PATH for a real-time recording. A stop signal (or a standard output
// whose reader has gone) ends the sound at once and then the run, by that signal, with nothing
// left but a recording whole up to the stop. Not done: the status and why.
Status play(const PlayRequest &request, std::string &why);

} // namespace quavril
