// A question put to the music tool at start-up (--levels): the tool runs as a child in a
// process group of its own while the program goes on, none of its output on the terminal, and
// its answer is read from a pipe within a deadline.
#pragma once

namespace platform {

// Starts program with the one word, from the current directory. False where it cannot start.
bool query_start(const char *program, const char *word);

// The answer is waited for until ms from now, at most.
void query_deadline(int ms);

// Waits until the deadline at most for the answer to be whole (the tool ended with status 0
// after closing its output). The answer and its length once it is, else nullptr; the tool is
// then stopped, its whole process group, and the answer is never asked for again.
const char *query_answer(int &len);

// What a key wait watches meanwhile: the pipe, and the reading of what has come.
int query_fd();
void query_service();

// The tool and every process it started stopped at once, if it still runs.
void query_stop();

} // namespace platform
