// Space in the song picker: the song plays in a child of the tool's, its time in the status
// row, and it stops on every way on and out; a tool that cannot play says why there.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "e2e.h"
#include "wav_tools.h"

namespace {

// A stand-in tool that plays nothing: it records its words and its process, says the length
// as the tool does, and waits to be stopped.
const char player[] = "#!/bin/sh\n" NO_LEVELS "echo \"$$ $*\" >> plays.txt\n"
                      "echo \"$2: 1:40\"\n"
                      "exec sleep 100\n";

struct PlayerDir : ToolDir {
    PlayerDir() { write("QUAVRIL.EXE", player, 0755); }
    // The children started so far: their process and words.
    std::vector<std::pair<pid_t, std::string>> plays() const {
        std::vector<std::pair<pid_t, std::string>> out;
        std::ifstream in(file("plays.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::size_t space = line.find(' ');
            out.push_back({std::stoi(line.substr(0, space)), line.substr(space + 1)});
        }
        return out;
    }
};

// A stand-in tool that leaves a process behind holding its output (that process's number in
// helper.txt), says the song's length, and then does what rest says.
std::string leaving_a_helper(const std::string &length, const std::string &rest) {
    return "#!/bin/sh\n" NO_LEVELS "sleep 30 &\necho $! > helper.txt\necho \"$2: " + length +
           "\"\n" + rest + "\n";
}

// Whether the process is gone, reaped (no zombie left of it).
bool gone(pid_t pid) {
    return kill(pid, 0) != 0;
}

// A process still there but ended: a zombie, or gone.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    std::size_t paren = all.rfind(')');
    return all.empty() || (paren != std::string::npos && all.compare(paren + 2, 1, "Z") == 0);
}

std::string status_text(const Pty &pty) {
    return trim(pty.text(status_left, status_row, status_right - status_left + 1));
}

bool plays_started(const PlayerDir &dir, std::size_t n) {
    return dir.plays().size() >= n;
}

// Every cell of the screen but the status text's columns.
std::vector<CellInfo> all_but_status(const Pty &pty) {
    std::vector<CellInfo> cells;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            if (y != status_row || x < status_left || x > status_right)
                cells.push_back(pty.cell(x, y));
    return cells;
}

bool same(const std::vector<CellInfo> &a, const std::vector<CellInfo> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg ||
            a[i].blink != b[i].blink)
            return false;
    return true;
}

// A message of the tool's in the status row: after Space it stands there with a beep, every
// other cell as it was, and the next key gives the row back; ESC then leaves.
class StatusMessage {
  public:
    explicit StatusMessage(Pty &pty)
        : pty_(pty), status_(status_text(pty)), before_(all_but_status(pty)), bells_(pty.bells()) {}
    void after_space(const std::string &text) {
        pty_.type(play_key);
        ASSERT_TRUE(pty_.wait_for([&] { return status_text(pty_) == text; }, 5))
            << status_text(pty_);
        EXPECT_TRUE(pty_.wait_for([&] { return pty_.bells() > bells_; }));
        EXPECT_TRUE(same(all_but_status(pty_), before_));
    }
    void gone_at_the_next_key() {
        pty_.key(VTERM_KEY_DOWN);
        EXPECT_TRUE(pty_.wait_for([&] { return status_text(pty_) == status_; }));
        pty_.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty_.wait_exit(), 0);
    }

  private:
    Pty &pty_;
    std::string status_;
    std::vector<CellInfo> before_;
    int bells_;
};

TEST(Preview, SpacePlaysTheSongAndSpaceAgainStopsIt) {
    PlayerDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    std::string status = status_text(pty);
    auto before = all_but_status(pty);
    std::string first = trim(pty.text(list_left, list_top, 12));

    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return plays_started(dir, 1); }));
    pid_t child = dir.plays()[0].first;
    EXPECT_EQ(dir.plays()[0].second, "--play " + first);
    // The pin of the status row's word while a song plays: every other test takes it from
    // playing_word.
    ASSERT_TRUE(
        pty.wait_for([&] { return status_text(pty) == "Playing " + first + " 0:01 of 1:40"; }, 5));
    EXPECT_TRUE(
        cells_are(pty, 2, status_row, playing_line(first, "0:01", "1:40"), light_magenta, blue));
    EXPECT_TRUE(same(all_but_status(pty), before)) << "a cell beside the status text changed";

    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return gone(child); }));
    ASSERT_TRUE(pty.wait_for([&] { return status_text(pty) == status; }));
    EXPECT_TRUE(same(all_but_status(pty), before));
    EXPECT_EQ(dir.plays().size(), 1u);
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(Preview, AnotherSongStopsTheOneThatPlays) {
    PlayerDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return plays_started(dir, 1); }));
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 1); }));
    std::string second = trim(pty.text(entry_place(1).x, entry_place(1).y, 12));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return plays_started(dir, 2); }));
    EXPECT_TRUE(pty.wait_for([&] { return gone(dir.plays()[0].first); }));
    EXPECT_EQ(dir.plays()[1].second, "--play " + second);
    EXPECT_TRUE(
        pty.wait_for([&] { return status_text(pty).rfind(playing_start(second), 0) == 0; }));
    EXPECT_FALSE(gone(dir.plays()[1].first));
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(pty.wait_for([&] { return gone(dir.plays()[1].first); }));
}

