/*
 * Starts a program on a pseudo-terminal and lets a test drive and watch it through libvterm. The
 * constructor forks a session leader, which forks the program and hands on its exit status. What
 * the program prints comes in through pump(), which keeps the raw bytes, feeds them to the
 * emulator and notes the end of the run. The waiting methods, and send() when the terminal is
 * full, call pump() in a loop, while text(), cell() and the cursor methods only look at what was
 * pumped before. Keys go the other way: the emulator encodes them and send() writes them to the
 * master side.
 */
#include "pty_harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

namespace {

// Changes apply in order, and each first erases the entries of its name, so a name is never there
// twice: "TERM=dumb" replaces the default TERM, and "HOME" alone only erases. The "=" in the
// comparison keeps "LANG" from also matching "LANGUAGE=...".
std::vector<std::string> child_environment(const std::vector<std::string> &changes) {
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8"};
    for (const char *keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    for (const std::string &change : changes) {
        std::string name = change.substr(0, change.find('='));
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

} // namespace

Pty::Pty(const RunOptions &o) : cols_(o.cols), rows_(o.rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(o.cols);
    ws.ws_row = static_cast<unsigned short>(o.rows);
    // Set before the fork, so that the program finds the right size at its first look.
    ioctl(master_, TIOCSWINSZ, &ws);
    // The modes before the program could touch them, to compare with modes_now() later.
    tcgetattr(slave_, &before_);
    // pump() reads until nothing is left, and a blocking master would hang it there.
    fcntl(master_, F_SETFL, O_NONBLOCK);

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (o.in == Stream::pipe || o.in == Stream::empty_pipe) pipe(in_pipe);
    if (o.out == Stream::pipe || o.out == Stream::broken_pipe) pipe(out_pipe);
    // With no read end open, a write by the program fails with EPIPE or raises SIGPIPE.
    if (o.out == Stream::broken_pipe) { // nobody will ever read it
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (o.out == Stream::file)
        out_pipe[1] = open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> env = child_environment(o.env);
    // These pointers lead into the strings of env, which must not change or move before execve.
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = o.program.empty() ? QVFACE_BINARY : o.program;
    if (o.uid != 0) program = reachable_copy(program);
    std::vector<std::string> args = {program};
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // As a shell does it: a session leader that owns the terminal, and the program in a process
    // group of its own in the foreground, so that job control signals work as they do for users.
    pid_ = fork();
    // This child is the session leader, so pid_ is the leader's process and not the program's.
    if (pid_ == 0) {
        close(master_); // or the terminal could never hang up
        // TIOCSCTTY works only for a session leader that has no terminal yet, so this comes first.
        setsid();
        if (o.controlling_tty) ioctl(slave_, TIOCSCTTY, 0);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        int in = o.controlling_tty ? slave_ : null;
        if (o.in == Stream::pipe || o.in == Stream::empty_pipe) in = in_pipe[0];
        int out = o.controlling_tty ? slave_ : null;
        if (out_pipe[1] >= 0) out = out_pipe[1];
        dup2(in, 0);
        dup2(out, 1);
        dup2(o.controlling_tty ? slave_ : null, 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
            if (fd > 2) close(fd); // a pipe end left open here would never let the program see EOF
        if (o.in == Stream::closed) close(0);
        if (o.out == Stream::closed) close(1);
        if (chdir(o.dir.c_str()) != 0) _exit(126);
        pid_t program_pid = fork();
        if (program_pid == 0) {
            setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            // A background group that calls this gets SIGTTOU, which would stop it; hence the
            // signal is ignored around the call. The default is put back because an ignored signal
            // stays ignored across execve, which is also how o.ignored reaches the program.
            tcsetpgrp(slave_, getpid());
            ::signal(SIGTTOU, SIG_DFL);
            for (int sig : o.ignored)
                ::signal(sig, SIG_IGN);
            // Nothing of the test's own reaches the program: what it passes on is its own.
            for (int fd = 3; fd < 1024; fd++)
                close(fd);
            // Groups and gid go first: after setuid the process no longer has the right to change
            // them.
            if (o.uid != 0 &&
                (setgroups(0, nullptr) != 0 || setgid(o.gid) != 0 || setuid(o.uid) != 0))
                _exit(125);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        // Ignored only after the inner fork, so the program does not inherit it. The leader has to
        // outlive a hang-up, which signals the session leader, to report how the program ended.
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP})
            ::signal(sig, SIG_IGN);
        int st = 0;
        while (waitpid(program_pid, &st, 0) < 0 && errno == EINTR) {
        }
        // A signal becomes an ordinary status as in a shell: SIGTERM, 15, gives 143.
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    if (in_pipe[0] >= 0) {
        // Once the write end is closed below too, the program sees EOF after the text, or at once
        // for empty_pipe.
        close(in_pipe[0]);
        if (o.in == Stream::pipe && !o.stdin_text.empty())
            (void)!::write(in_pipe[1], o.stdin_text.data(), o.stdin_text.size());
        close(in_pipe[1]);
    }
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (out_pipe[0] >= 0) {
        out_pipe_ = out_pipe[0];
        fcntl(out_pipe_, F_SETFL, O_NONBLOCK);
    }

    vt_ = vterm_new(o.rows, o.cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer; the Pty itself travels as the user argument.
    static VTermScreenCallbacks callbacks{};
    callbacks.bell = on_bell;
    callbacks.settermprop = on_prop;
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
}

Pty::~Pty() {
    // After exited_ the process has been reaped and its number may belong to another, so nothing
    // is killed.
    if (!exited_ && pid_ > 0) {
        // The member function, not the C one: it reaches the program's group through the master,
        // which must still be open.
        signal(SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (out_pipe_ >= 0) close(out_pipe_);
    vterm_free(vt_);
}

int Pty::on_bell(void *user) {
    static_cast<Pty *>(user)->bells_++;
    return 1;
}

int Pty::on_prop(VTermProp prop, VTermValue *val, void *user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Pty *>(user)->cursor_visible_ = val->boolean;
    return 1;
}

// Waits at most timeout_ms for something to read, then drains both sources. The exit check comes
// last and reaps the leader just once, keeping its status in status_.
void Pty::pump(int timeout_ms) {
    // After hang_up() the master is -1, which poll skips, so the call still waits out its timeout.
    pollfd fds[2] = {{master_, POLLIN, 0}, {out_pipe_, POLLIN, 0}};
    poll(fds, out_pipe_ >= 0 ? 2 : 1, timeout_ms);
    char buf[65536];
    for (;;) {
        ssize_t n = master_ >= 0 ? read(master_, buf, sizeof buf) : -1;
        if (n <= 0) break;
        output_.append(buf, static_cast<size_t>(n));
        vterm_input_write(vt_, buf, static_cast<size_t>(n));
    }
    while (out_pipe_ >= 0) {
        ssize_t n = read(out_pipe_, buf, sizeof buf);
        if (n <= 0) break;
        stdout_.append(buf, static_cast<size_t>(n));
    }
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

// The predicate is tried before the deadline, so one that holds already succeeds even with zero
// seconds. Afterwards reading goes on until a 30 ms pump brings nothing new; seen starts one off
// so that this happens at least once. That part has no deadline, and pred is not tried again after
// it.
bool Pty::wait_for(const std::function<bool()> &pred, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (pred()) break;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump(20);
    }
    // A frame can reach the terminal in several reads: take the rest of it before looking on.
    for (size_t seen = output_.size() + 1; seen != output_.size();) {
        seen = output_.size();
        pump(30);
    }
    return true;
}

bool Pty::wait_text(int x, int y, const std::string &want, double seconds) {
    int len = 0;
    // Bytes of the form 10xxxxxx continue a character, so "é" (C3 A9) counts as one cell.
    for (unsigned char c : want)
        len += (c & 0xC0) != 0x80; // characters, not bytes
    return wait_for([&] { return text(x, y, len) == want; }, seconds);
}

int Pty::wait_exit(double seconds) {
    // -1 stands for a run that did not end in time.
    if (!wait_for([&] { return exited_; }, seconds)) return -1;
    pump(0); // what it wrote last
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Takes the full time even when nothing arrives.
void Pty::settle(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        pump(10);
}

// Writes may be partial. While the queue is full, pump() also drains the program's output, so that
// it is not stuck writing instead of reading. After 20 seconds the rest is dropped without a word.
void Pty::send(const std::string &bytes) {
    // The terminal's input queue is small: when it is full, let the program read, then go on.
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (master_ >= 0 && done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        else
            pump(5);
    }
}

// The encoding follows the modes the emulator has seen: Up is ESC [ A, or ESC O A in application
// cursor mode. Output that switches modes must therefore be pumped before the key.
void Pty::key(VTermKey key, VTermModifier mod) {
    vterm_keyboard_key(vt_, key, mod);
    char buf[64];
    size_t n = vterm_output_read(vt_, buf, sizeof buf);
    send(std::string(buf, n));
}

void Pty::type(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        // One character of the UTF-8 text, as the terminal's keyboard sends it.
        auto b = static_cast<unsigned char>(text[i]);
        int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
        // bytes. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9, "é".
        std::uint32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < text.size(); k++)
            c = c << 6 | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(len);
        vterm_keyboard_unichar(vt_, c, VTERM_MOD_NONE);
        char buf[64];
        size_t n = vterm_output_read(vt_, buf, sizeof buf);
        send(std::string(buf, n));
    }
}

void Pty::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    // The emulator changes first, so that the redraw for the new size lands on a screen of that
    // size.
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws); // the kernel sends SIGWINCH
}

void Pty::hang_up() {
    close(master_);
    // The -1 tells pump(), send(), signal() and the destructor that the master is gone.
    master_ = -1;
}

int Pty::input_pending() const {
    int n = 0;
    // Asks the slave side, which the harness holds open, so it also works after the program has
    // ended; -1 is a failure, 0 an empty queue.
    return slave_ >= 0 && ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
}

// Signals the whole foreground group, as a key like Ctrl-C would. Until the program has taken the
// foreground, that group can be the leader's own, which is left alone; without a foreground group
// nothing is sent.
void Pty::signal(int sig) {
    pid_t group = master_ >= 0 ? tcgetpgrp(master_) : -1;
    if (group > 0 && group != pid_) kill(-group, sig);
}

std::string Pty::text(int x, int y, int len) const {
    std::string s;
    for (int i = 0; i < len; i++)
        s += cell(x + i, y).ch;
    return s;
}

int pc_colour(const VTermColor &col) {
    // Back to PC colour numbers, whichever way they were sent: the 16 terminal colours (which
    // number red and blue the other way round), the nearest of 256, or the exact CGA colours.
    static const int index_256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                      240, 63, 83, 87, 203, 207, 227, 231};
    static const unsigned rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // Tested first, since a default colour also carries an index or RGB value.
    if (VTERM_COLOR_IS_DEFAULT_FG(&col) || VTERM_COLOR_IS_DEFAULT_BG(&col)) return -1;
    if (VTERM_COLOR_IS_RGB(&col)) {
        unsigned v = col.rgb.red << 16 | col.rgb.green << 8 | col.rgb.blue;
        for (int i = 0; i < 16; i++)
            if (rgb[i] == v) return i;
        return -2;
    }
    int i = col.indexed.idx;
    // Swaps bits 0 and 2 and keeps the green and bright bits: 1, terminal red, gives 4, and 12,
    // bright blue, gives 9.
    if (i < 16) return (i & 8) | ((i & 1) << 2) | (i & 2) | ((i & 4) >> 2);
    for (int c = 0; c < 16; c++)
        if (index_256[c] == i) return c;
    return -2;
}

CellInfo Pty::cell(int x, int y) const {
    CellInfo info;
    VTermScreenCell c{};
    // VTermPos has the row first and counts from 0, so x 1, y 1 is {0, 0}.
    VTermPos pos{y - 1, x - 1};
    // Off the screen the result keeps its defaults, with ch empty and not a space.
    if (!vterm_screen_get_cell(screen_, pos, &c)) return info;
    uint32_t ch = c.chars[0] ? c.chars[0] : ' ';
    char utf8[5] = {};
    if (ch < 0x80)
        utf8[0] = static_cast<char>(ch);
    else if (ch < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | (ch >> 6));
        utf8[1] = static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        // Three bytes: U+2588 becomes E2 96 88. The zeroed array ends the string.
        utf8[0] = static_cast<char>(0xE0 | (ch >> 12));
        utf8[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (ch & 0x3F));
    }
    info.ch = utf8;
    // Keeps the form that pc_colour() folds away: index:4 and rgb:0000aa are both PC colour 1.
    auto raw = [](const VTermColor &col) -> std::string {
        if (VTERM_COLOR_IS_DEFAULT_FG(&col) || VTERM_COLOR_IS_DEFAULT_BG(&col)) return "default";
        if (VTERM_COLOR_IS_RGB(&col)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "rgb:%02x%02x%02x", col.rgb.red, col.rgb.green,
                          col.rgb.blue);
            return hex;
        }
        return "index:" + std::to_string(col.indexed.idx);
    };
    info.fg = pc_colour(c.fg);
    info.bg = pc_colour(c.bg);
    info.fg_sent = raw(c.fg);
    info.bg_sent = raw(c.bg);
    info.reverse = c.attrs.reverse;
    info.bold = c.attrs.bold;
    info.blink = c.attrs.blink;
    return info;
}

int Pty::cursor_x() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

int Pty::cursor_y() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

termios Pty::modes_now() const {
    termios t{};
    // Read through the harness's own slave descriptor, so the modes a program left behind can be
    // seen after its end.
    tcgetattr(slave_, &t);
    return t;
}
