#include "undo.h"

#include <unistd.h>

namespace quavril {

namespace {

// The stop signals, and the names a change would have to take away if one came now. The
// handler reads only what is published here, and the list is changed with the signals blocked.
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const char *volatile undo_names[max_undo];
volatile sig_atomic_t undo_count = 0;
// Once a change is in place, a stop signal no longer ends the run: it finishes and says what it
// did, rather than end by the signal as if nothing had been done.
bool change_made = false;

void add_stop_signals(sigset_t &set) {
    for (int sig : stop_signals)
        sigaddset(&set, sig);
}

extern "C" void on_stop_signal(int sig) {
    for (int i = 0; i < undo_count; i++)
        unlink(undo_names[i]);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void catch_stop_signals(void (*handler)(int)) {
    for (int sig : stop_signals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = handler;
        sigfillset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

void clean_up_on_stop_signals() {
    catch_stop_signals(on_stop_signal);
}

Blocked::Blocked() {
    sigset_t set;
    sigemptyset(&set);
    add_stop_signals(set);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

Blocked::~Blocked() {
    if (change_made) add_stop_signals(old_);
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

Undo::~Undo() {
    Blocked blocked;
    for (int i = 0; i < count_; i++)
        unlink(names_[i].c_str());
    undo_count = count_ = 0;
}

void Undo::add(const std::string &name) {
    if (count_ == max_undo) return;
    names_[count_] = name;
    undo_names[count_] = names_[count_].c_str();
    undo_count = ++count_;
}

void Undo::forget(const std::string &name) {
    for (int i = 0; i < count_; i++)
        if (names_[i] == name) {
            names_[i] = names_[count_ - 1];
            undo_names[i] = names_[i].c_str();
            undo_count = --count_;
            return;
        }
}

void Undo::keep() {
    undo_count = count_ = 0;
    change_made = true;
    sigset_t set;
    sigemptyset(&set);
    add_stop_signals(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

} // namespace quavril
