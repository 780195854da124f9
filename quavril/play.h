// Playing a MUS song as the game's engines play it, through the synthesizer library: to the
// audio output, in real time into a WAV file, or rendered at once into a new WAV file.
#pragma once

#include <string>

#include "bytes.h"
#include "status.h"

namespace quavril {

struct PlayRequest {
    std::string name;      // the song as it is shown: its file, or the lump
    Bytes song;            // a checked MUS song
    std::string soundfont; // as --soundfont gives it, or empty
    std::string wav;       // --wav OUT, or empty
};

// Whether this tool was built with the synthesizer.
bool can_play();

// Plays the song. QUAVRIL_AUDIO names the audio driver, or file:PATH for a real-time recording.
// A stop signal (or a standard output whose reader has gone) ends the sound at once and then
// the run, by that signal, with nothing left but a recording whole up to the stop. Not done:
// the status and why.
Status play(const PlayRequest &request, std::string &why);

} // namespace quavril
