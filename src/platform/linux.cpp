/*
 * Gives two compile-time sets of the same five functions, one on Linux's own calls and one on
 * POSIX calls or nothing, which keep no state between calls.
 */
#include "platform/linux.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__) && !defined(QVFACE_PORTABLE)
#include <csignal>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#define HAVE_LINUX_CONSOLE 1
#endif

namespace platform {

#if HAVE_LINUX_CONSOLE

bool has_speaker(int fd) {
    int mode;
    // Only the ioctl's success counts: it fails on a pseudo-terminal or pipe.
    return ioctl(fd, KDGETMODE, &mode) == 0;
}

void speaker_tone(int fd, int hz) {
    // 440 Hz gives a divisor of 2711; 0 silences.
    ioctl(fd, KIOCSOUND, hz > 0 ? 1193180 / hz : 0); // the PC's timer clock over the pitch
}

int make_wake_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC | O_NONBLOCK);
}

void end_with_parent() {
    // The setting survives execv, but a parent already gone sends nothing, hence run_child's
    // getppid check afterwards.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

void close_from(int fd) {
    if (close_range(static_cast<unsigned>(fd), ~0u, 0) == 0) return;
    for (long last = sysconf(_SC_OPEN_MAX); fd < last && fd < 65536; fd++) // an older kernel
        close(fd);
}

#else

// Elsewhere the tone is the terminal's bell.
bool has_speaker(int) {
    return false;
}

void speaker_tone(int, int) {}

int make_wake_pipe(int fds[2]) {
    if (pipe(fds) != 0) return -1;
    // F_SETFL replaces the status flags, so the current ones are read first.
    for (int i = 0; i < 2; i++)
        if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 ||
            fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK) != 0)
            return -1;
    return 0;
}

void end_with_parent() {}

void close_from(int fd) {
    for (long last = sysconf(_SC_OPEN_MAX); fd < last && fd < 65536; fd++)
        close(fd);
}

#endif

} // namespace platform
