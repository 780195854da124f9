#include "play.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QUAVRIL_HAVE_SYNTH
#include "synth_library.h"
#endif

#include "copy.h"
#include "fd.h"
#include "files.h"
#include "midi.h"
#include "mus.h"
#include "text.h"
#include "undo.h"

namespace quavril {

#ifndef QUAVRIL_HAVE_SYNTH

bool can_play() {
    return false;
}

Status play(const PlayRequest &, std::string &why) {
    why = "this quavril was built without a synthesizer (libfluidsynth)";
    return bad_input;
}

#else

namespace {

constexpr int rate = 44100;                  // frames a second
constexpr std::uint64_t frames_a_tick = 315; // 44100 / 140
constexpr int live_chunk = rate / 100;       // 10 ms: how soon a stop signal is heard
constexpr int render_chunk = 4096;
constexpr std::uint64_t wav_limit = 0xFFFFFFFFull - 36; // the data a WAV file's sizes can hold

// The General MIDI SoundFonts of the system, in the order they are looked for.
const char *const system_soundfonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"};

const SynthLibrary *lib = nullptr; // loaded as the playing begins

volatile sig_atomic_t stop_signal = 0;
int stopped_by = 0; // the signal that stopped the playing, once it has stopped

extern "C" void on_stop(int sig) {
    stop_signal = sig;
}

[[noreturn]] void end_by(int sig) {
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

// What the synthesizer library says of its failures, kept for the message; nothing of it is
// printed as it comes.
std::string library_error;

void on_library_log(int level, const char *message, void *) {
    if (level <= FLUID_ERR && library_error.empty() && message) library_error = message;
}

// The libraries under it (GLib's users) complain of the same failures in their own words, on
// standard error: those go nowhere.
void on_glib_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

GLogWriterOutput on_glib_structured_log(GLogLevelFlags, const GLogField *, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

void quiet_library() {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        lib->fluid_set_log_function(level, on_library_log, nullptr);
    lib->g_log_set_default_handler(on_glib_log, nullptr);
    lib->g_log_set_writer_func(on_glib_structured_log, nullptr, nullptr);
}

Status choose_soundfont(const std::string &given, std::string &path, std::string &why) {
    path = given;
    const char *env = std::getenv("QUAVRIL_SOUNDFONT");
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
    if (read_at(file.fd.get(), head, sizeof head, 0) != sizeof head ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) {
        why = shown(path) + " is not a SoundFont";
        return bad_input;
    }
    return done;
}

int cores() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 16 ? 16 : static_cast<int>(n);
}

struct SettingsFree {
    void operator()(fluid_settings_t *s) const { lib->delete_fluid_settings(s); }
};
struct SynthFree {
    void operator()(fluid_synth_t *s) const { lib->delete_fluid_synth(s); }
};
struct DriverFree {
    void operator()(fluid_audio_driver_t *d) const { lib->delete_fluid_audio_driver(d); }
};

void send(fluid_synth_t *synth, const ChannelMessage &m) {
    int ch = m.data[0] & 0x0F, a = m.data[1], b = m.data[2];
    switch (m.data[0] & 0xF0) {
    case 0x80: lib->fluid_synth_noteoff(synth, ch, a); break;
    case 0x90: lib->fluid_synth_noteon(synth, ch, a, b); break;
    case 0xB0: lib->fluid_synth_cc(synth, ch, a, b); break;
    case 0xC0: lib->fluid_synth_program_change(synth, ch, a); break;
    case 0xE0: lib->fluid_synth_pitch_bend(synth, ch, a | b << 7); break;
    default: break;
    }
}

// The 44-byte header of a WAV file of 16-bit stereo at 44.1 kHz holding frames.
Bytes wav_header(std::uint64_t frames) {
    std::uint64_t data = std::min(frames * 4, wav_limit);
    Bytes h = {'R', 'I', 'F', 'F'};
    put32(h, static_cast<std::int32_t>(data + 36));
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, 16);
    put16(h, 1); // PCM
    put16(h, 2); // stereo
    put32(h, rate);
    put32(h, rate * 4);
    put16(h, 4);
    put16(h, 16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, static_cast<std::int32_t>(data));
    return h;
}

// Where the sound goes: the audio output (played in real time by the library's driver), a
// WAV file written in real time, or a WAV file rendered as fast as the machine can.
class Output {
  public:
    enum Kind { live, recording, rendering };

    Output(Kind kind, fluid_synth_t *synth, int fd) : kind_(kind), synth_(synth), fd_(fd) {
        clock_gettime(CLOCK_MONOTONIC, &start_);
        if (fd_ >= 0) written(write_all(fd_, wav_header(0).data(), 44));
    }
    Kind kind() const { return kind_; }
    int chunk() const { return kind_ == rendering ? render_chunk : live_chunk; }

