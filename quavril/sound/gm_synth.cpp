/*
 * Plays channel messages through FluidSynth, or, built without QUAVRIL_HAVE_SYNTH, gives the same
 * functions as stubs with no synthesizer behind them. choose_soundfont settles on a file and
 * checks its header before make_gm_synth hands the path to the library. The loaded library's calls
 * and its first logged error are shared by the whole file. quiet_synth_library is to run before
 * make_gm_synth, so that the log of a failed load is caught and can be quoted in why.
 */
#include "gm_synth.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "io.h"
#include "text.h"

#ifdef QUAVRIL_HAVE_SYNTH
#include "synth_library.h"
#endif

namespace quavril {

namespace {

// The General MIDI SoundFonts of the system, in the order they are looked for.
const char *const system_soundfonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"};

} // namespace

// The argument wins over the environment, and that over the system's list. A file that was named
// but cannot be read fails the call; the search does not go on to the next source.
Status choose_soundfont(const std::string &given, std::string &path, std::string &why) {
    path = given;
    const char *env = std::getenv("QUAVRIL_SOUNDFONT");
    // A variable set to nothing counts as not set.
    if (path.empty() && env && *env) path = env;
    if (path.empty()) {
        struct stat st;
        for (const char *candidate : system_soundfonts)
            if (stat(candidate, &st) == 0) {
                path = candidate;
                break;
            }
    }
    if (path.empty()) {
        why = "no SoundFont found; install fluid-soundfont-gm or name one with --soundfont";
        return bad_input;
    }
    // Opened as every input is: a FIFO or a device is refused, not waited on.
    OpenFile file;
    std::string problem;
    if (open_regular(path, file, problem) != Opened::ok) {
        why = "cannot read the SoundFont " + shown(path) + ": " +
              (problem.empty() ? "No such file or directory" : problem);
        return bad_input;
    }
    char head[12] = {};
    // A RIFF file opens with a tag, a four-byte size and a form type, so bytes 0 to 3 and 8 to 11
    // are compared and the size between them is passed over. A file shorter than 12 bytes fails on
    // the count read.
    if (read_at(file.fd.get(), head, sizeof head, 0) != sizeof head ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) {
        why = shown(path) + " is not a SoundFont";
        return bad_input;
    }
    return done;
}

#ifndef QUAVRIL_HAVE_SYNTH

bool have_gm_synth() {
    return false;
}

std::unique_ptr<Synth> make_gm_synth(const std::string &, bool, std::string &why) {
    why = "this quavril was built without a synthesizer (libfluidsynth)";
    return nullptr;
}

void quiet_synth_library() {}

const std::string &synth_library_error() {
    // Static, so that the reference returned stays valid after the call.
    static const std::string none;
    return none;
}

#else

namespace {

// The loudness of the engines' General MIDI at their default music volume: 9.5 dB above the
// library's own default gain of 0.2, given by the output stage to the library's unscaled sound.
constexpr float gain = 0.6f;

// Null until the library is loaded. GmSynth calls through it without a test, so it must be set
// before one is made.
const SynthLibrary *lib = nullptr;
std::string library_error;

// Lower levels are graver, so this takes panics and errors. Only the first is kept; whatever
// follows is dropped.
void on_library_log(int level, const char *message, void *) {
    if (level <= FLUID_ERR && library_error.empty() && message) library_error = message;
}

// GLib's users under the library complain of the same failures in their own words: those go
// nowhere.
void on_glib_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

GLogWriterOutput on_glib_structured_log(GLogLevelFlags, const GLogField *, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

// A failed count (-1) gives 1, and 64 processors give 16.
int cores() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 16 ? 16 : static_cast<int>(n);
}

class GmSynth : public Synth {
  public:
    GmSynth(fluid_settings_t *settings, fluid_synth_t *synth)
        : settings_(settings), synth_(synth) {}
    // The synthesizer goes first, since it was made from the settings and may still use them.
    ~GmSynth() override {
        lib->delete_fluid_synth(synth_);
        lib->delete_fluid_settings(settings_);
    }
    GmSynth(const GmSynth &) = delete;
    GmSynth &operator=(const GmSynth &) = delete;

