/*
 * Takes exclusive flock locks without blocking in the kernel: lock_waiting repeats a non-blocking
 * request, with short sleeps between, until it succeeds, fails or uses up the time that
 * lock_wait_of allows. The time waited and the one-time notice are kept in statics, so successive
 * calls in a process draw on a single allowance. For its messages, lock_holder searches
 * /proc/locks for the process to name.
 */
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

// The run's whole wait for locks so far, and whether the user has been told of it.
long waited_ms = 0;
bool told = false;

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// nanosleep writes the time still left back into t, so a signal does not cut the pause short. ms
// must stay below 1000, as all of it goes into tv_nsec.
void pause_a_little(long ms) {
    timespec t{0, ms * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The owner of the /proc entry stands for the process's user; empty when the process has already
// ended.
std::string user_of_process(long pid) {
    struct stat st;
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return "";
    const passwd *pw = getpwuid(st.st_uid);
    return pw ? shown(pw->pw_name) : std::to_string(st.st_uid);
}

} // namespace

bool lock_wait_of(const char *setting, long &ms, std::string &why) {
    if (!setting) {
        ms = default_lock_wait * 1000;
        return true;
    }
    // Digits, then at most one point and digits: read by hand, so that no locale changes it.
    long whole = 0, thousandths = 0, scale = 100;
    const char *p = setting;
    bool digits = false;
    // The cap keeps a long run of digits from overflowing, yet lies above 86400, so such a value
    // is still refused.
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        whole = std::min(whole * 10 + (*p - '0'), 1000000L);
    // In "2.5" the 5 is multiplied by 100, giving 2500 ms in all; after three decimals scale is 0
    // and further digits add nothing.
    if (*p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++, digits = true, scale /= 10)
            thousandths += (*p - '0') * scale;
    if (!digits || *p || whole > 86400 || (whole == 86400 && thousandths > 0)) {
        why = "QUAVRIL_LOCK_WAIT is " + shown(setting) +
              ": it takes a number of seconds (such as 60 or 2.5, 0 to give up at once, at most "
              "86400)";
        return false;
    }
    ms = whole * 1000 + thousandths;
    return true;
}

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
    // The device numbers are in hex and the inode in decimal: device 8:1 with inode 5678 gives
    // "08:01:5678".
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
    long limit;
    if (!lock_wait_of(std::getenv("QUAVRIL_LOCK_WAIT"), limit, why)) return Locked::failed;
    long step = 1, last = now_ms();
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            why = reason();
            return Locked::cannot;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            why = reason();
            return Locked::failed;
        }
        long now = now_ms();
        waited_ms += now - last;
        last = now;
        if (waited_ms >= 1000 && !told) {
            std::fprintf(stderr, "quavril: waiting for %s, which %s holds locked\n",
                         shown(name).c_str(), lock_holder(fd).c_str());
            told = true;
        }
        // With a limit of 60 seconds, 45 spent on one lock leave 15 for the next. A limit of 0
        // still gets the one attempt above.
        if (waited_ms >= limit) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit) / 1000);
            why = lock_holder(fd) + " held it locked for " + seconds + " seconds";
            return Locked::held;
        }
        // Pauses grow from 1 ms by doubling up to 20, and the last is cut to the time that
        // remains.
        pause_a_little(std::min(step, limit - waited_ms));
        step = std::min(step * 2, 20L);
    }
    return Locked::ok;
}

} // namespace quavril