    // The sound from frame from to frame to: waited for where it plays in real time, and
    // written where it goes to a file. False when the file cannot take it.
    bool advance(std::uint64_t from, std::uint64_t to) {
        if (kind_ != rendering) wait_until(kind_ == live ? to : from);
        if (fd_ < 0 || stop_signal) return true;
        std::vector<std::int16_t> buffer(2 * (to - from));
        lib->fluid_synth_write_s16(synth_, static_cast<int>(to - from), buffer.data(), 0, 2,
                                   buffer.data(), 1, 2);
        if (written_)
            written(write_all(fd_, reinterpret_cast<const std::uint8_t *>(buffer.data()),
                              buffer.size() * 2));
        frames_ = to;
        // A recording's header tells what is there every second, so a kill leaves it readable.
        if (kind_ == recording && to / rate != from / rate) finish();
        return written();
    }

    // The header told the frames written.
    bool finish() {
        if (fd_ < 0) return true;
        Bytes h = wav_header(frames_);
        if (written_) written(pwrite(fd_, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size()));
        return written();
    }

  private:
    // Whether every write so far went well, errno then the first failed one's (the calls made
    // since, the terminal's test among them, have their own).
    bool written(bool ok) {
        if (!ok && written_) error_ = errno ? errno : EIO;
        written_ = written_ && ok;
        return written();
    }
    bool written() const {
        if (!written_) errno = error_;
        return written_;
    }

