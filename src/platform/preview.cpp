#include "platform/preview.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "length_line.h"
#include "platform/linux.h"
#include "platform/terminal.h"

namespace platform {

namespace {

struct Child {
    pid_t pid = -1;
    int fd = -1;      // the read end of the child's standard output and error
    char song[64];    // as it was asked for
    char program[64]; // the tool's file name, for the messages
    char out[512];    // what the child wrote, the start of it
    int out_len = 0;
    bool sounding = false; // the tool said the sound has started
    timespec started{};
    char length[16];
    char synth[24]; // the synthesizer the tool named, or empty
    bool stopping = false;
};

Child child;
char failure[160];
bool failure_new = false;
volatile sig_atomic_t child_pid = -1; // for the signal handlers
bool exit_hooked = false;

long ms_since(const timespec &t) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - t.tv_sec) * 1000 + (now.tv_nsec - t.tv_nsec) / 1000000;
}

void fail_with(const char *text) {
    std::snprintf(failure, sizeof failure, "%s", text);
    failure_new = true;
}

// The song's length in the line from line to eol when it is the tool's length line.
const char *length_in(const char *line, const char *eol) {
    return quavril::length_in_line(line, eol, child.song);
}

// The first line of what the child wrote that is not the length line: its message.
void take_message(int status) {
    const char *line = child.out;
    const char *end = child.out + child.out_len;
    while (line < end) {
        const char *eol = static_cast<const char *>(std::memchr(line, '\n', end - line));
        if (!eol) eol = end;
        if (eol > line && !length_in(line, eol)) {
            char text[sizeof failure];
            std::snprintf(text, sizeof text, "%.*s", static_cast<int>(eol - line), line);
            fail_with(text);
            return;
        }
        line = eol + 1;
    }
    char text[sizeof failure];
    if (WIFSIGNALED(status))
        std::snprintf(text, sizeof text, "%s --play ended by signal %d", child.program,
                      WTERMSIG(status));
    else
        std::snprintf(text, sizeof text, "%s --play ended with status %d", child.program,
                      WEXITSTATUS(status));
    fail_with(text);
}

// The child has ended (status, as collected), though a process it left behind may still hold
// the pipe: the pipe closed, and a failure it had kept.
void reap(int status) {
    if (child.fd >= 0) close(child.fd);
    child.fd = -1;
    child_pid = -1;
    child.pid = -1;
    bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended_well && !child.stopping) take_message(status);
}

// Whether the child has ended: then it is reaped. Never waits.
bool reaped_if_ended() {
    int status;
    pid_t got;
    while ((got = waitpid(child.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != child.pid) return false;
    reap(status);
    return true;
}

// The length line, "SONG: m:ss, SYNTHESIZER", once it has come, among the warnings before it:
// the sound has started.
void look_for_length() {
    if (child.sounding) return;
    const char *line = child.out, *end = child.out + child.out_len;
    while (line < end) {
        const char *eol = static_cast<const char *>(std::memchr(line, '\n', end - line));
        if (!eol) return; // the rest of the line is still to come
        if (const char *length = length_in(line, eol)) {
            const char *length_end = quavril::length_end(length, eol);
            std::snprintf(child.length, sizeof child.length, "%.*s",
                          static_cast<int>(length_end - length), length);
            const char *synth = length_end < eol ? length_end + 2 : eol;
            std::snprintf(child.synth, sizeof child.synth, "%.*s",
                          static_cast<int>(eol > synth ? eol - synth : 0), synth);
            child.sounding = true;
            clock_gettime(CLOCK_MONOTONIC, &child.started);
            return;
        }
        line = eol + 1;
    }
}

// The last part of a path: the program's own name.
const char *file_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void fail_to_start(const char *program, const char *why) {
    char text[sizeof failure];
    std::snprintf(text, sizeof text, "Could not start %s: %s", file_name(program), why);
    fail_with(text);
}

// How long the guard waits, after SIGTERM to the song's processes, before it kills them.
constexpr long kill_after_ms = 1000;

// The tool, in the group of its own that the guard made for it.
[[noreturn]] void run_tool(int out, const char *program, const char *song) {
    setpgid(0, 0);
    child_signals_default();
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    close_from(3); // the tool gets its three descriptors and no other of qvface's
    char *argv[] = {const_cast<char *>(program), const_cast<char *>("--play"),
                    const_cast<char *>(song), nullptr};
    execv(program, argv);
    char why[200];
    int n = std::snprintf(why, sizeof why, "Could not start %s: %s\n", file_name(program),
                          std::strerror(errno));
    if (n > 0 && write(1, why, static_cast<std::size_t>(n)) < 0) {
    }
    _exit(127);
}

// The song's processes told to stop, and killed a second later if any of them is left; the
// tool (tool, its group's number) is reaped, its status in status.
void end_group(pid_t tool, bool tool_ended, int &status) {
    kill(-tool, SIGTERM);
    timespec asked;
    clock_gettime(CLOCK_MONOTONIC, &asked);
    while (ms_since(asked) < kill_after_ms) {
        if (!tool_ended && waitpid(tool, &status, WNOHANG) == tool) tool_ended = true;
        if (tool_ended && kill(-tool, 0) != 0) return; // nothing of the group is left
        usleep(10000);
    }
    kill(-tool, SIGKILL);
    while (!tool_ended && waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
}

// The guard, the child that qvface starts, whose signals are all blocked since the fork: it
// starts the tool in a process group of its own and, when told to stop (by qvface's SIGTERM,
// or by qvface's end, however it ends), ends that whole group, the tool's own children too; when
// the tool ends by itself, what it left running goes as well. It ends as the tool ended.
[[noreturn]] void run_guard(int out, const char *program, const char *song, pid_t parent) {
    // A group of its own too: a signal to qvface's whole group (kill -9 of it) leaves the guard
    // to end the song's group.
    setpgid(0, 0);
    end_with_parent();
    if (getppid() != parent) _exit(0); // the parent ended before the child could follow it
    std::signal(SIGCHLD, SIG_DFL);     // its end is waited for, never discarded
    pid_t tool = fork();
    if (tool == 0) run_tool(out, program, song);
    if (tool < 0) _exit(127);
    setpgid(tool, tool); // from this side too, so that no signal comes before it holds
    close(out);          // the output is the tool's: it closes when the tool's group is gone
    close_from(3);
    sigset_t waited;
    sigemptyset(&waited);
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&waited, sig);
    int status = 0;
    for (;;) {
        // qvface's end is its death signal where the system has one, else looked for.
        timespec step = {0, 250000000};
        int sig = sigtimedwait(&waited, nullptr, &step);
        if (sig < 0 && getppid() == parent) continue;
        if (sig == SIGCHLD && waitpid(tool, &status, WNOHANG) != tool) continue;
        end_group(tool, sig == SIGCHLD, status);
        break;
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    int by = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    std::signal(by, SIG_DFL);
    sigset_t that;
    sigemptyset(&that);
    sigaddset(&that, by);
    sigprocmask(SIG_UNBLOCK, &that, nullptr);
    raise(by);
    _exit(128 + by);
}

} // namespace

bool preview_start(const char *program, const char *song) {
    preview_stop();
    failure_new = false;
    if (!exit_hooked) {
        std::atexit(preview_stop);
        term_on_fatal_signal(preview_kill);
    }
    exit_hooked = true;
    int fds[2];
    if (make_wake_pipe(fds) != 0) {
        fail_to_start(program, "no pipe for it");
        return false;
    }
    std::fflush(nullptr);
    pid_t parent = getpid();
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        // Only the write end is the child's, and it blocks there.
        close(fds[0]);
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
        run_guard(fds[1], program, song, parent);
    }
    if (pid > 0) child_pid = pid; // before a fatal signal can come that must stop it
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        fail_to_start(program, "no process for it");
        return false;
    }
    close(fds[1]);
    child = Child{};
    child.pid = pid;
    child.fd = fds[0];
    std::snprintf(child.song, sizeof child.song, "%s", song);
    std::snprintf(child.program, sizeof child.program, "%s", file_name(program));
    return true;
}

