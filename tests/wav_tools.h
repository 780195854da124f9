// Judging sound by the sound: 16-bit PCM WAV files read, their loudness in windows, and the
// strongest pitch of a stretch by its spectrum.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Wav {
    int rate = 0, channels = 0;
    std::vector<double> mono;        // samples, -1 to 1, the channels averaged
    std::vector<double> left, right; // each channel's (the first two)
    std::string problem;             // empty when the file is a sound PCM WAV file
};

inline Wav read_wav(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string f(std::istreambuf_iterator<char>(in), {});
    Wav w;
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(
            static_cast<unsigned char>(f[at]) | static_cast<unsigned char>(f[at + 1]) << 8 |
            static_cast<unsigned char>(f[at + 2]) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 3])) << 24);
    };
    auto u16 = [&](std::size_t at) { return u32(at) & 0xFFFF; };
    if (f.size() < 44 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0)
        return w.problem = "not a WAV file", w;
    if (u32(4) + 8 != f.size()) return w.problem = "the RIFF size is not the file's", w;
    if (f.compare(12, 4, "fmt ") != 0 || u16(20) != 1 || u16(34) != 16)
        return w.problem = "not 16-bit PCM", w;
    w.channels = static_cast<int>(u16(22));
    w.rate = static_cast<int>(u32(24));
    if (f.compare(36, 4, "data") != 0 || u32(40) + 44 != f.size())
        return w.problem = "the data size is not the file's", w;
    std::size_t frames = u32(40) / (2 * static_cast<std::size_t>(w.channels));
    w.mono.resize(frames);
    w.left.resize(frames);
    w.right.resize(frames);
    for (std::size_t i = 0; i < frames; i++) {
        double sum = 0;
        for (int c = 0; c < w.channels; c++) {
            double v = static_cast<std::int16_t>(u16(44 + 2 * (i * w.channels + c))) / 32768.0;
            sum += v;
            if (c == 0) w.left[i] = v;
            if (c == 1 || w.channels == 1) w.right[i] = v;
        }
        w.mono[i] = sum / w.channels;
    }
    return w;
}

// The loudness of one channel's samples from to to (seconds), in dB below full scale.
inline double loudness_of(const std::vector<double> &samples, int rate, double from, double to) {
    std::size_t a = static_cast<std::size_t>(from * rate), b = static_cast<std::size_t>(to * rate);
    if (b > samples.size()) b = samples.size();
    double sum = 0;
    for (std::size_t i = a; i < b; i++)
        sum += samples[i] * samples[i];
    return b > a && sum > 0 ? 10 * std::log10(sum / static_cast<double>(b - a)) : -200;
}

// How strongly a stretch holds one frequency: the level of its Hann-windowed spectrum there,
// in dB below a full-scale sine of that frequency.
inline double level_at(const Wav &w, double from, double to, double hz) {
    std::size_t a = static_cast<std::size_t>(from * w.rate),
                b = static_cast<std::size_t>(to * w.rate);
    if (b > w.mono.size()) b = w.mono.size();
    std::complex<double> sum = 0;
    double weights = 0;
    for (std::size_t i = a; i < b; i++) {
        double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - a) /
                                           static_cast<double>(b - a));
        sum += w.mono[i] * hann * std::polar(1.0, -2 * M_PI * hz * static_cast<double>(i) / w.rate);
        weights += hann;
    }
    double amplitude = weights > 0 ? 2 * std::abs(sum) / weights : 0;
    return amplitude > 0 ? 20 * std::log10(amplitude) : -200;
}

// The largest sample's size, 1 at full scale.
inline double peak(const Wav &w) {
    double most = 0;
    for (std::size_t i = 0; i < w.left.size(); i++)
        most = std::max({most, std::fabs(w.left[i]), std::fabs(w.right[i])});
    return most;
}

// The loudness of seconds from to to, in dB below full scale (-200 for silence).
inline double loudness(const Wav &w, double from, double to) {
    std::size_t a = static_cast<std::size_t>(from * w.rate),
                b = static_cast<std::size_t>(to * w.rate);
    if (b > w.mono.size()) b = w.mono.size();
    double sum = 0;
    for (std::size_t i = a; i < b; i++)
        sum += w.mono[i] * w.mono[i];
    return b > a && sum > 0 ? 10 * std::log10(sum / static_cast<double>(b - a)) : -200;
}

// The frequency of the strongest peak of the spectrum of seconds from to to, refined between
// its neighbours; in Hz.
inline double pitch(const Wav &w, double from, double to) {
    std::size_t a = static_cast<std::size_t>(from * w.rate), n = 1;
    while (n * 2 <= static_cast<std::size_t>((to - from) * w.rate))
        n *= 2;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n && a + i < w.mono.size(); i++) // a Hann window
        x[i] = w.mono[a + i] *
               (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    for (std::size_t i = 1, j = 0; i < n; i++) { // an iterative radix-2 FFT
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> t = 1;
            for (std::size_t k = 0; k < len / 2; k++, t *= step) {
                std::complex<double> u = x[i + k], v = x[i + k + len / 2] * t;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    std::size_t best = 1;
    for (std::size_t k = 1; k < n / 2; k++)
        if (std::abs(x[k]) > std::abs(x[best])) best = k;
    double l = std::log(std::abs(x[best - 1]) + 1e-12), c = std::log(std::abs(x[best]) + 1e-12),
           r = std::log(std::abs(x[best + 1]) + 1e-12);
    double shift = (l - r) / (2 * (l - 2 * c + r));
    return (static_cast<double>(best) + shift) * w.rate / static_cast<double>(n);
}

// Cents from one frequency to another.
inline double cents(double from, double to) {
    return 1200 * std::log2(to / from);
}
