// What only Linux has, in one place: the virtual console's speaker, a pipe made with its flags
// in one call, a child that ends with its parent and closes its descriptors in one call. Each has a
// portable stand-in, which a build with QVFACE_PORTABLE uses.
#pragma once

namespace platform {

// True when fd is a Linux virtual console, whose speaker can sound a tone.
bool has_speaker(int fd);

// Sounds hz on the console's speaker (0 stops it).
void speaker_tone(int fd, int hz);

// A pipe whose ends are close-on-exec and non-blocking. 0, or -1 with errno.
int make_wake_pipe(int fds[2]);

// In a child: SIGTERM when the parent ends, however it ends (kill -9 too). Elsewhere nothing:
// the child then notices that its pipe to the parent has closed.
void end_with_parent();

// In a child before its exec: every descriptor from fd up closed.
void close_from(int fd);

} // namespace platform
