// Preloaded into qvface by a test: at the exit, where the signal keys are blocked just before
// the unread keys are thrown away, it waits until the file QVFACE_SHIM_PAUSE names exists, so
// that the test can type keys into that moment.
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <unistd.h>

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
    using Real = int (*)(int, const sigset_t *, sigset_t *);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigprocmask"));
    const char *go = std::getenv("QVFACE_SHIM_PAUSE");
    if (go && how == SIG_BLOCK && set && sigismember(set, SIGTSTP) == 1) {
        timespec tick{0, 1000000};
        for (int i = 0; i < 10000 && access(go, F_OK) != 0; i++) // at most 10 s
            nanosleep(&tick, nullptr);
    }
    return real(how, set, old);
}
