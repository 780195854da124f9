#include "platform/tool_query.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux.h"
#include "platform/terminal.h"

namespace platform {

namespace {

struct Query {
    pid_t pid = -1;   // the tool, until it is reaped
    pid_t group = -1; // its process group, until it is stopped
    int fd = -1;
    char out[4096]; // the answer; what comes past it is read and dropped
    int len = 0;
    bool closed = false; // the tool closed its output
    bool ended_well = false;
    bool asked = false;
};

Query query;
long deadline_ms = 0;

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void collect(int options) {
    if (query.pid < 0) return;
    int status;
    pid_t got;
    while ((got = waitpid(query.pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (got != query.pid) return;
    query.ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    query.pid = -1;
}

} // namespace

bool query_start(const char *program, const char *word) {
    int fds[2];
    if (make_wake_pipe(fds) != 0) return false;
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that whatever it starts is stopped with it; its default
        // signals; only the pipe and /dev/null for its descriptors.
        setpgid(0, 0);
        child_signals_default();
        end_with_parent();
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
        if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(null, 2) < 0) _exit(127);
        close_from(3);
        char *argv[] = {const_cast<char *>(program), const_cast<char *>(word), nullptr};
        execv(program, argv);
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    setpgid(pid, pid); // from this side too, so that no stop comes before it holds
    query.pid = query.group = pid;
    query.fd = fds[0];
    std::atexit(query_stop);
    return true;
}

int query_fd() {
    return query.fd;
}

void query_service() {
    while (query.fd >= 0) {
        char buf[512];
        ssize_t n = read(query.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return; // nothing more for now
        if (n == 0) {
            close(query.fd);
            query.fd = -1;
            query.closed = true;
            return;
        }
        for (ssize_t i = 0; i < n && query.len < static_cast<int>(sizeof query.out); i++)
            query.out[query.len++] = buf[i];
    }
}

void query_deadline(int ms) {
    deadline_ms = now_ms() + ms;
}

const char *query_answer(int &len) {
    if (query.asked || query.group < 0) return nullptr; // asked already, or never started
    query.asked = true;
    long deadline = deadline_ms;
    for (;;) {
        query_service();
        if (query.closed) collect(WNOHANG);
        if (query.closed && query.pid < 0) break;
        long left = deadline - now_ms();
        if (left <= 0) break;
        if (query.fd >= 0) {
            pollfd p = {query.fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
        } else {
            usleep(5000); // its output is closed: its end is looked for in steps
        }
    }
    bool whole = query.closed && query.pid < 0 && query.ended_well;
    query_stop();
    len = query.len;
    return whole ? query.out : nullptr;
}

void query_stop() {
    if (query.group > 0) kill(-query.group, SIGKILL); // what the tool left running goes too
    query.group = -1;
    collect(0);
    if (query.fd >= 0) close(query.fd);
    query.fd = -1;
}

} // namespace platform
