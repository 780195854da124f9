// The controlling terminal: raw mode, frames of the screen model, keys, signals, and the
// terminal given back as it was on every way out.
#pragma once

#include "platform/screen_model.h"

namespace platform {

// The screen model; the terminal is opened at the first call.
ScreenModel &console();

// Sends what changed on the screen model since the last frame.
void term_flush();

// Waits for the next key (plain code, or key_extended + scan code). Flushes first.
int term_read_key();

// What a key wait watches beside the terminal (in the song picker, the song that plays): a
// descriptor that wakes it (-1: none), the milliseconds after which it wakes anyway (-1: no
// limit), and the work done each time the wait wakes, so that the screen can follow.
struct TermWatch {
    int (*fd)();
    int (*wait_ms)();
    void (*woke)();
};
void term_watch(const TermWatch *watch); // nullptr: none

// Async-signal-safe work a fatal signal does before the terminal is given back and the
// program ends by it (a child told to stop).
void term_on_fatal_signal(void (*hook)());

// In a child forked with every signal blocked: each signal back to its default and then none
// blocked, so that the handlers that give the terminal back never run there (a signal that came
// meanwhile ends the child as it would end the program it becomes).
void child_signals_default();

// From here on the screens are those of the end of the run: their black is sent as the
// terminal's own background, so the shell after the run looks as before it.
void term_end_of_run();

// A tone on the Linux virtual console, or the terminal bell elsewhere; 0 stops the tone.
void term_tone(int hz);

// Whether the terminal's text is UTF-8, as the locale says: text typed beyond ASCII is then
// UTF-8 where it goes to a file name.
bool term_utf8();

// Gives the terminal back before another program takes over; the cursor goes to a new line
// unless it stands in column 1, so that program's output starts at column 1.
void term_release();

// Takes the terminal again after that program could not start; the next frame repaints all.
void term_reclaim();

} // namespace platform
