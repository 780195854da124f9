// What the music tool's tests share: readers of our own for WAD files (sharing nothing with
// the tool), makers of small WADs and songs, and the tool run as a program.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup_name.h"
#include "temp_dir.h"

// A reader of our own for the files the tool writes, sharing nothing with the tool.
struct ReadLump {
    std::string name;
    std::string data;
};

struct ReadWad {
    std::string id;
    std::vector<ReadLump> lumps;
    std::string problem; // empty when the header and directory are consistent
};

inline std::uint32_t le32(const std::string &s, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

inline ReadWad parse_wad(const std::string &file) {
    ReadWad w;
    if (file.size() < 12) return w.problem = "short", w;
    w.id = file.substr(0, 4);
    std::uint32_t n = le32(file, 4), dir = le32(file, 8);
    if (std::uint64_t{dir} + 16ull * n != file.size())
        w.problem = "the directory is not at the end";
    if (std::uint64_t{dir} + 16ull * n > file.size()) return w;
    std::uint64_t expect_pos = 12;
    for (std::uint32_t i = 0; i < n; i++) {
        std::uint32_t pos = le32(file, dir + 16 * i), size = le32(file, dir + 16 * i + 4);
        std::string name = file.substr(dir + 16 * i + 8, 8);
        name = name.substr(0, name.find('\0'));
        if (std::uint64_t{pos} + size > dir) return w.problem = "lump past the directory", w;
        if (size > 0 && pos != expect_pos) w.problem = "lumps not in directory order";
        expect_pos += size;
        w.lumps.push_back({name, file.substr(pos, size)});
    }
    return w;
}

inline std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A WAD as a game's tools write one: lump data first, the directory last.
inline std::string make_wad(const std::string &id, const std::vector<ReadLump> &lumps) {
    std::string data, dir;
    for (const ReadLump &l : lumps) {
        std::string name = l.name;
        name.resize(8, '\0');
        dir += le(static_cast<std::uint32_t>(12 + data.size()), 4) +
               le(static_cast<std::uint32_t>(l.data.size()), 4) + name;
        data += l.data;
    }
    return id + le(static_cast<std::uint32_t>(lumps.size()), 4) +
           le(static_cast<std::uint32_t>(12 + data.size()), 4) + data + dir;
}

// A MUS song: header, one instrument, then the score.
inline std::string make_mus(const std::string &score, int score_len = -1) {
    return std::string("MUS\x1a") +
           le(score_len < 0 ? static_cast<std::uint32_t>(score.size())
                            : static_cast<std::uint32_t>(score_len),
              2) +
           le(18, 2) + le(1, 2) + le(0, 2) + le(1, 2) + le(0, 2) + le(30, 2) + score;
}

// A note played with a volume, released after a delay of 200 ticks (two bytes), the end.
inline const std::string tune = make_mus(std::string("\x10\xbc\x60\x80\x3c\x81\x48\x60", 8));
inline const std::string other_tune = make_mus(std::string("\x10\x3e\x80\x3e\x23\x60", 6));

// A MUS score written event by event, each with its delay to the next.
struct Score {
    std::string bytes;
    void event(int type, int channel, std::vector<int> data, int delay = 0) {
        bytes += static_cast<char>((delay > 0 ? 0x80 : 0) | type << 4 | channel);
        for (int d : data)
            bytes += static_cast<char>(d);
        if (delay > 0) {
            std::string groups(1, static_cast<char>(delay & 0x7F));
            for (delay >>= 7; delay > 0; delay >>= 7)
                groups.insert(groups.begin(), static_cast<char>(0x80 | (delay & 0x7F)));
            bytes += groups;
        }
    }
    std::string song() {
        event(6, 0, {});
        return make_mus(bytes);
    }
};

// A dense song: every melodic channel striking a chord at full volume each half second, with
// the percussion channel, for four seconds.
inline std::string dense_song() {
    Score s;
    for (int ch = 0; ch < 15; ch++) {
        s.event(4, ch, {0, ch * 8});
        s.event(4, ch, {3, 127});
    }
    for (int beat = 0; beat < 8; beat++) {
        for (int ch = 0; ch < 16; ch++)
            for (int k : {0, 4, 7})
                s.event(1, ch, {0x80 | (ch == 15 ? 35 + k + beat : 48 + ch * 2 + k), 127});
        s.event(0, 15, {35 + beat}, 70);
        for (int ch = 0; ch < 16; ch++)
            for (int k : {0, 4, 7})
                s.event(0, ch, {ch == 15 ? 35 + k + beat : 48 + ch * 2 + k});
    }
    return s.song();
}

// The change most tests make: SONG.MUS into W.WAD as D_E1M3.
inline const std::vector<std::string> song_into_wad = {"d_e1m3", "-f", "W.WAD", "-s", "SONG.MUS"};

struct Result {
    int status;
    std::string out, err;
};

// How the tool is run: limits, another user, a library preloaded.
struct RunAs {
    long size_limit = -1;   // RLIMIT_FSIZE in bytes
    long memory_limit = -1; // RLIMIT_AS in bytes
    uid_t uid = 0;          // 0: as the test runs; else this user, with gid
    gid_t gid = 0;
    std::vector<std::string> env;       // "NAME=value", with the test library preloaded
    std::vector<std::string> plain_env; // "NAME=value", with nothing preloaded
    unsigned timeout = 20;              // seconds, after which SIGALRM ends a run that waits
    int umask = -1;                     // the run's umask; -1: the test's
};

// The user and group that tests run the tool as when they need another user than root.
inline const uid_t nobody = 65534;
inline const gid_t nogroup = 65534;

inline RunAs as_nobody() {
    RunAs as;
    as.uid = nobody;
    as.gid = nogroup;
    return as;
}

// A run with the test library preloaded, set by env.
inline RunAs with_shim(std::vector<std::string> env) {
    RunAs as;
    as.env = std::move(env);
    return as;
}

// A run with these variables set.
inline RunAs with_env(std::vector<std::string> env) {
    RunAs as;
    as.plain_env = std::move(env);
    return as;
}

inline RunAs size_limited(long bytes) {
    RunAs as;
    as.size_limit = bytes;
    return as;
}

// Runs started together: each waits at the barrier until the test lets them all go at once.
class Barrier {
  public:
    Barrier() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Barrier() {
        release();
        if (fds_[0] >= 0) close(fds_[0]);
    }
    Barrier(const Barrier &) = delete;
    Barrier &operator=(const Barrier &) = delete;
    // In a run: waits until the barrier is released.
    void wait() const {
        close(fds_[1]);
        char c;
        while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(fds_[0]);
    }
    void release() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2];
};

