// quavril: puts a song into a WAD file as a level's music lump, and turns songs into MIDI.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command_kit.h"
#include "commands.h"
#include "lock.h"
#include "text.h"
#include "undo.h"

using namespace quavril;

int main(int argc, char **argv) {
    // A file size limit must fail a write, not kill the program half way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor may a closed standard output turn a finished change into a failure.
    std::signal(SIGPIPE, SIG_IGN);
    // A change cut short by the user leaves nothing behind.
    clean_up_on_stop_signals();

    const Command &command = command_for(argc > 1 ? argv[1] : "");
    // The change takes the whole line; every other command the words after its own.
    std::vector<std::string> args(argv + (command.name ? 2 : 1), argv + argc);
    int status = done;
    // A directory too large for memory, or any allocation that fails, is a clear end; what
    // this run made is taken away as the stack unwinds.
    try {
        Options options;
        std::string why;
        long lock_wait;
        if (!lock_wait_of(std::getenv("QUAVRIL_LOCK_WAIT"), lock_wait, why))
            fail(bad_command_line, why);
        if (!read_options(args, command.flags, options, why)) fail(bad_command_line, why);
        status = command.run(options);
    } catch (const std::bad_alloc &) {
        fail(bad_input, "not enough memory for this file (nothing was changed)");
    }
    // An answer that cannot be written is no answer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quavril: cannot write to standard output: %s\n", reason().c_str());
        if (!told().empty())
            std::fprintf(stderr, "quavril: done all the same: %s\n", told().c_str());
        return bad_command_line;
    }
    return status;
}
