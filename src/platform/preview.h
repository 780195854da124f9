// Hearing a song before choosing it: the music tool started as a child that plays one song,
// its output read through a pipe so that none of it reaches the terminal.
#pragma once

#include <cstddef>

namespace platform {

// Starts the tool (found as the launch finds it) with --play and the song, from the current
// directory, after stopping one that plays. False when it cannot be started: the reason is
// then what preview_failure gives.
bool preview_start(const char *program, const char *song);

// Stops the song that plays, if one does, and reaps its child. Every way out of the program
// calls it, fatal signals included (as preview_kill, which the first start hands the
// terminal's fatal-signal handler).
void preview_stop();

// The song that plays (or is starting), or nullptr.
const char *preview_song();

// Once the sound has started: the whole seconds played and the song's length as the tool
// said it (m:ss). False before that, and when nothing plays.
bool preview_time(int &seconds, char *length, std::size_t size);

// Once the sound has started: the synthesizer the tool named ("FM", "General MIDI"), or an
// empty text.
const char *preview_synth();

// The first message line of a child that could not play, once; nullptr when there is none.
const char *preview_failure();

// What the key wait needs: the pipe to watch (-1 when none), the milliseconds until the shown
// time next changes (-1 when it does not), and the work to do when the pipe or the time wakes
// it: the child's output read, its end seen and the child reaped.
int preview_fd();
int preview_wait_ms();
void preview_service();

// Async-signal-safe: the child told to stop, for a handler that then ends the program.
void preview_kill();

} // namespace platform
