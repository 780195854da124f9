// What plays a song: a synthesizer that takes the song's channel messages and gives 16-bit
// stereo at 44.1 kHz. One for General MIDI (a SoundFont through FluidSynth) and one for the
// game's FM sound (an emulated OPL chip and an instrument bank); the playing (to a file, a
// recording, the audio output) drives either the same way.
#pragma once

#include <cstdint>

#include "midi.h"
#include "output_stage.h"

namespace quavril {

constexpr int sample_rate = 44100;

class Synth {
  public:
    virtual ~Synth() = default;
    // One of mus_messages' channel messages, heard from the next frame rendered.
    virtual void send(const ChannelMessage &m) = 0;
    // The next frames, interleaved left and right, full scale at 1, before the output stage.
    virtual void render(float *stereo, int frames) = 0;
    // How loud the output stage makes this synthesizer's sound.
    virtual Loudness loudness() const = 0;
    // Every sounding note released, to ring out as a release does.
    virtual void release_all() = 0;
    // Every sound ended at once.
    virtual void silence() = 0;
    // Whether anything still sounds (a released note's tail too).
    virtual bool sounding() = 0;
};

} // namespace quavril
