// The one stage every synthesizer's sound passes on its way out: made as loud as that
// synthesizer needs, kept under full scale where it can pass it, and turned into 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavril {

// What a synthesizer says of its own sound: the gain that brings it to the engines' loudness,
// and whether it can then pass full scale (and so is limited softly, never clipped).
struct Loudness {
    float gain;
    bool can_pass_full_scale;
};

// samples of sound (full scale at 1) as 16-bit samples, at that loudness.
void to_output(const float *sound, std::int16_t *out, std::size_t samples, Loudness loudness);

// A sample pushed softly under full scale where it would pass it: unchanged up to three
// quarters of full scale, then bent towards 98 % of it.
std::int16_t soft_limited(float sample);

} // namespace quavril
