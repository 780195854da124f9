// Faults at every wait: the start directory gone, the terminal hung up, signals, resizes,
// a closed standard output. None may crash the program or leave the terminal raw.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Ends a run from its wait in the plainest way: ESC where it leaves, else "n" and ESC, or a
// PWAD name. Gives the exit status.
int finish(Pty &pty, Wait w) {
    switch (w) {
    case Wait::warning: pty.type(" "); break;
    case Wait::confirmation: pty.type("n"); break;
    case Wait::pwad_prompt:
        pty.type("*");
        pty.key(VTERM_KEY_ENTER);
        return pty.wait_exit();
    default: break;
    }
    if (w == Wait::warning || w == Wait::confirmation)
        pty.wait_for([&] { return waiting_at(pty, Wait::song_picker); }, 5);
    pty.key(VTERM_KEY_ESCAPE);
    return pty.wait_exit();
}

TEST(Faults, StartDirectoryRemovedWhileWaiting) {
    // What is left to find: nothing at a new scan, no tool at the launch.
    auto want = [](Wait w) { return w == Wait::song_picker || w == Wait::mission_picker ? 0 : 1; };
    for (Wait w : wait_order) {
        TempDir base;
        std::string start = base.path() + "/start";
        mkdir(start.c_str(), 0755);
        TempDir dir(start);
        dir.write("qvface.ini", "x");
        dir.write("A.MUS", "MUS\x1a");
        dir.write("QUAVRIL.EXE", record_tool, 0755);
        RunOptions o;
        o.dir = start;
        Pty pty(o);
        ASSERT_TRUE(reach(pty, w)) << name(w);
        std::filesystem::remove_all(start);
        int status;
        if (w == Wait::warning || w == Wait::confirmation) {
            pty.type(w == Wait::warning ? " " : "n");
            ASSERT_TRUE(pty.wait_text(32, 14, "No files found!")) << name(w);
            pty.type(" ");
            status = pty.wait_exit();
        } else if (w == Wait::pwad_prompt) {
            pty.type("*");
            pty.key(VTERM_KEY_ENTER);
            status = pty.wait_exit();
            EXPECT_TRUE(pty.wait_text(1, 1, "QUAVRIL.EXE not found!"));
        } else {
            status = finish(pty, w);
        }
        EXPECT_EQ(status, want(w)) << name(w);
        EXPECT_TRUE(terminal_given_back(pty)) << name(w);
    }
}

TEST(Faults, StartDirectoryMadeUnreadableWhileWaiting) {
    ToolDir dir;
    RunOptions o = dir.options();
    if (geteuid() == 0) { // root reads any directory: the run is another user's
        o.uid = 65534;
        o.gid = 65534;
        ASSERT_EQ(chown(dir.path().c_str(), o.uid, o.gid), 0);
    }
    Pty pty(o);
    ASSERT_TRUE(reach(pty, Wait::confirmation));
    chmod(dir.path().c_str(), 0300);
    pty.type("n");
    ASSERT_TRUE(pty.wait_text(32, 14, "No files found!"));
    pty.type(" ");
    EXPECT_EQ(pty.wait_exit(), 1);
    chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(terminal_given_back(pty));
}

TEST(Faults, HangUpAtEveryWaitEndsTheRun) {
    for (Wait w : wait_order) {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, w)) << name(w);
        pty.hang_up();
        int status = pty.wait_exit();
        EXPECT_TRUE(status == 1 || status == 128 + SIGHUP) << name(w) << ": " << status;
        EXPECT_FALSE(dir.tool_ran());
    }
}

TEST(Faults, FatalSignalsAtEveryWait) {
    for (Wait w : wait_order)
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            ToolDir dir;
            Pty pty(dir.options());
            ASSERT_TRUE(reach(pty, w)) << name(w);
            pty.signal(sig);
            EXPECT_EQ(pty.wait_exit(), 128 + sig) << name(w) << " " << sig;
            EXPECT_TRUE(terminal_given_back(pty)) << name(w) << " " << sig;
        }
}

// Every signal that ends a process gives the terminal back first, then ends it as it would.
TEST(Faults, EverySignalThatEndsTheRunGivesTheTerminalBack) {
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,   SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,
                           SIGILL,  SIGTRAP, SIGPROF, SIGVTALRM, SIGSYS,  SIGPWR,  SIGTERM, SIGHUP};
    for (Wait w : {Wait::warning, Wait::song_picker})
        for (int sig : signals) {
            ToolDir dir;
            Pty pty(dir.options());
            ASSERT_TRUE(reach(pty, w)) << name(w);
            pty.signal(sig);
            EXPECT_EQ(pty.wait_exit(), 128 + sig) << name(w) << ": " << strsignal(sig);
            EXPECT_TRUE(terminal_given_back(pty)) << name(w) << ": " << strsignal(sig);
        }
}

// Ctrl+C is the user's interrupt wherever a key is read: the run ends by SIGINT, the song that
// plays stopped and the terminal given back.
TEST(Faults, CtrlCEndsTheRunBySigintAtEveryWait) {
    for (Wait w : wait_order) {
        ToolDir dir;
        dir.write("QUAVRIL.EXE",
                  "#!/bin/sh\n" NO_LEVELS "echo $$ > player.txt\necho \"$2: 1:40\"\n"
                  "exec sleep 100\n",
                  0755);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, w)) << name(w);
        bool playing = w == Wait::song_picker;
        if (playing) {
            pty.type(" ");
            ASSERT_TRUE(pty.wait_for([&] { return dir.read("player.txt") != ""; }));
        }
        pty.send("\x03");
        EXPECT_EQ(pty.wait_exit(), 128 + SIGINT) << name(w);
        EXPECT_TRUE(terminal_given_back(pty)) << name(w);
        if (playing) {
            pid_t player = std::stoi(dir.read("player.txt"));
            EXPECT_TRUE(pty.wait_for([&] { return kill(player, 0) != 0; }, 5))
                << "the song plays on";
        }
    }
}