// The song plays on through the mission picker and the confirmation, and stops at each way on
// and out: n, ESC, the tool's start, a signal, and kill -9.
TEST(Preview, TheSongPlaysOnUntilTheRunMovesOnOrEnds) {
    enum How { start_again, escape, launch, sigterm, sighup, kill_nine };
    for (How how : {start_again, escape, launch, sigterm, sighup, kill_nine}) {
        PlayerDir dir;
        dir.write(
            "QUAVRIL.EXE",
            std::string(player).insert(std::strlen("#!/bin/sh\n" NO_LEVELS),
                                       "[ \"$1\" = --play ] || { pwd > record.txt; exit 42; }\n"),
            0755);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        pty.type(play_key);
        ASSERT_TRUE(pty.wait_for([&] { return plays_started(dir, 1); })) << how;
        pid_t child = dir.plays()[0].first;
        if (how == escape) {
            pty.key(VTERM_KEY_ESCAPE);
            EXPECT_EQ(pty.wait_exit(), 0);
        } else if (how == sigterm || how == sighup) {
            pty.signal(how == sigterm ? SIGTERM : SIGHUP);
            EXPECT_EQ(pty.wait_exit(), 128 + (how == sigterm ? SIGTERM : SIGHUP));
        } else if (how == kill_nine) {
            pty.signal(SIGKILL);
            EXPECT_EQ(pty.wait_exit(), 128 + SIGKILL);
        } else {
            pty.key(VTERM_KEY_ENTER);
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::mission_picker); }));
            pty.key(VTERM_KEY_ENTER);
            ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::confirmation); }));
            EXPECT_FALSE(ended(child)) << how << ": stopped before its time";
            if (how == start_again) {
                pty.type("n");
                EXPECT_TRUE(pty.wait_for([&] { return gone(child); })) << how;
                ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::song_picker); }));
                pty.key(VTERM_KEY_ESCAPE);
                EXPECT_EQ(pty.wait_exit(), 0);
            } else {
                pty.type("y");
                ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::pwad_prompt); }));
                pty.type("*");
                pty.key(VTERM_KEY_ENTER);
                EXPECT_EQ(pty.wait_exit(), 42);
                EXPECT_TRUE(dir.tool_ran());
            }
        }
        EXPECT_TRUE(pty.wait_for([&] { return ended(child); })) << how << ": the song plays on";
        if (how != kill_nine) {
            EXPECT_TRUE(terminal_given_back(pty)) << how;
        }
    }
}

// A tool that sends its output elsewhere and plays on: the picker answers keys at once all the
// same, and Space again stops it.
TEST(Preview, AToolWhoseOutputGoesElsewhereNeverFreezesThePicker) {
    PlayerDir dir;
    dir.write("QUAVRIL.EXE",
              "#!/bin/sh\n" NO_LEVELS "echo \"$$ $*\" >> plays.txt\nexec sleep 100 >>log 2>&1\n",
              0755);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return plays_started(dir, 1); }));
    pty.settle(0.3); // its output has closed by now
    auto asked = std::chrono::steady_clock::now();
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 1); }, 5));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 1.2);
    pid_t child = dir.plays()[0].first;
    EXPECT_FALSE(ended(child)) << "it plays on";
    pty.key(VTERM_KEY_UP);
    pty.type(play_key);
    EXPECT_TRUE(pty.wait_for([&] { return gone(child); }, 5));
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

