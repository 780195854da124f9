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

// The child has closed its output, or has ended (collected: its status) while a process it
// left behind may hold the pipe: it is reaped, the pipe closed, and a failure it had kept.
void reap(const int *collected = nullptr) {
    close(child.fd);
    child.fd = -1;
    int status = collected ? *collected : 0;
    while (!collected && waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_pid = -1;
    child.pid = -1;
    bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended_well && !child.stopping) take_message(status);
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

// In the child, whose signals are all blocked since the fork.
[[noreturn]] void run_child(int out, const char *program, const char *song, pid_t parent) {
    child_signals_default();
    end_with_parent();
    if (getppid() != parent) _exit(0); // the parent ended before the child could follow it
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
        run_child(fds[1], program, song, parent);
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

// How long a stop waits: for the tool to end after SIGTERM (it stops within 50 ms) before it
// is killed, and for its output to close once it has ended, which a process it left behind
// may hold open for as long as it lives.
constexpr long stop_ms = 1000, leftover_ms = 200;

void preview_stop() {
    if (child.pid < 0) return;
    child.stopping = true;
    kill(child.pid, SIGTERM);
    timespec asked;
    clock_gettime(CLOCK_MONOTONIC, &asked);
    long ended_at = -1; // when the child was seen to have ended
    int status = 0;
    while (child.fd >= 0) {
        long now = ms_since(asked);
        if (ended_at < 0 && waitpid(child.pid, &status, WNOHANG) == child.pid) ended_at = now;
        if (ended_at < 0 && now >= stop_ms) kill(child.pid, SIGKILL);
        long deadline = ended_at >= 0 ? ended_at + leftover_ms : 2 * stop_ms;
        if (now >= deadline) break;
        pollfd p = {child.fd, POLLIN, 0};
        long step = std::min(deadline - now, 20L); // the child's end is looked for in steps
        if (poll(&p, 1, static_cast<int>(step)) > 0) {
            char drain[256];
            ssize_t n = read(child.fd, drain, sizeof drain);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }
    if (ended_at < 0) {
        kill(child.pid, SIGKILL);
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(child.fd);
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
    if (!child.sounding) return 250; // its end is looked for, though its pipe stays open
    return static_cast<int>(1000 - ms_since(child.started) % 1000);
}

void preview_service() {
    while (child.fd >= 0) {
        char buf[256];
        ssize_t n = read(child.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        int status;
        if (n < 0 && waitpid(child.pid, &status, WNOHANG) == child.pid) {
            reap(&status); // everything it wrote has been read
            return;
        }
        if (n < 0) return; // nothing more for now
        if (n == 0) {
            reap();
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
