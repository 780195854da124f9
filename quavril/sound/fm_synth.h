// The game's FM sound: an emulated OPL2 chip (9 voices) or OPL3 (18, with stereo pan), driven
// by the rules of the game's music driver with an instrument bank (fm_bank.h).
#pragma once

#include <memory>
#include <string>

#include "fm_bank.h"
#include "synth.h"

namespace quavril {

// Whether this tool was built with it.
bool have_fm_synth();

// The synthesizer, its chip set up; nullptr with why.
std::unique_ptr<Synth> make_fm_synth(const FmBank &bank, bool opl3, std::string &why);

} // namespace quavril
