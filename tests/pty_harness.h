// Runs the real qvface on a pseudo-terminal read by a terminal emulator (libvterm), with keys
// from that emulator's own keyboard encoder, so tests see what a user would see.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

extern "C" {
#include <vterm.h>
}

#include "temp_dir.h"

enum class Stream { tty, pipe, empty_pipe, closed, file, broken_pipe };

struct RunOptions {
    std::string dir;     // where qvface starts
    std::string program; // the binary; qvface when empty
    std::vector<std::string> args;
    int cols = 80, rows = 25;
    std::vector<std::string> env; // "NAME=value" sets, "NAME" alone removes
    Stream in = Stream::tty, out = Stream::tty;
    std::string stdin_text;  // for Stream::pipe
    std::string stdout_file; // for Stream::file
    bool controlling_tty = true;
    std::vector<int> ignored; // signals ignored when the program starts, as under nohup
    uid_t uid = 0; // else the program runs as this user (and gid), from a copy it reaches
    gid_t gid = 0;
};

struct CellInfo {
    std::string ch;       // the character as UTF-8, " " for an empty cell
    int fg = -1, bg = -1; // PC colour numbers, -1 for the terminal's default
    bool blink = false, reverse = false, bold = false;
    std::string fg_sent, bg_sent; // as the terminal got them: "default", "index:N", "rgb:rrggbb"
};

class Pty {
  public:
    explicit Pty(const RunOptions &options);
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Reads the terminal until pred holds or the deadline passes.
    bool wait_for(const std::function<bool()> &pred, double seconds = 20);
    bool wait_text(int x, int y, const std::string &text, double seconds = 20);
    // Reads until the program ends; its exit status, or 128 + the signal that ended it.
    int wait_exit(double seconds = 20);
    bool exited() const { return exited_; }

    void key(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
    void type(const std::string &text); // UTF-8
    void send(const std::string &bytes);
    void resize(int cols, int rows);
    void hang_up(); // closes the terminal's master side
    void signal(int sig);
    // Bytes typed that nobody has read: what a shell would get next.
    int input_pending() const;
    // Reads whatever is there for a short moment (to see that nothing more comes).
    void settle(double seconds = 0.3);
    // Reads what has come, without waiting.
    void pump() { pump(0); }

    std::string text(int x, int y, int len) const; // 1-based
    std::string row(int y) const { return text(1, y, 80); }
    CellInfo cell(int x, int y) const;
    int cursor_x() const;
    int cursor_y() const;
    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }
    const std::string &output() const { return output_; } // every byte the program sent
    const std::string &stdout_text() const { return stdout_; }
    const termios &modes_before() const { return before_; }
    termios modes_now() const;
    pid_t pid() const { return pid_; }
    int master_fd() const { return master_; }

  private:
    void pump(int timeout_ms);
    static int on_bell(void *user);
    static int on_prop(VTermProp prop, VTermValue *val, void *user);

    int master_ = -1, slave_ = -1, out_pipe_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
    int bells_ = 0;
    bool cursor_visible_ = true;
    std::string output_, stdout_;
    termios before_{};
    int cols_, rows_;
};

// The PC colour of a terminal colour (16, 256 or 24-bit), -1 for the terminal's default and -2
// for one that is no PC colour.
int pc_colour(const VTermColor &col);

// True when two sets of terminal modes are the same in every field a program can change.
bool same_modes(const termios &a, const termios &b);
