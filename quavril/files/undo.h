// What a change has made so far and must take away again if it fails or a stop signal comes:
// its temporary files, a backup it made, a name it holds.
#pragma once

#include <array>
#include <string>

#include <csignal>

namespace quavril {

constexpr int max_undo = 4; // a change makes at most three names at once

// SIGINT, SIGTERM, SIGHUP and SIGQUIT take away what the change has made so far before the run
// ends by the signal. A signal ignored when the run starts stays ignored.
void clean_up_on_stop_signals();

// The stop signals (not those ignored when the run started) to handler, which interrupts the
// calls it comes in.
void catch_stop_signals(void (*handler)(int));

// The stop signals held back for as long as this lives, so that a step and its record in the
// undo list happen together.
class Blocked {
  public:
    Blocked();
    ~Blocked();
    Blocked(const Blocked &) = delete;
    Blocked &operator=(const Blocked &) = delete;

  private:
    sigset_t old_;
};

// Names that a failing run made and must take away again, unless the run succeeds; the stop
// signals take them away too. One at a time: the list is the program's.
class Undo {
  public:
    Undo() = default;
    Undo(const Undo &) = delete;
    Undo &operator=(const Undo &) = delete;
    ~Undo();
    // Call with the stop signals blocked, right after the name was made.
    void add(const std::string &name);
    // The name is no longer this run's to remove (it was renamed, or is kept).
    void forget(const std::string &name);
    // The change is done: nothing is taken away, and the stop signals are held back for the
    // rest of the run, which then finishes and says what it did.
    void keep();

  private:
    std::array<std::string, max_undo> names_;
    int count_ = 0;
};

} // namespace quavril
