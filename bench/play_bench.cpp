// Hearing a song: the time from the tool's start, and from the Space key in qvface, to the
// first sound it records (QUAVRIL_AUDIO=file:), medians of 21 through FM and with each
// SoundFont that is there; --wav of a three-minute song against real time through each
// synthesizer; and qvface's peak memory at the song picker while a song plays beside it without
// one. Usage: play_bench QUAVRIL
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_common.h"
#include "list_view.h"
#include "pty_harness.h"
#include "screens.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string tool;

std::string le32(std::size_t v) {
    std::string s;
    for (int i = 0; i < 4; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A score of notes from its first tick: eight channels, a note each at a time, for seconds.
std::string song(int seconds) {
    std::string score;
    for (int ch = 0; ch < 8; ch++) {
        score += static_cast<char>(0x40 | ch); // program change
        score += '\0';
        score += static_cast<char>(ch * 8);
    }
    for (int t = 0; t < seconds * 4; t++)
        for (int ch = 0; ch < 8; ch++) {
            int key = 48 + (t * 5 + ch * 7) % 36;
            score += static_cast<char>(0x10 | ch);
            score += static_cast<char>(0x80 | key);
            score += static_cast<char>(90);
            score += static_cast<char>((ch == 7 ? 0x80 : 0) | ch);
            score += static_cast<char>(key);
            if (ch == 7) score += static_cast<char>(35); // a quarter of a second
        }
    score += '\x60';
    std::string head = "MUS\x1a";
    auto le16 = [&](unsigned v) {
        head += static_cast<char>(v & 0xFF);
        head += static_cast<char>(v >> 8);
    };
    le16(static_cast<unsigned>(score.size()));
    le16(16);
    le16(8);
    le16(0);
    le16(0);
    le16(0);
    return head + score;
}

// Whether the recording at path holds a sample that is not silence.
bool sounds(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string f(std::istreambuf_iterator<char>(in), {});
    for (std::size_t i = 44; i + 1 < f.size(); i += 2)
        if (f[i] != 0 || f[i + 1] != 0) return true;
    return false;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Milliseconds from start until the recording sounds, for at most ten seconds.
double until_sound(const std::string &path, Clock::time_point start) {
    while (!sounds(path) && Clock::now() - start < std::chrono::seconds(10))
        usleep(500);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How a synthesizer is chosen: on the tool's command line, and in qvface's environment.
struct Choice {
    std::string name;
    std::vector<std::string> args; // after --play SONG
    std::string env;               // for Space
};

double first_sound_from_start(const std::string &dir, const Choice &choice) {
    std::string rec = dir + "/rec.wav";
    unlink(rec.c_str());
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("QUAVRIL_AUDIO", ("file:" + rec).c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char *> argv = {tool.data(), const_cast<char *>("--play"),
                                    const_cast<char *>("S.MUS")};
        for (const std::string &a : choice.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    double ms = until_sound(rec, start);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms;
}

double first_sound_from_space(const std::string &dir, const Choice &choice) {
    std::string rec = dir + "/rec.wav";
    unlink(rec.c_str());
    RunOptions o;
    o.dir = dir;
    o.env = {"QUAVRIL_AUDIO=file:" + rec, choice.env};
    Pty pty(o);
    wait_until_at(pty, Wait::warning);
    pty.type(" ");
    pty.wait_for([&] { return lit(pty, 0); });
    auto start = Clock::now();
    pty.type(" ");
    double ms = until_sound(rec, start);
    pty.key(VTERM_KEY_ESCAPE);
    pty.wait_exit();
    return ms;
}

// qvface's own peak memory (VmHWM, kB), at the song picker, after Space when play is set.
long qvface_peak_kb(const std::string &dir, bool play) {
    RunOptions o;
    o.dir = dir;
    std::string rec = dir + "/memory.wav";
    unlink(rec.c_str());
    o.env = {"QUAVRIL_AUDIO=file:" + rec};
    Pty pty(o);
    wait_until_at(pty, Wait::warning);
    pty.type(" ");
    pty.wait_for([&] { return lit(pty, 0); });
    if (play) {
        pty.type(" ");
        pty.wait_for([&] { return pty.text(status_left, status_row, 7) == playing_word; }, 5);
    }
    long kb = child_peak_kb(pty.pid());
    pty.key(VTERM_KEY_ESCAPE);
    pty.wait_exit();
    return kb;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: play_bench QUAVRIL\n");
        return 2;
    }
    char full[4096];
    tool = realpath(argv[1], full) ? full : argv[1]; // the runs start in a directory of their own
    char templ[] = "/tmp/play-bench-XXXXXX";
    std::string dir = mkdtemp(templ);
    write_file(dir + "/S.MUS", song(10));
    // The game's WAD with an FM bank of the bench's own (every instrument a plain sine), so that
    // Space there plays FM unless a SoundFont is named.
    std::string bank = "#OPL_II#";
    for (int i = 0; i < 175; i++)
        for (const char *part : {"\0\0\x80\0", "\x21\xf0\x0f\0\0\x3f\0\x21\xf0\x0f\0\0\0\0\xf4\xff",
                                 "\x21\xf0\x0f\0\0\x3f\0\x21\xf0\x0f\0\0\0\0\xf4\xff"})
            bank += std::string(part, part[0] == '\0' ? 4 : 16);
    bank += std::string(175 * 32, '\0');
    std::string wad = "IWAD" + std::string("\x01\0\0\0", 4) + le32(12 + bank.size()) + bank +
                      le32(12) + le32(bank.size()) + std::string("GENMIDI\0", 8);
    write_file(dir + "/GAME.WAD", wad);
    write_file(dir + "/qvface.ini", ".\n");
    std::ifstream in(tool, std::ios::binary);
    write_file(dir + "/QUAVRIL.EXE", std::string(std::istreambuf_iterator<char>(in), {}));
    chmod((dir + "/QUAVRIL.EXE").c_str(), 0755);

    std::vector<Choice> choices = {
        {"FM (OPL2)", {"--synth", "fm", "--bank", dir + "/GAME.WAD"}, "QUAVRIL_SYNTH=fm"}};
    for (const char *sf :
         {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
        struct stat st;
        if (stat(sf, &st) == 0)
            choices.push_back({sf, {"--soundfont", sf}, std::string("QUAVRIL_SOUNDFONT=") + sf});
    }
    for (const Choice &c : choices) {
        std::vector<double> tool_ms, space_ms;
        for (int i = 0; i < 21; i++) {
            tool_ms.push_back(first_sound_from_start(dir, c));
            space_ms.push_back(first_sound_from_space(dir, c));
        }
        std::printf("first sound with %s: %.0f ms from the tool's start, %.0f ms from Space\n",
                    c.name.c_str(), median(tool_ms), median(space_ms));
    }

    std::string long_song = dir + "/LONG.MUS", out = dir + "/LONG.wav";
    write_file(long_song, song(180));
    for (const Choice &c : {choices[0], choices.size() > 1 ? choices[1] : choices[0]}) {
        std::vector<double> render;
        for (int i = 0; i < 5; i++) {
            unlink(out.c_str());
            std::vector<const char *> command = {"taskset",    "-c",     "0",
                                                 tool.c_str(), "--play", long_song.c_str()};
            for (const std::string &a : c.args)
                command.push_back(a.c_str());
            command.insert(command.end(), {"--wav", out.c_str(), nullptr});
            render.push_back(run_ms(command));
        }
        std::printf("--wav of a 3:00 song with %s on one core: %.0f ms, %.0f times real time\n",
                    c.name.c_str(), median(render), 180000 / median(render));
    }
    std::printf("qvface's peak memory at the song picker: %ld kB, with a song playing %ld kB\n",
                qvface_peak_kb(dir, false), qvface_peak_kb(dir, true));
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
