// Faults at every wait: the start directory gone, the terminal hung up, signals, resizes,
// a closed standard output. None may crash the program or leave the terminal raw.
#include <csignal>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace {

const Wait waits[] = {Wait::warning, Wait::song_picker, Wait::mission_picker, Wait::confirmation,
                      Wait::pwad_prompt};

const char *name(Wait w) {
    const char *names[] = {"warning", "song picker", "mission picker", "confirmation",
                           "PWAD prompt"};
    return names[static_cast<int>(w)];
}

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
    const int want[] = {1, 0, 0, 1, 1};
    for (Wait w : waits) {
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
        EXPECT_EQ(status, want[static_cast<int>(w)]) << name(w);
        EXPECT_TRUE(terminal_given_back(pty)) << name(w);
    }
}

TEST(Faults, StartDirectoryMadeUnreadableWhileWaiting) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any directory";
    ToolDir dir;
    Pty pty(dir.options());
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
    for (Wait w : waits) {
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
    for (Wait w : waits)
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            ToolDir dir;
            Pty pty(dir.options());
            ASSERT_TRUE(reach(pty, w)) << name(w);
            pty.signal(sig);
            EXPECT_EQ(pty.wait_exit(), 128 + sig) << name(w) << " " << sig;
            EXPECT_TRUE(terminal_given_back(pty)) << name(w) << " " << sig;
        }
}

TEST(Faults, SuspendAndContinueAtEveryWait) {
    for (Wait w : waits) {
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
    for (Wait w : waits) {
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