// A signal ignored at the start, as under nohup, stays ignored.
TEST(Faults, ASignalIgnoredAtTheStartStaysIgnored) {
    ToolDir dir;
    RunOptions o = dir.options();
    o.ignored = {SIGUSR1, SIGALRM};
    Pty pty(o);
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.signal(SIGUSR1);
    pty.signal(SIGALRM);
    pty.key(VTERM_KEY_DOWN); // and the run goes on
    EXPECT_TRUE(pty.wait_for([&] { return lit(pty, 1); }));
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

// The tool gets standard input, output and error, and not one descriptor of qvface's.
TEST(Faults, TheToolGetsNoDescriptorBeyondTheStandardThree) {
    ToolDir dir(false);
    std::filesystem::copy_file(FD_PROBE, dir.file("QUAVRIL.EXE"));
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::pwad_prompt));
    pty.type("*");
    pty.key(VTERM_KEY_ENTER);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_EQ(dir.read("fds.txt"), "0 1 2 ");
}

// Keys typed while the farewell is drawn are thrown away, never left for the shell.
TEST(Faults, KeysTypedAtTheExitNeverReachTheShell) {
    ToolDir dir;
    TempDir signal_dir;
    RunOptions o = dir.options();
    std::string go = signal_dir.file("go");
    o.env = {"LD_PRELOAD=" EXIT_PAUSE_SHIM, "QVFACE_SHIM_PAUSE=" + go,
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    Pty pty(o);
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.key(VTERM_KEY_ESCAPE);
    ASSERT_TRUE(pty.wait_text(1, 1, "Thank you for using QVFACE."));
    pty.send("ls -l\r");
    EXPECT_TRUE(pty.wait_for([&] { return pty.input_pending() > 0; }));
    signal_dir.write("go", "");
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_EQ(pty.input_pending(), 0);
    EXPECT_TRUE(terminal_given_back(pty));
}

// The escape delay: a sequence whose bytes come apart within it is still its key, and a lone
// ESC counts only once the delay has passed.
TEST(Faults, TheEscapeDelayJoinsASplitSequenceAndWaitsOnALoneEsc) {
    using clock = std::chrono::steady_clock;
    {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        bool joined = false;
        for (int attempt = 0; attempt < 5 && !joined; attempt++) {
            int row = 8 + attempt;
            pty.send("\x1b");
            auto sent = clock::now();
            while (clock::now() - sent < std::chrono::milliseconds(10)) {
            }
            pty.send("[B");
            // A machine too busy to keep the bytes within the delay proves nothing: again.
            if (clock::now() - sent > std::chrono::milliseconds(30)) continue;
            ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 2, row); }))
                << "ESC and [B 10 ms apart are not Down";
            EXPECT_FALSE(pty.exited());
            joined = true;
        }
        EXPECT_TRUE(joined) << "the machine never kept 10 ms";
    }
    {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        pty.send("\x1b");
        auto sent = clock::now();
        while (clock::now() - sent < std::chrono::milliseconds(25))
            pty.pump();
        EXPECT_FALSE(pty.exited()) << "a lone ESC counted before the escape delay";
        EXPECT_EQ(pty.wait_exit(), 0);
    }
}

TEST(Faults, SuspendAndContinueAtEveryWait) {
    for (Wait w : wait_order) {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, w)) << name(w);
        pty.signal(SIGTSTP);
        ASSERT_TRUE(pty.wait_for([&] { return same_modes(pty.modes_before(), pty.modes_now()); }))
            << name(w);
        pty.send("\x1b[2J"); // the shell draws meanwhile
        pty.signal(SIGCONT);
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, w); }))
            << name(w) << ": not repainted";
        int status = finish(pty, w);
        EXPECT_EQ(status, w == Wait::pwad_prompt ? 42 : 0) << name(w);
        EXPECT_TRUE(terminal_given_back(pty)) << name(w);
    }
}

TEST(Faults, ResizedSmallerAndBackAtEveryWait) {
    for (Wait w : wait_order) {
        ToolDir dir;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, w)) << name(w);
        pty.resize(70, 20);
        ASSERT_TRUE(pty.wait_for([&] { return pty.row(2).find("70 x 20") != std::string::npos; }))
            << name(w);
        pty.resize(80, 25);
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, w); }))
            << name(w) << ": not repainted";
        if (w == Wait::warning) {
            EXPECT_TRUE(cells_are(pty, 10, 10, "Warning", red, black, true));
        } else {
            EXPECT_TRUE(cells_are(pty, 26, 1, "╒", white, blue)) << name(w);
        }
        int status = finish(pty, w);
        EXPECT_EQ(status, w == Wait::pwad_prompt ? 42 : 0) << name(w);
        EXPECT_TRUE(terminal_given_back(pty)) << name(w);
    }
}

TEST(Faults, StandardOutputAClosedPipe) {
    TempDir bare;
    RunOptions o;
    o.dir = bare.path();
    o.out = Stream::broken_pipe;
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 1); // the settings file message is lost, its exit is not

    ToolDir dir;
    RunOptions full = dir.options();
    full.out = Stream::broken_pipe;
    Pty run(full);
    ASSERT_TRUE(reach(run, Wait::pwad_prompt));
    run.type("*");
    run.key(VTERM_KEY_ENTER);
    EXPECT_EQ(run.wait_exit(), 42);
    EXPECT_TRUE(terminal_given_back(run));
}

} // namespace
