#include "fm_synth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef QUAVRIL_HAVE_FM
#include <adplug/nemuopl.h>

#include "library.h"
#endif

namespace quavril {

#ifndef QUAVRIL_HAVE_FM

bool have_fm_synth() {
    return false;
}

std::unique_ptr<Synth> make_fm_synth(const FmBank &, bool, std::string &why) {
    why = "this quavril was built without the FM synthesizer (libadplug)";
    return nullptr;
}

#else

namespace {

// ---- The chip ----

// The emulator, libadplug's CNemuopl, loaded when a song is played (library.h). Its class is
// called through the members it exports, by their names in the C++ ABI, on storage of its own
// size: the library has no C calls to make one.
struct OplCalls {
    void (*construct)(CNemuopl *, int rate);
    void (*destroy)(CNemuopl *);
    void (*init)(CNemuopl *);
    void (*write)(CNemuopl *, int reg, int value);
    void (*update)(CNemuopl *, short *stereo, int frames);
};

const OplCalls *opl_calls(std::string &why) {
    static OplCalls calls;
    static bool loaded = false;
    if (loaded) return &calls;
    const char what[] = "FM synthesizer library";
    void *lib = load_library(QUAVRIL_ADPLUG_SONAME, what, why);
    if (!lib || !find_call(lib, "_ZN8CNemuoplC1Ei", what, calls.construct, why) ||
        !find_call(lib, "_ZN8CNemuoplD1Ev", what, calls.destroy, why) ||
        !find_call(lib, "_ZN8CNemuopl4initEv", what, calls.init, why) ||
        !find_call(lib, "_ZN8CNemuopl5writeEii", what, calls.write, why) ||
        !find_call(lib, "_ZN8CNemuopl6updateEPsi", what, calls.update, why))
        return nullptr;
    loaded = true;
    return &calls;
}

class Chip {
  public:
    explicit Chip(const OplCalls &calls)
        : calls_(calls), opl_(reinterpret_cast<CNemuopl *>(room_)) {
        calls_.construct(opl_, sample_rate);
        calls_.init(opl_);
    }
    ~Chip() { calls_.destroy(opl_); }
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    void write(int reg, int value) {
        calls_.write(opl_, reg, value & 0xFF);
        writes_++;
    }
    void render(std::int16_t *stereo, int frames) { calls_.update(opl_, stereo, frames); }
    // The writes made so far: the emulator plays them two of its samples apart.
    long writes() const { return writes_; }