    // Until the wall clock reaches frame, in steps a stop signal cuts short.
    void wait_until(std::uint64_t frame) {
        timespec at = start_;
        at.tv_sec += static_cast<time_t>(frame / rate);
        at.tv_nsec += static_cast<long>((frame % rate) * 1000000000ull / rate);
        if (at.tv_nsec >= 1000000000L) {
            at.tv_sec++;
            at.tv_nsec -= 1000000000L;
        }
        while (!stop_signal &&
               clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }

    Kind kind_;
    fluid_synth_t *synth_;
    int fd_;
    timespec start_{};
    std::uint64_t frames_ = 0;
    bool written_ = true;
    int error_ = 0;
};

// What f returns, with standard error shut while it runs: the sound systems under the library
// print their own complaints there, which the message says in one line instead.
template <typename F> auto quietly(F f) {
    std::fflush(stderr);
    Fd saved(fcntl(2, F_DUPFD_CLOEXEC, 3));
    Fd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (saved.get() >= 0 && null.get() >= 0) dup2(null.get(), 2);
    auto result = f();
    if (saved.get() >= 0) dup2(saved.get(), 2);
    return result;
}

// Whether standard output is a pipe whose reader has gone: the front end that started this
// run has ended, and nobody is there to hear.
bool reader_gone() {
    struct stat st;
    if (fstat(1, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    pollfd out = {1, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP));
}

// The progress line on a terminal: rewritten each second, taken away at the end.
class Progress {
  public:
    Progress(const std::string &name, std::uint64_t end_tick)
        : on_(isatty(2)), name_(name), length_(minutes_seconds(end_tick)), end_(end_tick) {}
    ~Progress() {
        if (shown_ > 0) std::fprintf(stderr, "\r%*s\r", shown_, "");
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void at(std::uint64_t frame) {
        // The last notes' release is not counted past the song's length.
        std::uint64_t second = std::min(frame / rate, (end_ + 70) / 140);
        if (!on_ || second == second_) return;
        second_ = second;
        std::string line =
            "playing " + name_ + " " + minutes_seconds(second * 140) + " of " + length_;
        int len = static_cast<int>(line.size());
        std::fprintf(stderr, "\r%s%*s", line.c_str(), shown_ > len ? shown_ - len : 0, "");
        std::fflush(stderr);
        shown_ = std::max(shown_, len);
    }

  private:
    bool on_;
    std::string name_, length_;
    std::uint64_t end_;
    std::uint64_t second_ = ~0ull;
    int shown_ = 0;
};

// The song through the synthesizer into the output. The score's events at their ticks, then
// the last notes' release until no voice sounds. A stop: every sound off, the output closed,
// and the run ended by the signal.
Status perform(fluid_synth_t *synth, const PlayRequest &r,
               const std::vector<ChannelMessage> &messages, std::uint64_t end_tick, Output &out,
               std::string &why) {
    const std::uint64_t end = end_tick * frames_a_tick;
    const std::uint64_t tail_limit = end + 10 * rate; // a sustained note does not ring forever
    Progress progress(r.name, end_tick);
    std::printf("%s: %s\n", r.name.c_str(), minutes_seconds(end_tick).c_str());
    std::fflush(stdout);
    std::size_t next = 0;
    std::uint64_t now = 0, looked = 0;
    bool released = false;
    for (;;) {
        while (next < messages.size() && messages[next].tick * frames_a_tick <= now)
            send(synth, messages[next++]);
        bool gone = now - looked >= rate / 10 && reader_gone();
        if (now - looked >= rate / 10) looked = now;
        if (stop_signal || gone) {
            lib->fluid_synth_all_sounds_off(synth, -1);
            out.finish();
            stopped_by = gone ? SIGPIPE : stop_signal;
            return not_written;
        }
        if (next == messages.size() && now >= end) {
            // What still sounds at the score end is released, and heard to its end.
            if (!released) lib->fluid_synth_all_notes_off(synth, -1);
            released = true;
            if (lib->fluid_synth_get_active_voice_count(synth) == 0 || now >= tail_limit) break;
        }
        std::uint64_t to = now + static_cast<std::uint64_t>(out.chunk());
        if (next < messages.size()) to = std::min(to, messages[next].tick * frames_a_tick);
        if (now < end) to = std::min(to, end);
        if (!out.advance(now, to)) {
            why = reason();
            return not_written;
        }
        now = to;
        progress.at(now);
    }
    if (!out.finish()) {
        why = reason();
        return not_written;
    }
    return done;
}

} // namespace

bool can_play() {
    return true;
}

Status play(const PlayRequest &r, std::string &why) {
    // A stop signal ends the sound at once: the handler only says which came, and the playing
    // loop, whose waits it cuts short, closes the output and then ends the run by it.
    catch_stop_signals(on_stop);
    lib = synth_library(why);
    if (!lib) return bad_input;
    quiet_library();
    std::string soundfont;
    if (Status s = choose_soundfont(r.soundfont, soundfont, why); s != done) return s;
    std::uint64_t end_tick;
    const std::vector<ChannelMessage> messages = mus_messages(r.song, end_tick);
    if (!r.wav.empty() && end_tick * frames_a_tick * 4 > wav_limit) {
        why = r.name + " lasts " + minutes_seconds(end_tick) + ", more than a WAV file holds";
        return bad_input;
    }

    std::unique_ptr<fluid_settings_t, SettingsFree> settings(lib->new_fluid_settings());
    lib->fluid_settings_setnum(settings.get(), "synth.sample-rate", rate);
    // Samples are read as the song needs them: a large SoundFont neither delays the first
    // note nor fills memory.
    lib->fluid_settings_setint(settings.get(), "synth.dynamic-sample-loading", 1);
    lib->fluid_settings_setint(settings.get(), "synth.lock-memory", 0);
    if (!r.wav.empty()) // rendered on every core there is
        lib->fluid_settings_setint(settings.get(), "synth.cpu-cores", cores());
    const char *audio = std::getenv("QUAVRIL_AUDIO");
    std::string recording;
    if (audio && std::strncmp(audio, "file:", 5) == 0)
        recording = audio + 5;
    else if (audio && *audio)
        lib->fluid_settings_setstr(settings.get(), "audio.driver", audio);
    std::unique_ptr<fluid_synth_t, SynthFree> synth(lib->new_fluid_synth(settings.get()));
    if (!synth || lib->fluid_synth_sfload(synth.get(), soundfont.c_str(), 1) == FLUID_FAILED) {
        why = "the synthesizer cannot load the SoundFont " + shown(soundfont) +
              (library_error.empty() ? "" : " (" + library_error + ")");
        return bad_input;
    }
    if (stop_signal) end_by(stop_signal);

    Status status = done;
    struct stat st;
    if (!r.wav.empty() && lstat(r.wav.c_str(), &st) == 0) {
        why =
            "cannot write " + shown(r.wav) + ": a file of that name is there (nothing was created)";
        return not_written;
    }
    if (!r.wav.empty()) {
        // Rendered at once, and put in place whole, never over a file that is there.
        auto render = [&](int fd) {
            Output out(Output::rendering, synth.get(), fd);
            status = perform(synth.get(), r, messages, end_tick, out, why);
            if (stopped_by) errno = EINTR;
            return status == done;
        };
        std::string problem;
        Status written = write_new_file(r.wav, render, problem);
        if (written == not_durable) {
            status = not_durable;
            why = shown(r.wav) + " is made, but " + problem;
        }
        if (written == not_written && status == done) {
            status = not_written;
            why = problem;
        }
        if (status == not_written)
            why = "cannot write " + shown(r.wav) + ": " + why + " (nothing was created)";
    } else if (!recording.empty()) {
        // A recording is watched while it grows: it is written under its name from the start,
        // made new so that no file there is ever written over.
        Fd fd(open(recording.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            why = "no sound output (cannot make " + shown(recording) + ": " + reason() +
                  "); --wav OUT writes the song to a file";
            return not_written;
        }
        Output out(Output::recording, synth.get(), fd.get());
        status = perform(synth.get(), r, messages, end_tick, out, why);
        if (status == not_written) why = "cannot write " + shown(recording) + ": " + why;
    } else {
        std::unique_ptr<fluid_audio_driver_t, DriverFree> driver(
            quietly([&] { return lib->new_fluid_audio_driver(settings.get(), synth.get()); }));
        if (!driver) {
            why = "no sound output (" +
                  (library_error.empty() ? std::string("no audio driver works") : library_error) +
                  "); --wav OUT writes the song to a file";
            return not_written;
        }
        Output out(Output::live, synth.get(), -1);
        status = perform(synth.get(), r, messages, end_tick, out, why);
    }
    if (stopped_by) end_by(stopped_by);
    return status;
}

#endif

} // namespace quavril
