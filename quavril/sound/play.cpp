#include "play.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"
#include "files.h"
#include "fm_synth.h"
#include "gm_synth.h"
#include "io.h"
#include "length_line.h"
#include "midi.h"
#include "mus.h"
#include "synth.h"
#include "text.h"
#include "undo.h"

#ifdef QUAVRIL_HAVE_SYNTH
#include "synth_library.h"
#endif

namespace quavril {

bool can_play() {
    return have_gm_synth() || have_fm_synth();
}

namespace {

constexpr std::uint64_t frames_a_tick = 315;  // 44100 / 140
constexpr int live_chunk = sample_rate / 100; // 10 ms: how soon a stop signal is heard
constexpr int render_chunk = 4096;
constexpr std::uint64_t tail_frames = 10 * sample_rate; // a sustained note does not ring forever
constexpr std::uint64_t wav_limit = 0xFFFFFFFFull - 36; // the data a WAV file's sizes can hold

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

// Whether standard output is a pipe whose reader has gone: the front end that started this
// run has ended, and nobody is there to hear.
bool reader_gone() {
    struct stat st;
    if (fstat(1, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    pollfd out = {1, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP));
}

// Whether the playing must stop now: a stop signal, or nobody to hear (looked at every tenth
// of a second); stopped_by then says which.
class Stop {
  public:
    bool now(std::uint64_t frame) {
        bool gone = frame - looked_ >= sample_rate / 10 && reader_gone();
        if (frame - looked_ >= sample_rate / 10) looked_ = frame;
        if (!stop_signal && !gone) return false;
        stopped_by = gone ? SIGPIPE : stop_signal;
        return true;
    }

  private:
    std::uint64_t looked_ = 0;
};

// The song on its synthesizer, frame by frame: every event on its own frame, then, after the
// score end, what still sounds released and heard to its end.
class Performance {
  public:
    Performance(Synth &synth, const std::vector<ChannelMessage> &messages, std::uint64_t end_tick)
        : synth_(synth), messages_(messages), end_(end_tick * frames_a_tick) {}

    // The next frames, at most max of them, into stereo through the output stage; fewer only
    // at the end.
    int render(std::int16_t *stereo, int max) {
        sound_.resize(2 * static_cast<std::size_t>(max));
        int done = 0;
        while (done < max) {
            while (next_ < messages_.size() && messages_[next_].tick * frames_a_tick <= now_)
                synth_.send(messages_[next_++]);
            if (next_ == messages_.size() && now_ >= end_) {
                if (!released_) synth_.release_all();
                released_ = true;
                if (!synth_.sounding() || now_ >= end_ + tail_frames) break;
            }
            std::uint64_t to = now_ + static_cast<std::uint64_t>(max - done);
            if (next_ < messages_.size()) to = std::min(to, messages_[next_].tick * frames_a_tick);
            if (now_ < end_) to = std::min(to, end_);
            synth_.render(sound_.data() + 2 * done, static_cast<int>(to - now_));
            done += static_cast<int>(to - now_);
            now_ = to;
        }
        to_output(sound_.data(), stereo, 2 * static_cast<std::size_t>(done), synth_.loudness());
        return done;
    }
    std::uint64_t frame() const { return now_; }
    void stop() { synth_.silence(); }

  private:
    Synth &synth_;
    const std::vector<ChannelMessage> &messages_;
    std::uint64_t end_, now_ = 0;
    std::size_t next_ = 0;
    bool released_ = false;
    std::vector<float> sound_;
};

// The 44-byte header of a WAV file of 16-bit stereo at 44.1 kHz holding frames.
Bytes wav_header(std::uint64_t frames) {
    std::uint64_t data = std::min(frames * 4, wav_limit);
    Bytes h = {'R', 'I', 'F', 'F'};
    put32(h, static_cast<std::int32_t>(data + 36));
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(h, 16);
    put16(h, 1); // PCM
    put16(h, 2); // stereo
    put32(h, sample_rate);
    put32(h, sample_rate * 4);
    put16(h, 4);
    put16(h, 16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, static_cast<std::int32_t>(data));
    return h;
}

// A WAV file being written: its header first, then the frames; the header told them at
// finish. False once a write failed, errno then that write's.
class WavFile {
  public:
    explicit WavFile(int fd) : fd_(fd) { written(write_all(fd_, wav_header(0).data(), 44)); }
    bool write(const std::int16_t *stereo, int frames) {
        if (written_)
            written(write_all(fd_, reinterpret_cast<const std::uint8_t *>(stereo),
                              4 * static_cast<std::size_t>(frames)));
        frames_ += static_cast<std::uint64_t>(frames);
        return written();
    }
    bool finish() {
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

    int fd_;
    std::uint64_t frames_ = 0;
    bool written_ = true;
    int error_ = 0;
};

// The progress line on a terminal: rewritten each second, taken away at the end.
class Progress {
  public:
    Progress(const std::string &name, const char *synth, std::uint64_t end_tick)
        : on_(isatty(2)), name_(name), synth_(synth), length_(minutes_seconds(end_tick)),
          end_(end_tick) {}
    ~Progress() {
        if (shown_ > 0) std::fprintf(stderr, "\r%*s\r", shown_, "");
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // The line that tells the song's length, on standard output as the sound starts: the front
    // end takes it for the start.
    void started() {
        char line[512];
        int n = length_line(name_.c_str(), length_.c_str(), synth_, line, sizeof line);
        std::fwrite(line, 1,
                    static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof line) - 1)),
                    stdout);
        std::fflush(stdout);
    }

    void at(std::uint64_t frame) {
        // The last notes' release is not counted past the song's length.
        std::uint64_t second = std::min(frame / sample_rate, (end_ + 70) / 140);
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
    std::string name_;
    const char *synth_;
    std::string length_;
    std::uint64_t end_;
    std::uint64_t second_ = ~0ull;
    int shown_ = 0;
};

// The wall clock of a real-time output, from its start.
class Clock {
  public:
    Clock() { clock_gettime(CLOCK_MONOTONIC, &start_); }
    // Until the clock reaches frame, in steps a stop signal cuts short.
    void wait_until(std::uint64_t frame) const {
        timespec at = start_;
        at.tv_sec += static_cast<time_t>(frame / sample_rate);
        at.tv_nsec += static_cast<long>((frame % sample_rate) * 1000000000ull / sample_rate);
        if (at.tv_nsec >= 1000000000L) {
            at.tv_sec++;
            at.tv_nsec -= 1000000000L;
        }
        while (!stop_signal &&
               clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }

  private:
    timespec start_{};
};

// ---- The three outputs: each plays the whole performance or stops; not done with why ----

// Rendered at once into a new WAV file, as fast as the machine can.
Status render_to(Performance &song, Progress &progress, int fd, std::string &why) {
    progress.started();
    WavFile file(fd);
    Stop stop;
    std::vector<std::int16_t> buffer(2 * render_chunk);
    for (;;) {
        if (stop.now(song.frame())) return not_written;
        int n = song.render(buffer.data(), render_chunk);
        if (!file.write(buffer.data(), n)) {
            why = reason();
            return not_written;
        }
        progress.at(song.frame());
        if (n < render_chunk) break;
    }
    if (file.finish()) return done;
    why = reason();
    return not_written;
}

// A new file for a recording at path, or where that is taken, at the first free name of
// path-2, path-3... before its ending (path then names it). Its descriptor, -1 with errno.
int new_recording(std::string &path) {
    std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    bool ending = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string head = ending ? path.substr(0, dot) : path, tail = ending ? path.substr(dot) : "";
    for (int n = 1; n <= 999; n++) {
        std::string name = n == 1 ? path : head + "-" + std::to_string(n) + tail;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            path = name;
            return fd;
        }
    }
    return -1;
}

// Into a WAV file in real time, its header told every second, so that what a kill leaves is
// readable up to there.
Status record(Performance &song, Progress &progress, int fd, std::string &why) {
    WavFile file(fd);
    bool started = false; // the line that says so comes once the first sound is written
    Stop stop;
    Clock clock;
    std::vector<std::int16_t> buffer(2 * live_chunk);
    for (;;) {
        clock.wait_until(song.frame());
        if (stop.now(song.frame())) {
            song.stop();
            file.finish();
            return not_written;
        }
        std::uint64_t from = song.frame();
        int n = song.render(buffer.data(), live_chunk);
        bool ok = file.write(buffer.data(), n);
        if (ok && (!started || song.frame() / sample_rate != from / sample_rate))
            ok = file.finish();
        if (!ok) {
            why = reason();
            return not_written;
        }
        if (!started) progress.started();
        started = true;
        progress.at(song.frame());
        if (n < live_chunk) break;
    }
    if (file.finish()) return done;
    why = reason();
    return not_written;
}

#ifdef QUAVRIL_HAVE_SYNTH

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

// The audio output, fed by the library's audio driver from its own thread, which calls back
// into the performance for each period it plays.
struct Live {
    std::mutex lock;
    Performance *song;
    std::vector<std::int16_t> buffer;
    std::atomic<bool> over{false};
    std::atomic<std::uint64_t> frame{0};
};

extern "C" int fill_period(void *data, int len, int, float **, int nout, float **out) {
    Live &live = *static_cast<Live *>(data);
    std::lock_guard<std::mutex> held(live.lock);
    live.buffer.resize(2 * static_cast<std::size_t>(len));
    int n = live.over ? 0 : live.song->render(live.buffer.data(), len);
    if (n < len) live.over = true;
    live.frame = live.song->frame();
    for (int i = 0; i < len && nout >= 2; i++) {
        out[0][i] = i < n ? live.buffer[2 * static_cast<std::size_t>(i)] / 32768.0f : 0;
        out[1][i] = i < n ? live.buffer[2 * static_cast<std::size_t>(i) + 1] / 32768.0f : 0;
    }
    return 0;
}

Status play_live(Performance &song, Progress &progress, std::string &why) {
    const SynthLibrary *lib = synth_library(why);
    if (!lib) return not_written;
    std::unique_ptr<fluid_settings_t, void (*)(fluid_settings_t *)> settings(
        lib->new_fluid_settings(), lib->delete_fluid_settings);
    lib->fluid_settings_setnum(settings.get(), "synth.sample-rate", sample_rate);
    if (const char *audio = std::getenv("QUAVRIL_AUDIO"); audio && *audio)
        lib->fluid_settings_setstr(settings.get(), "audio.driver", audio);
    Live live;
    live.song = &song;
    std::unique_ptr<fluid_audio_driver_t, void (*)(fluid_audio_driver_t *)> driver(
        quietly([&] { return lib->new_fluid_audio_driver2(settings.get(), fill_period, &live); }),
        lib->delete_fluid_audio_driver);
    if (!driver) {
        const std::string &said = synth_library_error();
        why = "no sound output (" + (said.empty() ? std::string("no audio driver works") : said) +
              "); --wav OUT writes the song to a file";
        return not_written;
    }
    progress.started();
    Stop stop;
    for (std::uint64_t looked = 0; !live.over; looked += live_chunk) {
        timespec step{0, 10000000};
        nanosleep(&step, nullptr);
        if (stop.now(looked)) {
            std::lock_guard<std::mutex> held(live.lock);
            song.stop();
            live.over = true;
            return not_written;
        }
        progress.at(live.frame);
    }
    // The last period the driver took is heard to its end.
    timespec last{0, 100000000};
    nanosleep(&last, nullptr);
    return done;
}

#else

Status play_live(Performance &, Progress &, std::string &why) {
    why = "no sound output (this quavril was built without libfluidsynth, whose audio driver "
          "plays live); --wav OUT writes the song to a file";
    return not_written;
}

#endif

// ---- The synthesizer ----

enum class Kind { fm, gm };

// The synthesizer the request plays with, and for FM its bank. Not done: the status and why.
Status choose_kind(const PlayRequest &r, Kind &kind, FmBank &bank, std::string &why) {
    std::string word = r.synth;
    const char *env = std::getenv("QUAVRIL_SYNTH");
    if (word.empty() && env && *env) {
        word = env;
        if (word != "fm" && word != "gm") {
            why = "QUAVRIL_SYNTH is " + shown(word) + "; it may be fm or gm";
            return bad_input;
        }
    }
    std::string unused;
    if (word.empty()) {
        // A bank named with --bank must be one: its faults are told, not passed over.
        const char *named = std::getenv("QUAVRIL_SOUNDFONT");
        bool soundfont = !r.soundfont.empty() || (named && *named);
        bool fm = !soundfont && have_fm_synth() &&
                  (!r.bank.empty() || find_bank("", r.wad, r.find_iwad, bank, unused) == done);
        word = fm ? "fm" : "gm";
    }
    if (word == "fm") {
        if (!have_fm_synth()) {
            why = "this quavril was built without the FM synthesizer (libadplug)";
            return bad_input;
        }
        if (Status s = find_bank(r.bank, r.wad, r.find_iwad, bank, why); s != done) return s;
    }
    kind = word == "fm" ? Kind::fm : Kind::gm;
    if (kind == Kind::gm && r.opl3) {
        why = "--opl3 is for the FM synthesizer, not General MIDI";
        return bad_command_line;
    }
    return done;
}

} // namespace

Status play(const PlayRequest &r, std::string &why) {
    // A stop signal ends the sound at once: the handler only says which came, and the playing,
    // whose waits it cuts short, closes the output and then ends the run by it.
    catch_stop_signals(on_stop);
    Kind kind = Kind::gm;
    FmBank bank;
    if (Status s = choose_kind(r, kind, bank, why); s != done) return s;
    std::uint64_t end_tick;
    const std::vector<ChannelMessage> messages = mus_messages(r.song, end_tick);
    if (!r.wav.empty() && end_tick * frames_a_tick * 4 > wav_limit) {
        why = r.name + " lasts " + minutes_seconds(end_tick) + ", more than a WAV file holds";
        return bad_input;
    }
    const char *audio = std::getenv("QUAVRIL_AUDIO");
    std::string recording = audio && std::strncmp(audio, "file:", 5) == 0 ? audio + 5 : "";
    bool live = r.wav.empty() && recording.empty();

    std::unique_ptr<Synth> synth;
    if (kind == Kind::gm || live) quiet_synth_library();
    if (kind == Kind::gm) {
        std::string soundfont;
        if (Status s = choose_soundfont(r.soundfont, soundfont, why); s != done) return s;
        synth = make_gm_synth(soundfont, !r.wav.empty(), why);
    } else {
        synth = make_fm_synth(bank, r.opl3, why);
    }
    if (!synth) return bad_input;
    if (stop_signal) end_by(stop_signal);

    struct stat st;
    if (!r.wav.empty() && lstat(r.wav.c_str(), &st) == 0) {
        why =
            "cannot write " + shown(r.wav) + ": a file of that name is there (nothing was created)";
        return not_written;
    }
    Performance song(*synth, messages, end_tick);
    const char *synth_name = kind == Kind::gm ? "General MIDI" : r.opl3 ? "FM OPL3" : "FM";
    Progress progress(r.name, synth_name, end_tick);
    Status status = done;
    if (!r.wav.empty()) {
        // Rendered at once, and put in place whole, never over a file that is there.
        auto render = [&](int fd) {
            status = render_to(song, progress, fd, why);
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
        // made new so that no file there is ever written over: where the name is taken, the
        // first free one of NAME-2, NAME-3... before its ending.
        std::string asked = recording;
        Fd fd(new_recording(recording));
        if (fd.get() < 0) {
            why = "no sound output (cannot make " + shown(recording) + ": " + reason() +
                  "); --wav OUT writes the song to a file";
            return not_written;
        }
        if (recording != asked)
            std::fprintf(stderr, "quavril: %s is there; recording to %s\n", shown(asked).c_str(),
                         shown(recording).c_str());
        status = record(song, progress, fd.get(), why);
        if (status == not_written && !stopped_by) {
            unlink(recording.c_str()); // a recording that failed is no recording
            why = "cannot write " + shown(recording) + ": " + why + " (nothing was kept)";
        }
    } else {
        status = play_live(song, progress, why);
    }
    if (stopped_by) end_by(stopped_by);
    return status;
}

} // namespace quavril