// How long a stop waits for the guard: it ends the song's group within a second of SIGTERM
// (the tool itself stops within 50 ms); a guard that has not ended by then is killed.
constexpr long stop_ms = 1500;

void preview_stop() {
    if (child.pid < 0) return;
    child.stopping = true;
    kill(child.pid, SIGTERM);
    timespec asked;
    clock_gettime(CLOCK_MONOTONIC, &asked);
    int status = 0;
    bool ended = false;
    while (!ended) {
        ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (ended || ms_since(asked) >= stop_ms) break;
        if (child.fd >= 0) { // the output is drained meanwhile, so that no write of it blocks
            pollfd p = {child.fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char drain[256];
                ssize_t n = read(child.fd, drain, sizeof drain);
                if (n == 0) {
                    close(child.fd);
                    child.fd = -1;
                }
            }
        } else {
            usleep(10000);
        }
    }
    if (!ended) {
        kill(child.pid, SIGKILL);
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (child.fd >= 0) close(child.fd);
    child = Child{};
    child_pid = -1;
}

const char *preview_song() {
    return child.pid >= 0 ? child.song : nullptr;
}

bool preview_time(int &seconds, char *length, std::size_t size) {
    if (child.pid < 0 || !child.sounding) return false;
    seconds = static_cast<int>(ms_since(child.started) / 1000);
    std::snprintf(length, size, "%s", child.length);
    return true;
}

const char *preview_synth() {
    return child.pid >= 0 && child.sounding ? child.synth : "";
}

const char *preview_failure() {
    if (!failure_new) return nullptr;
    failure_new = false;
    return failure;
}

int preview_fd() {
    return child.fd;
}

int preview_wait_ms() {
    if (child.pid < 0) return -1;
    // Its end is looked for, though its pipe stays open or has closed before it ended.
    if (!child.sounding || child.fd < 0) return 250;
    return static_cast<int>(1000 - ms_since(child.started) % 1000);
}

void preview_service() {
    if (child.pid >= 0 && child.fd < 0) { // its output closed: its end is looked for
        reaped_if_ended();
        return;
    }
    while (child.fd >= 0) {
        char buf[256];
        ssize_t n = read(child.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reaped_if_ended(); // everything it wrote has been read
            return;
        }
        if (n == 0) { // the output closed; the child may go on, its output sent elsewhere
            close(child.fd);
            child.fd = -1;
            reaped_if_ended();
            return;
        }
        int room = static_cast<int>(sizeof child.out) - child.out_len;
        int keep = static_cast<int>(n) < room ? static_cast<int>(n) : room;
        std::memcpy(child.out + child.out_len, buf, static_cast<std::size_t>(keep));
        child.out_len += keep;
        look_for_length();
    }
}

void preview_kill() {
    if (child_pid > 0) kill(child_pid, SIGTERM);
}

} // namespace platform
