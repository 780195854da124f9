#include "lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "text.h"

namespace quavril {

namespace {

long wait_limit_ms() {
    const char *set = std::getenv("QUAVRIL_LOCK_WAIT");
    char *end = nullptr;
    long seconds = set && *set ? std::strtol(set, &end, 10) : default_lock_wait;
    if (end && (*end || seconds < 0)) seconds = default_lock_wait; // not a number of seconds
    return std::min(seconds, 86400L) * 1000;
}

void pause_a_little(long ms) {
    timespec t{0, ms * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

std::string user_of_process(long pid) {
    struct stat st;
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return "";
    const passwd *pw = getpwuid(st.st_uid);
    return pw ? shown(pw->pw_name) : std::to_string(st.st_uid);
}

} // namespace

bool lock_at_once(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

std::string lock_holder(int fd) {
    struct stat st;
    std::ifstream locks("/proc/locks");
    if (fstat(fd, &st) != 0 || !locks) return "another process";
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->" after the number.
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::string number, kind, how, mode, at;
    long pid;
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue;
        std::istringstream words(line);
        if (!(words >> number >> kind >> how >> mode >> pid >> at) || at != file || pid <= 0 ||
            pid == getpid())
            continue;
        std::string user = user_of_process(pid);
        return "process " + std::to_string(pid) + (user.empty() ? "" : " of user " + user);
    }
    return "another process";
}

Locked lock_waiting(int fd, const std::string &name, std::string &why) {
    long waited = 0, step = 1, limit = wait_limit_ms();
    bool told = false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            why = reason();
            return Locked::cannot;
        }
        if (waited >= std::min(1000L, limit) && !told) {
            std::fprintf(stderr, "quavril: waiting for %s, which %s holds locked\n",
                         shown(name).c_str(), lock_holder(fd).c_str());
            told = true;
        }
        if (waited >= limit) {
            why = lock_holder(fd) + " held it locked for " + std::to_string(limit / 1000) +
                  " seconds";
            return Locked::held;
        }
        pause_a_little(step);
        waited += step;
        step = std::min(step * 2, 20L);
    }
    return Locked::ok;
}

} // namespace quavril