  private:
    const OplCalls &calls_;
    alignas(CNemuopl) unsigned char room_[sizeof(CNemuopl)];
    CNemuopl *opl_;
    long writes_ = 0;
};

constexpr double chip_rate = 49716; // the chip's own samples a second
// A channel's modulator operator; its carrier is three above.
constexpr int modulator_of[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

// ---- The driver ----

// The driver's volume curve.
constexpr std::uint8_t curve[128] = {
    0,   1,   3,   5,   6,   8,   10,  11,  13,  14,  16,  17,  19,  20,  22,  23,  25,  26,  27,
    29,  30,  32,  33,  34,  36,  37,  39,  41,  43,  45,  47,  49,  50,  52,  54,  55,  57,  59,
    60,  61,  63,  64,  66,  67,  68,  69,  71,  72,  73,  74,  75,  76,  77,  79,  80,  81,  82,
    83,  84,  84,  85,  86,  87,  88,  89,  90,  91,  92,  92,  93,  94,  95,  96,  96,  97,  98,
    99,  99,  100, 101, 101, 102, 103, 103, 104, 105, 105, 106, 107, 107, 108, 109, 109, 110, 110,
    111, 112, 112, 113, 113, 114, 114, 115, 115, 116, 117, 117, 118, 118, 119, 119, 120, 120, 121,
    121, 122, 122, 123, 123, 123, 124, 124, 125, 125, 126, 126, 127, 127};

constexpr int top_volume = 120; // the game's top music volume caps a channel's

// The levels go to the chip as the driver computes them, and the chip clamps its own mix, as
// the engine's does: no gain and no limit of ours after it.
constexpr Loudness as_the_chip_gives_it = {1, false};
constexpr int percussion = 15;

struct Channel {
    int instrument = 0, volume = 100, pan = 64, bend = 0;
};

struct Voice {
    int chip_channel = 0;
    int channel = -1, key = 0, volume = 0; // the play it sounds
    int note = 0, fine = 0;                // the note after offsets and octaves; the fine tune
    bool second = false;                   // the second voice of a two-voice instrument
    const FmVoice *data = nullptr;
    const FmVoice *written = nullptr; // the voice data the chip channel holds
};

class FmSynth : public Synth {
  public:
    FmSynth(const OplCalls &calls, const FmBank &bank, bool opl3)
        : chip_(calls), bank_(bank), opl3_(opl3), voices_(opl3 ? 18 : 9) {
        chip_.write(0x01, 0x20); // waveform select on
        if (opl3_) chip_.write(0x105, 1);
        for (std::size_t v = 0; v < voices_.size(); v++) {
            voices_[v].chip_channel = static_cast<int>(v);
            free_.push_back(static_cast<int>(v));
            int base = v < 9 ? 0 : 0x100, op = modulator_of[v % 9];
            chip_.write(base + 0x40 + op, 0x3F);
            chip_.write(base + 0x43 + op, 0x3F);
            chip_.write(base + 0xB0 + static_cast<int>(v % 9), 0);
        }
        // The emulator plays writes two of its samples apart: they are all heard before the
        // song's time zero.
        std::vector<std::int16_t> ahead(
            2 *
            static_cast<std::size_t>(std::ceil(chip_.writes() * 2 * sample_rate / chip_rate) + 2));
        chip_.render(ahead.data(), static_cast<int>(ahead.size() / 2));
    }

    void send(const ChannelMessage &m) override {
        int midi = m.data[0] & 0x0F;
        int ch = midi == 9 ? percussion : midi < 9 ? midi : midi - 1;
        int a = m.data[1], b = m.data[2];
        rank_channel(ch);
        switch (m.data[0] & 0xF0) {
        case 0x90:
            if (b > 0) {
                play(ch, a, b);
                break;
            }
            [[fallthrough]];
        case 0x80: release(ch, a); break;
        case 0xC0: channels_[ch].instrument = a; break;
        case 0xE0: wheel(ch, (a | b << 7) >> 6); break;
        case 0xB0: controller(ch, a, b); break;
        default: break;
        }
    }

    // The chip's sound, as it gives it.
    void render(float *stereo, int frames) override {
        samples_.resize(2 * static_cast<std::size_t>(frames));
        chip_.render(samples_.data(), frames);
        // Sound is what moves: the chip's output settles at a small constant offset once every
        // voice has decayed, which is no sound, so each side is judged without its mean; and a
        // voice that has decayed to 60 dB below full scale is heard no more.
        long sum[2] = {0, 0};
        for (std::size_t i = 0; i < samples_.size(); i++) {
            stereo[i] = static_cast<float>(samples_[i]) / 32768;
            sum[i % 2] += samples_[i];
        }
        heard_ = false;
        for (std::size_t i = 0; i < samples_.size() && !heard_; i++) {
            long moved = samples_[i] - sum[i % 2] / (frames > 0 ? frames : 1);
            heard_ = moved > 32 || moved < -32;
        }
    }
    Loudness loudness() const override { return as_the_chip_gives_it; }

    void release_all() override {
        for (int ch = 0; ch < 16; ch++)
            release_channel(ch);
    }

    void silence() override {
        release_all();
        for (const Voice &v : voices_) {
            int base = v.chip_channel < 9 ? 0 : 0x100, op = modulator_of[v.chip_channel % 9];
            chip_.write(base + 0x40 + op, 0x3F);
            chip_.write(base + 0x43 + op, 0x3F);
        }
    }

    bool sounding() override { return !sounding_.empty() || heard_; }

  private:
    // ---- Voices: a free list in the order freed, a sounding list in the order given ----

    // A channel's rank for taking a voice back: the melodic channels numbered in the order in
    // which each first gets an event, 9 left out, and the percussion channel 9.
    void rank_channel(int ch) {
        if (rank_[ch] >= 0) return;
        if (ch == percussion) {
            rank_[ch] = 9;
            return;
        }
        if (next_rank_ == 9) next_rank_++;
        rank_[ch] = next_rank_++;
    }

    // A free voice, freeing a sounding one first where none is: the last that is a second
    // voice or whose channel ranks at least as high as every other's.
    int take_voice() {
        if (free_.empty()) {
            int highest = 0;
            for (int v : sounding_)
                highest = std::max(highest, rank_[voices_[static_cast<std::size_t>(v)].channel]);
            for (auto it = sounding_.rbegin(); it != sounding_.rend(); ++it) {
                const Voice &v = voices_[static_cast<std::size_t>(*it)];
                if (v.second || rank_[v.channel] >= highest) {
                    key_off(*it);
                    break;
                }
            }
        }
        int v = free_.front();
        free_.erase(free_.begin());
        sounding_.push_back(v);
        return v;
    }

    // The voice keyed off, to the end of the free list.
    void key_off(int index) {
        Voice &v = voices_[static_cast<std::size_t>(index)];
        write_pitch(v, false);
        sounding_.erase(std::find(sounding_.begin(), sounding_.end(), index));
        free_.push_back(index);
    }

    // ---- The song's events ----

    void play(int ch, int key, int volume) {
        int instrument = channels_[ch].instrument, note_key = key;
        if (ch == percussion) {
            if (key < first_drum || key > last_drum) return;
            instrument = 128 + key - first_drum;
            note_key = 60;
        }
        const FmInstrument &in = bank_.instruments[static_cast<std::size_t>(instrument)];
        start(take_voice(), ch, key, note_key, volume, in, false);
        if (in.two_voices && !free_.empty())
            start(take_voice(), ch, key, note_key, volume, in, true);
    }

    void start(int index, int ch, int key, int note_key, int volume, const FmInstrument &in,
               bool second) {
        Voice &v = voices_[static_cast<std::size_t>(index)];
        v.channel = ch;
        v.key = key;
        v.volume = volume;
        v.second = second;
        v.data = &in.voice[second ? 1 : 0];
        int note = in.fixed_pitch ? in.fixed_note : note_key + v.data->note_offset;
        while (note < 0)
            note += 12;
        while (note > 95)
            note -= 12;
        v.note = note;
        v.fine = second ? in.fine_tune / 2 - 64 : 0;
        // The pan goes with a new instrument only: a voice that keeps its instrument keeps the
        // pan it was loaded with.
        if (v.written != v.data) {
            write_instrument(v);
            write_connection(v);
        }
        write_volume(v);
        write_pitch(v, true);
    }

    void release(int ch, int key) {
        for (std::size_t i = 0; i < sounding_.size();) {
            const Voice &v = voices_[static_cast<std::size_t>(sounding_[i])];
            if (v.channel == ch && v.key == key)
                key_off(sounding_[i]);
            else
                i++;
        }
    }

    void release_channel(int ch) {
        for (std::size_t i = 0; i < sounding_.size();) {
            if (voices_[static_cast<std::size_t>(sounding_[i])].channel == ch)
                key_off(sounding_[i]);
            else
                i++;
        }
    }

    // The pitch wheel (0 to 255, 128 none): the channel's voices at their new pitch, moved to
    // the end of the sounding list.
    void wheel(int ch, int value) {
        channels_[ch].bend = value / 2 - 64;
        std::vector<int> moved;
        for (int v : sounding_)
            if (voices_[static_cast<std::size_t>(v)].channel == ch) moved.push_back(v);
        for (int v : moved) {
            sounding_.erase(std::find(sounding_.begin(), sounding_.end(), v));
            sounding_.push_back(v);
            write_pitch(voices_[static_cast<std::size_t>(v)], true);
        }
    }

    void controller(int ch, int number, int value) {
        switch (number) {
        case 7: // the channel's volume
            channels_[ch].volume = value;
            for (int v : sounding_)
                if (voices_[static_cast<std::size_t>(v)].channel == ch)
                    write_volume(voices_[static_cast<std::size_t>(v)]);
            break;
        case 10: channels_[ch].pan = value; break;
        case 120: // all sounds off
        case 123: // all notes off
            release_channel(ch);
            break;
        default: break; // the driver has no other controller
        }
    }

    // ---- Registers ----

    int base(const Voice &v) const { return v.chip_channel < 9 ? 0 : 0x100; }
    int modulator(const Voice &v) const { return base(v) + modulator_of[v.chip_channel % 9]; }
    int channel_register(const Voice &v, int reg) const {
        return base(v) + reg + v.chip_channel % 9;
    }
    bool additive(const Voice &v) const { return v.data->feedback & 1; }

    void write_operator(int op, const FmVoice::Operator &o, int level) {
        chip_.write(0x20 + op, o.character);
        chip_.write(0x60 + op, o.attack_decay);
        chip_.write(0x80 + op, o.sustain_release);
        chip_.write(0xE0 + op, o.waveform & 0x07);
        chip_.write(0x40 + op, (o.key_scale & 0xC0) | (level & 0x3F));
    }

    // A new instrument on the voice: the carrier silent until its volume is set, the modulator
    // at its own level (silent too where the two are added).
    void write_instrument(Voice &v) {
        const FmVoice &d = *v.data;
        write_operator(modulator(v) + 3, d.carrier, 0x3F);
        write_operator(modulator(v), d.modulator, additive(v) ? 0x3F : d.modulator.level);
        v.written = v.data;
    }

    // Feedback and connection, with the channel's pan in OPL3 mode: 0 is left (the driver of
    // the time had the sides the wrong way round).
    void write_connection(const Voice &v) {
        int pan = channels_[v.channel].pan;
        int sides = !opl3_ ? 0x30 : pan <= 48 ? 0x10 : pan >= 96 ? 0x20 : 0x30;
        chip_.write(channel_register(v, 0xC0), (v.data->feedback & 0x0F) | sides);
    }

    // The levels of what the voice sends out, as the driver computes them.
    void write_volume(const Voice &v) {
        int channel = std::min(channels_[v.channel].volume, top_volume);
        int level = 63 - ((curve[v.volume & 0x7F] * 2 * (curve[channel] + 1)) >> 9);
        const FmVoice &d = *v.data;
        chip_.write(modulator(v) + 3 + 0x40, (d.carrier.key_scale & 0xC0) | (level & 0x3F));
        if (additive(v) && (d.modulator.level & 0x3F) != 0x3F)
            chip_.write(modulator(v) + 0x40,
                        (d.modulator.key_scale & 0xC0) | std::max(d.modulator.level & 0x3F, level));
    }

    // The voice's pitch: 32 steps a semitone, played at the pitch of the MIDI key one octave
    // above index / 32, in the lowest block whose frequency number fits, rounded down as the
    // driver rounds it.
    void write_pitch(const Voice &v, bool on) {
        int index = std::max(32 * v.note + channels_[v.channel].bend + v.fine, -64);
        double hz = 440 * std::pow(2.0, (index / 32.0 - 57) / 12);
        int block = 0;
        auto fnum_at = [&](int b) {
            return static_cast<long>(std::floor(hz * (1 << (20 - b)) / chip_rate));
        };
        long fnum = fnum_at(0);
        while (fnum > 1023 && block < 7)
            fnum = fnum_at(++block);
        fnum = std::min(fnum, 1023L);
        chip_.write(channel_register(v, 0xA0), static_cast<int>(fnum & 0xFF));
        chip_.write(channel_register(v, 0xB0),
                    (on ? 0x20 : 0) | block << 2 | static_cast<int>(fnum >> 8));
    }

    Chip chip_;
    FmBank bank_; // its own copy: the synthesizer outlives the bank it was given
    bool opl3_;
    std::vector<Voice> voices_;
    std::vector<int> free_, sounding_;
    Channel channels_[16];
    int rank_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int next_rank_ = 0;
    bool heard_ = false;                // the last frames rendered held sound
    std::vector<std::int16_t> samples_; // the chip's, before the output stage
};

} // namespace

bool have_fm_synth() {
    return true;
}

std::unique_ptr<Synth> make_fm_synth(const FmBank &bank, bool opl3, std::string &why) {
    const OplCalls *calls = opl_calls(why);
    if (!calls) return nullptr;
    return std::make_unique<FmSynth>(*calls, bank, opl3);
}

#endif

} // namespace quavril