// A tool that ignores SIGTERM, with a process of its own: every way the song stops or qvface
// ends leaves nothing of them running.
TEST(Preview, NothingOfTheSongOutlivesAStopOrQvface) {
    enum How { space, escape, launch, sigterm, sighup, sigint, kill_nine };
    for (How how : {space, escape, launch, sigterm, sighup, sigint, kill_nine}) {
        PlayerDir dir;
        dir.write("QUAVRIL.EXE",
                  "#!/bin/sh\n" NO_LEVELS "[ \"$1\" = --play ] || exit 42\n"
                  "trap '' TERM\nsleep 100 &\necho $! > helper.txt\n"
                  "echo \"$$ $*\" >> plays.txt\necho \"$2: 1:40\"\nexec sleep 100\n",
                  0755);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        pty.type(play_key);
        ASSERT_TRUE(pty.wait_for([&] {
            return plays_started(dir, 1) && dir.read("helper.txt") != "";
        })) << how;
        pid_t tool = dir.plays()[0].first, helper = std::stoi(dir.read("helper.txt"));
        if (how == space) {
            pty.type(play_key);
        } else if (how == escape) {
            pty.key(VTERM_KEY_ESCAPE);
        } else if (how == launch) {
            pty.key(VTERM_KEY_ENTER);
            ASSERT_TRUE(wait_until_at(pty, Wait::mission_picker));
            pty.key(VTERM_KEY_ENTER);
            ASSERT_TRUE(wait_until_at(pty, Wait::confirmation));
            pty.type("y");
            ASSERT_TRUE(wait_until_at(pty, Wait::pwad_prompt));
            pty.type("*");
            pty.key(VTERM_KEY_ENTER);
        } else {
            int sig = how == sigterm  ? SIGTERM
                      : how == sighup ? SIGHUP
                      : how == sigint ? SIGINT
                                      : SIGKILL;
            pty.signal(sig);
        }
        EXPECT_TRUE(pty.wait_for([&] { return ended(tool) && ended(helper); }, 5))
            << how << ": left running";
        if (how == space) {
            pty.key(VTERM_KEY_ESCAPE);
            EXPECT_EQ(pty.wait_exit(), 0);
        }
    }
}

// Space twice in one read: the second stops a child that may not have started the tool yet.
// The terminal stays qvface's (no echo, single keys), and a Down is answered, not echoed.
TEST(Preview, TwoSpacesInOneReadLeaveTheTerminalAsQvfaceSetIt) {
    PlayerDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    for (int round = 0; round < 20; round++) {
        pty.send(std::string(play_key) + play_key);
        pty.key(round % 2 == 0 ? VTERM_KEY_DOWN : VTERM_KEY_UP);
        ASSERT_TRUE(pty.wait_for([&] { return lit(pty, round % 2 == 0 ? 1 : 0); }, 5))
            << "round " << round << ": the key went unanswered";
        termios now = pty.modes_now();
        EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u) << "round " << round;
    }
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(terminal_given_back(pty));
}

// A tool that leaves a process behind holding its output: the stop does not wait for it.
TEST(Preview, AStopNeverWaitsForWhatTheToolLeftBehind) {
    PlayerDir dir;
    dir.write("QUAVRIL.EXE", leaving_a_helper("1:40", "exec sleep 100"), 0755);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return status_text(pty).rfind(playing_word, 0) == 0; }));
    pty.type(play_key);
    pty.key(VTERM_KEY_DOWN);
    EXPECT_TRUE(pty.wait_for([&] { return lit(pty, 1); }, 2)) << "the keys waited for the helper";
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    kill(std::stoi(dir.read("helper.txt")), SIGKILL);
}

// A tool that ends by itself but leaves a process holding its output: the status row gives the
// song up as ended all the same.
TEST(Preview, ASongsEndIsSeenThoughAProcessHoldsTheToolsOutput) {
    PlayerDir dir;
    dir.write("QUAVRIL.EXE", leaving_a_helper("0:01", "sleep 1"), 0755);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    std::string status = status_text(pty);
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return status_text(pty).rfind(playing_word, 0) == 0; }));
    EXPECT_TRUE(pty.wait_for([&] { return status_text(pty) == status; }, 4))
        << "still " << status_text(pty);
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    kill(std::stoi(dir.read("helper.txt")), SIGKILL);
}

// The tool that plays gets standard input, output and error, and no descriptor of qvface's.
TEST(Preview, TheToolGetsNoDescriptorBeyondTheStandardThree) {
    PlayerDir dir;
    unlink(dir.file("QUAVRIL.EXE").c_str());
    std::filesystem::copy_file(FD_PROBE, dir.file("QUAVRIL.EXE"));
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return !dir.read("fds.txt").empty(); }));
    EXPECT_EQ(dir.read("fds.txt"), "0 1 2 ");
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