    void send(const ChannelMessage &m) override {
        int ch = m.data[0] & 0x0F, a = m.data[1], b = m.data[2];
        switch (m.data[0] & 0xF0) {
        case 0x80: lib->fluid_synth_noteoff(synth_, ch, a); break;
        case 0x90: lib->fluid_synth_noteon(synth_, ch, a, b); break;
        case 0xB0: lib->fluid_synth_cc(synth_, ch, a, b); break;
        case 0xC0: lib->fluid_synth_program_change(synth_, ch, a); break;
        // Two seven-bit halves, the low one first: a = 0 and b = 64 make 8192, the wheel at rest.
        case 0xE0: lib->fluid_synth_pitch_bend(synth_, ch, a | b << 7); break;
        default: break;
        }
    }
    void render(float *stereo, int frames) override {
        // Left and right share one buffer, starting at 0 and 1 and each stepping by 2, so frame 3
        // lands in samples 6 and 7.
        lib->fluid_synth_write_float(synth_, frames, stereo, 0, 2, stereo, 1, 2);
    }
    // A dense song at this loudness can pass full scale.
    Loudness loudness() const override { return {gain, true}; }
    // Channel -1 means all of them. Released notes still fade out and count as sounding until they
    // end, while silence cuts them off.
    void release_all() override { lib->fluid_synth_all_notes_off(synth_, -1); }
    void silence() override { lib->fluid_synth_all_sounds_off(synth_, -1); }
    bool sounding() override { return lib->fluid_synth_get_active_voice_count(synth_) > 0; }

  private:
    fluid_settings_t *settings_;
    fluid_synth_t *synth_;
};

} // namespace

bool have_gm_synth() {
    return true;
}

void quiet_synth_library() {
    std::string why;
    lib = synth_library(why);
    // A failed load is not told here: make_gm_synth tries again and reports it.
    if (!lib) return;
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        lib->fluid_set_log_function(level, on_library_log, nullptr);
    lib->g_log_set_default_handler(on_glib_log, nullptr);
    lib->g_log_set_writer_func(on_glib_structured_log, nullptr, nullptr);
}

const std::string &synth_library_error() {
    return library_error;
}

std::unique_ptr<Synth> make_gm_synth(const std::string &path, bool many_cores, std::string &why) {
    lib = synth_library(why);
    if (!lib) return nullptr;
    fluid_settings_t *settings = lib->new_fluid_settings();
    lib->fluid_settings_setnum(settings, "synth.sample-rate", sample_rate);
    // Left at 1 because to_output applies the gain from loudness; a gain here would be multiplied
    // with that one.
    lib->fluid_settings_setnum(settings, "synth.gain", 1.0);
    // Samples are read as the song needs them: a large SoundFont neither delays the first
    // note nor fills memory.
    lib->fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    lib->fluid_settings_setint(settings, "synth.lock-memory", 0);
    if (many_cores) lib->fluid_settings_setint(settings, "synth.cpu-cores", cores());
    fluid_synth_t *synth = lib->new_fluid_synth(settings);
    // The last argument resets the channels' presets, so that they take their instruments from
    // this SoundFont. On failure no GmSynth exists yet to own the two objects, so both are freed
    // here.
    if (!synth || lib->fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED) {
        if (synth) lib->delete_fluid_synth(synth);
        lib->delete_fluid_settings(settings);
        why = "the synthesizer cannot load the SoundFont " + shown(path) +
              (library_error.empty() ? "" : " (" + library_error + ")");
        return nullptr;
    }
    return std::make_unique<GmSynth>(settings, synth);
}

#endif

} // namespace quavril