// A run of the tool that has been started and not yet waited for.
struct Running {
    pid_t pid;
    std::unique_ptr<TempDir> streams;
};

// Starts the tool in dir; with a barrier, it waits there before it begins.
inline Running start_quavril(const TempDir &dir, const std::vector<std::string> &args,
                             const RunAs &as = {}, const Barrier *barrier = nullptr) {
    auto streams = std::make_unique<TempDir>();
    // Another user runs a copy it can reach, wherever the build tree lies.
    std::string binary = as.uid != 0 ? reachable_copy(QUAVRIL_BINARY) : QUAVRIL_BINARY;
    pid_t pid = fork();
    if (pid == 0) {
        if (barrier) barrier->wait();
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        int out = open(streams->file("out").c_str(), O_WRONLY | O_CREAT, 0644);
        int err = open(streams->file("err").c_str(), O_WRONLY | O_CREAT, 0644);
        dup2(out, 1);
        dup2(err, 2);
        rlimit no_core{0, 0}; // SIGQUIT's core file would land among the files compared
        setrlimit(RLIMIT_CORE, &no_core);
        if (as.umask >= 0) umask(static_cast<mode_t>(as.umask));
        if (as.size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(as.size_limit), static_cast<rlim_t>(as.size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (as.memory_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(as.memory_limit), static_cast<rlim_t>(as.memory_limit)};
            setrlimit(RLIMIT_AS, &lim);
        }
        if (as.uid != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0))
            _exit(125);
        if (!as.env.empty()) {
            setenv("LD_PRELOAD", FS_SHIM, 1);
            // The sanitizers' runtime must otherwise come first.
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1", 1);
            for (const std::string &e : as.env)
                putenv(const_cast<char *>(e.c_str()));
        }
        for (const std::string &e : as.plain_env)
            putenv(const_cast<char *>(e.c_str()));
        alarm(as.timeout);
        std::vector<char *> argv = {binary.data()};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    return {pid, std::move(streams)};
}

// Waits for the run's end: its status (128 + the signal that ended it) and what it printed.
inline Result finish(Running &run) {
    int status;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            run.streams->read("out"), run.streams->read("err")};
}

