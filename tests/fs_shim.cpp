// A library preloaded into the music tool by its tests, to show what no plain run can: a file
// system without hard links (QUAVRIL_SHIM_NO_LINKS), the WAD renamed away while the tool works
// (QUAVRIL_SHIM_SWAP="FROM TO", done at the first flush), and the order of the calls that make a
// change durable (QUAVRIL_SHIM_LOG, a file that gets one line a call).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void log_call(const char *what) {
    const char *log = std::getenv("QUAVRIL_SHIM_LOG");
    if (!log) return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, what, std::strlen(what)) < 0 || write(fd, "\n", 1) < 0) {
    }
    close(fd);
}

void swap_once() {
    static bool done = false;
    const char *swap = std::getenv("QUAVRIL_SHIM_SWAP");
    if (done || !swap) return;
    done = true;
    char from[256], to[256];
    if (std::sscanf(swap, "%255s %255s", from, to) == 2)
        real<int (*)(const char *, const char *)>("rename")(from, to);
}

} // namespace

extern "C" int link(const char *from, const char *to) {
    log_call("link");
    if (std::getenv("QUAVRIL_SHIM_NO_LINKS")) {
        errno = EPERM; // what a file system without hard links answers
        return -1;
    }
    return real<int (*)(const char *, const char *)>("link")(from, to);
}

extern "C" int fdatasync(int fd) {
    swap_once();
    log_call("fdatasync");
    return real<int (*)(int)>("fdatasync")(fd);
}

extern "C" int fsync(int fd) {
    log_call("fsync");
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char *from, const char *to) {
    log_call("rename");
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}
