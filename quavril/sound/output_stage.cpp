/*
 * Scales float samples by the synthesizer's gain and rounds them to 16 bits, through a soft
 * limiter or a plain clamp.
 */
#include "output_stage.h"

#include <algorithm>
#include <cmath>

namespace quavril {

std::int16_t soft_limited(float sample) {
    constexpr float knee = 0.75f, ceiling = 0.98f;
    float size = std::fabs(sample);
    // The curve leaves the knee at slope 1, so the bend has no corner: 1.0 becomes 0.75 + 0.23 *
    // tanh(0.25 / 0.23), about 0.93.
    if (size > knee) size = knee + (ceiling - knee) * std::tanh((size - knee) / (ceiling - knee));
    long value = std::lround((sample < 0 ? -size : size) * 32767);
    return static_cast<std::int16_t>(std::clamp(value, -32767L, 32767L));
}

void to_output(const float *sound, std::int16_t *out, std::size_t samples, Loudness loudness) {
    for (std::size_t i = 0; i < samples; i++) {
        float s = sound[i] * loudness.gain;
        if (loudness.can_pass_full_scale) {
            out[i] = soft_limited(s);
        } else {
            long value = std::lround(s * 32768);
            out[i] = static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L));
        }
    }
}

} // namespace quavril