// Runs the tool in dir.
inline Result quavril(const TempDir &dir, const std::vector<std::string> &args,
                      const RunAs &as = {}) {
    Running run = start_quavril(dir, args, as);
    return finish(run);
}

// The output of a shell command run in the directory at path.
inline std::string command_output(const std::string &path, const std::string &command) {
    std::string out;
    std::string line = "cd '" + path + "' && " + command;
    if (FILE *p = popen(line.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string command_output(const TempDir &dir, const std::string &command) {
    return command_output(dir.path(), command);
}

inline std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of a directory with its content.
inline std::map<std::string, std::string> snapshot(const TempDir &dir) {
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.path().c_str());
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
            // Only regular files are read: a FIFO would make the reading wait.
            struct stat st;
            std::string name = e->d_name;
            lstat(dir.file(name).c_str(), &st);
            // A large (sparse) file by its size and time, not its bytes.
            files[name] = S_ISREG(st.st_mode) && st.st_size > (16 << 20)
                              ? "<" + std::to_string(st.st_size) + " bytes, changed at " +
                                    std::to_string(st.st_mtim.tv_sec) + "." +
                                    std::to_string(st.st_mtim.tv_nsec) + ">"
                          : S_ISREG(st.st_mode) ? dir.read(name)
                          : S_ISLNK(st.st_mode) ? "<link>"
                                                : "<not a file " + std::to_string(st.st_mode) + ">";
        }
    closedir(d);
    return files;
}

// A reader of MUS scores of our own: the notes and program changes, in ticks.
struct MusNote {
    int channel, key;
    std::uint64_t start, length;
};
struct MusProgram {
    int channel, program;
    std::uint64_t tick;
};
struct MusBend {
    int channel, value;
    std::uint64_t tick;
};
struct MusScore {
    std::vector<MusNote> notes;
    std::vector<MusProgram> programs;
    std::vector<MusBend> bends;
    std::uint64_t end = 0;      // the tick of the score end
    std::size_t unreleased = 0; // notes still sounding at the score end
};

// As the engines play a song, a release ends every sounding note of its channel and key
// (as_engines); else only the one begun first.
inline MusScore read_mus(const std::string &song, bool as_engines = false) {
    MusScore s;
    std::size_t at = le32(song, 6) & 0xFFFF, end = at + (le32(song, 4) & 0xFFFF);
    std::uint64_t tick = 0;
    std::vector<MusNote> open;
    while (at < end) {
        int event = static_cast<unsigned char>(song[at++]);
        int type = (event >> 4) & 7, ch = event & 15;
        if (type == 6) break;
        int a = static_cast<unsigned char>(song[at]);
        int size = type == 4 ? 2 : type == 5 ? 0 : 1;
        if (type == 1 && (a & 0x80)) size++;
        if (type == 0)
            for (std::size_t i = 0; i < open.size(); i++)
                if (open[i].channel == ch && open[i].key == (a & 0x7F)) {
                    open[i].length = tick - open[i].start;
                    s.notes.push_back(open[i]);
                    open.erase(open.begin() + static_cast<long>(i));
                    if (!as_engines) break;
                    i--;
                }
        if (type == 1) open.push_back({ch, a & 0x7F, tick, 0});
        if (type == 2) s.bends.push_back({ch, a, tick});
        if (type == 4 && a == 0)
            s.programs.push_back({ch, static_cast<unsigned char>(song[at + 1]), tick});
        at += static_cast<std::size_t>(size);
        if (event & 0x80) {
            std::uint64_t delay = 0;
            int b;
            do {
                b = static_cast<unsigned char>(song[at++]);
                delay = delay << 7 | (b & 0x7F);
            } while (b & 0x80);
            tick += delay;
        }
    }
    s.end = tick;
    s.unreleased = open.size();
    std::stable_sort(s.notes.begin(), s.notes.end(), [](const MusNote &x, const MusNote &y) {
        return x.start != y.start ? x.start < y.start : x.channel < y.channel;
    });
    return s;
}
