// A library preloaded into the music tool by its tests, to show what no plain run can: a file
// system without hard links and so without unnamed files (QUAVRIL_SHIM_NO_LINKS, as FAT), one
// without unnamed files alone (QUAVRIL_SHIM_NO_TMPFILE), without a rename that never replaces
// (QUAVRIL_SHIM_NO_NOREPLACE), or that cannot lock files (QUAVRIL_SHIM_NO_FLOCK); the WAD renamed
// away while the tool works (QUAVRIL_SHIM_SWAP="FROM TO", done at the first flush), the order of
// the calls that make a change durable (QUAVRIL_SHIM_LOG, a file that gets one line a call), a
// run held at its Nth flush for a signal (QUAVRIL_SHIM_STALL="N FILE": FILE is made, then the run
// waits), a run killed at its Nth rename or link (QUAVRIL_SHIM_KILL_AT=N) or sent SIGTERM there
// (QUAVRIL_SHIM_TERM_AT=N), an extended attribute that may not be set (QUAVRIL_SHIM_NO_XATTR=
// NAME), a file system that refuses every mode change (QUAVRIL_SHIM_NO_CHMOD, as FAT through
// FUSE) and one whose directories cannot be flushed (QUAVRIL_SHIM_DIRECTORY_SYNC_FAILS).
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool set(const char *name) {
    return std::getenv(name) != nullptr;
}

void log_call(const char *what) {
    const char *log = std::getenv("QUAVRIL_SHIM_LOG");
    if (!log) return;
    int fd = real<int (*)(const char *, int, ...)>("open")(
        log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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

// At the Nth flush, the file is made and the run waits for the signal the test sends.
void stall() {
    static int flushes = 0;
    const char *stall = std::getenv("QUAVRIL_SHIM_STALL");
    int at;
    char file[256];
    if (!stall || std::sscanf(stall, "%d %255s", &at, file) != 2 || ++flushes != at) return;
    close(
        real<int (*)(const char *, int, ...)>("open")(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (int i = 0; i < 600; i++)
        usleep(50000);
}

// Before the Nth rename or link, the run is killed as kill -9 would.
void kill_at_step() {
    static int steps = 0;
    const char *at = std::getenv("QUAVRIL_SHIM_KILL_AT");
    if (at && ++steps == std::atoi(at)) raise(SIGKILL);
}

// At the Nth rename or link, SIGTERM comes, as a user's stop would at that moment.
void term_at_step() {
    static int steps = 0;
    const char *at = std::getenv("QUAVRIL_SHIM_TERM_AT");
    if (at && ++steps == std::atoi(at)) raise(SIGTERM);
}

bool refused_chmod() {
    if (!set("QUAVRIL_SHIM_NO_CHMOD")) return false;
    errno = ENOSYS; // "Function not implemented"
    return true;
}

bool refused_tmpfile(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE &&
           (set("QUAVRIL_SHIM_NO_TMPFILE") || set("QUAVRIL_SHIM_NO_LINKS"));
}

bool refused_link() {
    if (!set("QUAVRIL_SHIM_NO_LINKS")) return false;
    errno = EPERM; // what a file system without hard links answers
    return true;
}

} // namespace

extern "C" int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_arg(ap, mode_t);
    va_end(ap);
    if (refused_tmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_arg(ap, mode_t);
    va_end(ap);
    return open(path, flags, mode);
}

extern "C" int link(const char *from, const char *to) {
    log_call("link");
    kill_at_step();
    term_at_step();
    if (refused_link()) return -1;
    return real<int (*)(const char *, const char *)>("link")(from, to);
}

extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    log_call("link");
    kill_at_step();
    term_at_step();
    if (refused_link()) return -1;
    return real<int (*)(int, const char *, int, const char *, int)>("linkat")(from_dir, from,
                                                                              to_dir, to, flags);
}

extern "C" int fdatasync(int fd) {
    swap_once();
    stall();
    log_call("fdatasync");
    return real<int (*)(int)>("fdatasync")(fd);
}

extern "C" int fsync(int fd) {
    swap_once();
    stall();
    log_call("fsync");
    struct stat st;
    if (set("QUAVRIL_SHIM_DIRECTORY_SYNC_FAILS") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char *from, const char *to) {
    log_call("rename");
    kill_at_step();
    term_at_step();
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to,
                         unsigned flags) {
    log_call("rename");
    kill_at_step();
    term_at_step();
    if (set("QUAVRIL_SHIM_NO_NOREPLACE") || set("QUAVRIL_SHIM_NO_LINKS")) {
        errno = EINVAL; // what a file system answers that cannot
        return -1;
    }
    return real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(
        from_dir, from, to_dir, to, flags);
}

extern "C" int flock(int fd, int op) {
    if (set("QUAVRIL_SHIM_NO_FLOCK")) {
        errno = ENOLCK; // as some network and FUSE file systems answer
        return -1;
    }
    if (set("QUAVRIL_SHIM_FLOCK_FAILS")) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int, int)>("flock")(fd, op);
}

extern "C" int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    const char *refused = std::getenv("QUAVRIL_SHIM_NO_XATTR");
    if (refused && std::strcmp(refused, name) == 0) {
        errno = EPERM;
        return -1;
    }
    return real<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr")(fd, name, value,
                                                                                    size, flags);
}

// A look at the file of that name (in any directory), once it is there, fails, as on a failing
// disk.
extern "C" int lstat(const char *path, struct stat *st) {
    int found = real<int (*)(const char *, struct stat *)>("lstat")(path, st);
    const char *failing = std::getenv("QUAVRIL_SHIM_LSTAT_FAILS");
    const char *slash = std::strrchr(path, '/');
    if (found == 0 && failing && std::strcmp(failing, slash ? slash + 1 : path) == 0) {
        errno = EIO;
        return -1;
    }
    return found;
}

extern "C" ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) {
    const char *failing = std::getenv("QUAVRIL_SHIM_XATTR_READ_FAILS");
    if (failing && std::strcmp(failing, name) == 0) {
        errno = EIO; // as a failing disk answers
        return -1;
    }
    return real<ssize_t (*)(int, const char *, void *, size_t)>("fgetxattr")(fd, name, value, size);
}

extern "C" int fchmod(int fd, mode_t mode) {
    if (refused_chmod()) return -1;
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

extern "C" int fchmodat(int dir, const char *path, mode_t mode, int flags) {
    if (refused_chmod()) return -1;
    return real<int (*)(int, const char *, mode_t, int)>("fchmodat")(dir, path, mode, flags);
}

extern "C" int chmod(const char *path, mode_t mode) {
    if (refused_chmod()) return -1;
    return real<int (*)(const char *, mode_t)>("chmod")(path, mode);
}
