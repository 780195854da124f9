// What only Linux has, in one place: the virtual console's speaker, and a pipe made with its
// flags in one call. Each has a portable stand-in, which a build with QVFACE_PORTABLE uses.
#pragma once

namespace platform {

// True when fd is a Linux virtual console, whose speaker can sound a tone.
bool has_speaker(int fd);

// Sounds hz on the console's speaker (0 stops it).
void speaker_tone(int fd, int hz);

// A pipe whose ends are close-on-exec and non-blocking. 0, or -1 with errno.
int make_wake_pipe(int fds[2]);

} // namespace platform