// A tool that cannot play: its first message line in the status row until the next key, a
// beep, and every other cell as it was.
TEST(Preview, AToolThatCannotPlaySaysWhyInTheStatusRow) {
    PlayerDir dir;
    dir.write("QUAVRIL.EXE",
              "#!/bin/sh\n"
              "echo 'quavril: no sound output (no card \033[31m here); --wav OUT writes the song "
              "to a file, as the manual says at length' >&2\n"
              "echo 'a second line' >&2\n"
              "exit 3\n",
              0755);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    // Cut with "..." so that a blank stands before the page label, its escape shown as a
    // character with no meaning.
    std::string message = std::string("quavril: no sound output (no card ?[31m here); --wav OUT "
                                      "writes the song to a file")
                              .substr(0, 67) +
                          "...";
    StatusMessage shown(pty);
    shown.after_space(message);
    EXPECT_EQ(pty.text(page_label_column - 1, status_row, 8), " Page 0 ")
        << "the page label whole, a blank before it";
    shown.gone_at_the_next_key();
}

// Space where the tool is missing: the reason in the status row, a beep, every other cell as
// it was, and the next key gives the row back.
// The tool's line names the synthesizer, after warnings of its own: the status row names it
// too, and no warning reaches it.
TEST(Preview, TheStatusRowNamesTheSynthesizerFromTheToolsLine) {
    struct Case {
        const char *what, *says, *shows;
    } cases[] = {
        {"FM after warnings",
         "echo 'quavril: CITY.MID: bends past 2 semitones' >&2\n"
         "echo 'quavril: MYWAD.WAD has no D_E1M5; the IWAD'\\''s plays' >&2\n"
         "echo \"$2: 1:40, FM\"\n",
         " of 1:40, FM"},
        {"General MIDI", "echo \"$2: 0:50, General MIDI\"\n", " of 0:50, General MIDI"},
        {"a tool that names none", "echo \"$2: 1:40\"\n", " of 1:40"},
    };
    for (const Case &c : cases) {
        PlayerDir dir;
        dir.write("QUAVRIL.EXE",
                  std::string("#!/bin/sh\n") + NO_LEVELS + c.says + "exec sleep 100\n", 0755);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker)) << c.what;
        pty.type(play_key);
        ASSERT_TRUE(pty.wait_for([&] {
            std::string row = status_text(pty);
            return row.rfind(playing_start("ALPHA.MUS"), 0) == 0 &&
                   row.size() >= std::strlen(c.shows) &&
                   row.compare(row.size() - std::strlen(c.shows), std::string::npos, c.shows) == 0;
        })) << c.what
            << ": " << status_text(pty);
        pty.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty.wait_exit(), 0) << c.what;
    }
}

TEST(Preview, SpaceWithoutTheToolSaysSoInTheStatusRow) {
    ToolDir dir(false);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    StatusMessage shown(pty);
    shown.after_space("Could not start QUAVRIL.EXE: No such file or directory");
    shown.gone_at_the_next_key();
}

#ifdef QUAVRIL_HAVE_SYNTH
// With the real tool, recording what it plays: sound while the song plays, nothing after the
// stop.
TEST(Preview, TheRealToolIsHeardUntilTheStop) {
    ToolDir dir(false);
    std::ifstream tool(QUAVRIL_BINARY, std::ios::binary);
    dir.write("QUAVRIL.EXE", std::string(std::istreambuf_iterator<char>(tool), {}), 0755);
    std::ifstream song(std::string(QVFACE_DEMO_DIR) + "/TUNE001.MUS", std::ios::binary);
    dir.write("ALPHA.MUS", std::string(std::istreambuf_iterator<char>(song), {}));
    for (const char *other : {"beta.mus", "Gamma.Mus"})
        unlink(dir.file(other).c_str());
    TempDir out;
    RunOptions o = dir.options();
    o.env.push_back("QUAVRIL_AUDIO=file:" + out.file("heard.wav"));
    Pty pty(o);
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for(
        [&] { return status_text(pty).rfind(playing_start("ALPHA.MUS") + "0:01 of", 0) == 0; }));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return status_text(pty).rfind("Current Dir", 0) == 0; }));
    struct stat st;
    ASSERT_EQ(stat(out.file("heard.wav").c_str(), &st), 0);
    off_t stopped = st.st_size;
    pty.settle(0.3);
    ASSERT_EQ(stat(out.file("heard.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, stopped) << "written after the stop";
    Wav heard = read_wav(out.file("heard.wav"));
    ASSERT_EQ(heard.problem, "");
    EXPECT_GT(static_cast<double>(heard.mono.size()) / heard.rate, 1.0);
    EXPECT_GT(loudness(heard, 0, 1.0), -45);
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}
#endif

} // namespace
