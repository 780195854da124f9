// The synthesizer's library (FluidSynth, and GLib for its log), loaded when a song is played
// and not before (library.h): linked in, its 60-odd libraries would take 15 ms from the start
// of every run, a change of a WAD included. The calls are those of <fluidsynth.h> and
// <glib.h>, by name. FluidSynth's audio driver plays either synthesizer live.
#pragma once

#include <string>

#include <fluidsynth.h>
#include <glib.h>

namespace quavril {

// Every call the player makes, one row each.
// clang-format off
#define QUAVRIL_SYNTH_CALLS(call) \
    call(new_fluid_settings) \
    call(delete_fluid_settings) \
    call(fluid_settings_setint) \
    call(fluid_settings_setnum) \
    call(fluid_settings_setstr) \
    call(new_fluid_synth) \
    call(delete_fluid_synth) \
    call(fluid_synth_sfload) \
    call(new_fluid_audio_driver) \
    call(delete_fluid_audio_driver) \
    call(new_fluid_audio_driver2) \
    call(fluid_synth_noteon) \
    call(fluid_synth_noteoff) \
    call(fluid_synth_cc) \
    call(fluid_synth_program_change) \
    call(fluid_synth_pitch_bend) \
    call(fluid_synth_write_float) \
    call(fluid_synth_all_notes_off) \
    call(fluid_synth_all_sounds_off) \
    call(fluid_synth_get_active_voice_count) \
    call(fluid_set_log_function)

#define QUAVRIL_GLIB_CALLS(call) \
    call(g_log_set_default_handler) \
    call(g_log_set_writer_func)
// clang-format on

struct SynthLibrary {
#define QUAVRIL_POINTER(name) decltype(&::name) name;
    QUAVRIL_SYNTH_CALLS(QUAVRIL_POINTER)
    QUAVRIL_GLIB_CALLS(QUAVRIL_POINTER)
#undef QUAVRIL_POINTER
};

// The library, loaded at the first call and kept; nullptr with why when it cannot be.
const SynthLibrary *synth_library(std::string &why);

} // namespace quavril
