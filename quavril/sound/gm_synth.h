// General MIDI: the song through FluidSynth and a SoundFont, as the engines that play the game
// through General MIDI play it, at about their loudness at the default music volume.
#pragma once

#include <memory>
#include <string>

#include "status.h"
#include "synth.h"

namespace quavril {

// Whether this tool was built with it.
bool have_gm_synth();

// The SoundFont named (given, else QUAVRIL_SOUNDFONT), or the system's; checked to be one.
// Not done: the status and why.
Status choose_soundfont(const std::string &given, std::string &path, std::string &why);

// The synthesizer with the SoundFont at path loaded; every core renders where many_cores.
// nullptr with why (the library's own word for what failed, where it said one).
std::unique_ptr<Synth> make_gm_synth(const std::string &path, bool many_cores, std::string &why);

// The library's own log (its lines and GLib's) kept from standard error; the first error it
// told, for the message that says what failed.
void quiet_synth_library();
const std::string &synth_library_error();

} // namespace quavril
