#include "platform/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/keys.h"
#include "platform/linux.h"
#include "platform/render.h"

namespace platform {

namespace {

struct Tty {
    int fd = -1;
    termios saved{};
    bool vt = false; // the Linux virtual console, which has a speaker
    TermStyle style;
    int escdelay_ms = 50;
    bool small = false, notice_shown = false;
    // A terminal of 24 rows shows the 24 of the screen's 25 that hold something: from row 1
    // (row 25 blank) or from row 2 (row 1 only the title frame's top edge); where a screen
    // holds text in both, the size notice (misfit).
    int offset = 0;
    bool misfit = false;
    bool autowrap_off = false; // sent with the first frame after raw mode
    int cols = 0, rows = 0;
    int wake[2] = {-1, -1}; // self-pipe: signal handlers write a byte, the key wait wakes up
    unsigned char in[256];
    int in_len = 0;
    KeyState keys; // a terminal reply being dropped
    Renderer renderer;
    OutBuf out;
};

Tty tty;
ScreenModel model;
bool opened = false;
volatile sig_atomic_t raw_on = 0;
volatile sig_atomic_t resized = 0, continued = 0;
// What the signal handlers read, as copies they may read at any moment. The saved modes
// (tty.saved) are written once, before any handler is installed, and never again.
volatile sig_atomic_t handler_fd = -1;
volatile sig_atomic_t cursor_row = 1, cursor_col = 1; // the screen's cursor, 1-based
volatile sig_atomic_t notice_up = 0;                  // the size notice is what is shown
volatile sig_atomic_t notice_rows = 3;                // the rows it takes
volatile sig_atomic_t drawn_rows = 0; // the last row with anything to see, 1-based; 0: none

// Every signal whose default action ends the process. Each gives the terminal back first and
// then ends the process as the signal would, a core dump included. SIGPIPE is the program's
// own (ignored) and SIGTSTP stops rather than ends.
constexpr int fatal_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                 SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM,
                                 SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
                                 SIGSTKFLT,
#endif
#ifdef SIGPWR
                                 SIGPWR,
#endif
                                 SIGIO};

void write_all(const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(handler_fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the terminal is gone: nothing more to say to it
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void set_notice(bool shown) {
    tty.notice_shown = shown;
    notice_up = shown;
}

// How the terminal's cursor is left when the terminal is given back.
enum class Leave {
    below,    // column 1 of the row under all that is drawn and the cursor: a shell prompt that
              // follows writes over nothing (on a terminal of 25 rows, the screen moves up one)
    line_end, // a line end unless the cursor is in column 1: the next program starts a new line
};

// Async-signal-safe: the modes, attributes, cursor and autowrap given back.
void give_back(Leave how) {
    if (!raw_on) return;
    int saved_errno = errno;
    char seq[64];
    int n = 0;
    const char reset[] = "\x1b[0m\x1b[?25h\x1b[?7h";
    for (const char *p = reset; *p; p++)
        seq[n++] = *p;
    if (how == Leave::line_end && cursor_col != 1) {
        seq[n++] = '\r';
        seq[n++] = '\n';
    }
    if (how == Leave::below) {
        int row = notice_up ? notice_rows : cursor_row > drawn_rows ? cursor_row : drawn_rows;
        seq[n++] = '\x1b';
        seq[n++] = '[';
        n += put_decimal(static_cast<unsigned>(row), seq + n);
        seq[n++] = ';';
        seq[n++] = '1';
        seq[n++] = 'H';
        seq[n++] = '\n'; // scrolls a 25-row terminal rather than writing on the last row
    }
    write_all(seq, static_cast<size_t>(n));
    tcsetattr(handler_fd, TCSANOW, &tty.saved);
    raw_on = 0;
    errno = saved_errno;
}

// Raw mode: recorded as on before it is switched on, so a signal in between still gives the
// terminal back. False when the terminal refuses it.
bool enter_raw() {
    termios raw = tty.saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_on = 1;
    if (tcsetattr(tty.fd, TCSANOW, &raw) != 0) {
        int why = errno;
        give_back(Leave::line_end);
        errno = why;
        return false;
    }
    tty.autowrap_off = false; // the next frame turns it off, in its one write
    tty.renderer.invalidate();
    set_notice(false);
    return true;
}

void wake_up() {
    int saved_errno = errno;
    char byte = 1;
    if (write(tty.wake[1], &byte, 1) < 0) { /* the pipe is full: a wake-up is pending anyway */
    }
    errno = saved_errno;
}

void (*volatile fatal_hook)() = nullptr;

void on_fatal_signal(int sig) {
    if (fatal_hook) fatal_hook();
    give_back(Leave::below);
    raise(sig); // the handler was reset on entry: the process ends as the signal would end it
}

void on_suspend(int) {
    int saved_errno = errno;
    give_back(Leave::below);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP); // stops here until SIGCONT
    struct sigaction sa {};
    sa.sa_handler = on_suspend;
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGTSTP, &sa, nullptr);
    continued = 1;
    wake_up();
    errno = saved_errno;
}

void on_continue(int) {
    continued = 1;
    wake_up(); // keeps errno
}

void on_resize(int) {
    resized = 1;
    wake_up();
}

void install_signals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : fatal_signals) {
        struct sigaction before {};
        // One ignored at the start (as under nohup) stays ignored.
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = on_suspend;
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, nullptr);
    sa.sa_handler = on_resize;
    sigaction(SIGWINCH, &sa, nullptr);
}

void read_size() {
    winsize ws{};
    if (ioctl(tty.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        tty.cols = ws.ws_col;
        tty.rows = ws.ws_row;
    } else {
        tty.cols = screen_cols; // size unknown: assume it fits
        tty.rows = screen_rows;
    }
    tty.small = tty.cols < screen_cols || tty.rows < screen_rows - 1;
    tty.style.exact_size =
        tty.cols == screen_cols && (tty.rows == screen_rows || tty.rows == screen_rows - 1);
}

void at_exit() {
    if (!raw_on) return;
    if (tty.small)
        write_all("\x1b[0m\x1b[H\x1b[2J", 11); // the notice goes; the screen never fitted
    else
        term_flush();
    // Once given back, the terminal makes signals of Ctrl+C and Ctrl+\ again: the run's own
    // status must stand, so they wait until the process is gone.
    sigset_t keys;
    sigemptyset(&keys);
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP})
        sigaddset(&keys, sig);
    sigprocmask(SIG_BLOCK, &keys, nullptr);
    tcflush(tty.fd, TCIFLUSH); // late key bytes must not leak into the shell
    give_back(Leave::below);
}

// Whether the character set of the locale is UTF-8, told from its name as setlocale would
// choose it (LC_ALL, then LC_CTYPE, then LANG), without loading the locale.
bool utf8_locale() {
    const char *name = nullptr;
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(var);
        if (name && *name) break;
    }
    if (!name || !*name) return false; // the C locale
    const char *dot = std::strchr(name, '.');
    if (!dot) return false;
    char set[16];
    std::size_t n = 0;
    for (const char *p = dot + 1; *p && *p != '@' && n + 1 < sizeof set; p++)
        if (*p != '-') set[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    set[n] = '\0';
    return std::strcmp(set, "utf8") == 0;
}

void open_terminal() {
    opened = true;
    tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    handler_fd = tty.fd;
    if (tty.fd < 0 || tcgetattr(tty.fd, &tty.saved) != 0) {
        std::fputs("qvface: no terminal to draw on\n", stderr);
        std::exit(1);
    }
    const char *term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) {
        std::fprintf(
            stderr,
            "qvface: %s: the screen needs a terminal that can move the cursor and show colours\n",
            term && *term ? "TERM is dumb" : "TERM is not set");
        std::exit(1);
    }
    tty.style.utf8 = utf8_locale();
    tty.style.colours = colours_of(term, std::getenv("COLORTERM"), std::getenv("NO_COLOR"));
    tty.style.bce = erases_fill(term, std::getenv("STY"));
    tty.escdelay_ms = escape_delay(std::getenv("ESCDELAY"));
    tty.vt = has_speaker(tty.fd);
    if (make_wake_pipe(tty.wake) != 0) {
        std::fputs("qvface: no terminal to draw on\n", stderr);
        std::exit(1);
    }
    std::atexit(at_exit); // before raw mode, so no way out leaves the terminal raw
    install_signals();
    read_size();
    if (!enter_raw()) {
        std::fprintf(stderr, "qvface: cannot set the terminal's modes: %s\n", std::strerror(errno));
        std::exit(1);
    }
}

// Autowrap off, once after raw mode, in the frame's own write: the last cell can then be
// written without a scroll.
void autowrap_into(OutBuf &out) {
    if (tty.autowrap_off) return;
    out.add("\x1b[?7l");
    tty.autowrap_off = true;
}

// The notice's lines, wrapped at blanks to the terminal's width (a word wider than it is broken),
// into out from row; the rows it took. Rows past max are counted but not written.
int wrap_lines(const char *const *texts, int count, int width, int max, OutBuf &out) {
    int rows = 0;
    for (int t = 0; t < count; t++) {
        const char *p = texts[t];
        while (*p) {
            int len = static_cast<int>(std::strlen(p));
            int take = len <= width ? len : width;
            if (take < len) { // break at the last blank that fits, if there is one
                int blank = take;
                while (blank > 0 && p[blank] != ' ')
                    blank--;
                if (blank > 0) take = blank;
            }
            if (rows < max) {
                if (rows > 0) out.add("\r\n");
                out.add(p, static_cast<size_t>(take));
            }
            rows++;
            p += take;
            while (*p == ' ')
                p++;
        }
    }
    return rows;
}

void show_notice() {
    char size[32], now[32];
    std::snprintf(size, sizeof size, "This one is %d x %d.", tty.cols, tty.rows);
    std::snprintf(now, sizeof now, "Now %d x %d.", tty.cols, tty.rows);
    const char *const full[] = {"qvface needs a terminal of 80 x 25.", size,
                                "Enlarge it, or press ESC to quit."};
    const char *const brief[] = {"Needs 80 x 25.", now, "ESC quits."};
    OutBuf &out = tty.out;
    out.clear();
    autowrap_into(out);
    out.add("\x1b[0m\x1b[H\x1b[2J");
    std::size_t start = out.size();
    // The whole notice where it fits, else the brief one, each wrapped to the width.
    int rows = wrap_lines(full, 3, tty.cols, tty.rows, out);
    if (rows > tty.rows) {
        out.truncate(start);
        rows = wrap_lines(brief, 3, tty.cols, tty.rows, out);
    }
    notice_rows = rows < tty.rows ? rows : tty.rows;
    write_all(out.data(), out.size());
    set_notice(true);
    tty.renderer.invalidate();
}

[[noreturn]] void hang_up() {
    give_back(Leave::below); // where the terminal is still there to take it
    raw_on = 0;
    std::exit(1);
}

// What the signal handlers asked for, done outside them.
void service() {
    if (continued) {
        continued = 0;
        if (!enter_raw()) hang_up(); // the terminal is no longer ours to draw on
        read_size();
    }
    if (resized) {
        resized = 0;
        read_size();
        tty.renderer.invalidate();
        set_notice(false);
    }
}

// Takes one key from the input buffer; false when it holds only the start of a sequence.
bool take_key(bool at_end, int *key) {
    int used = decode_key(tty.in, tty.in_len, at_end, key, tty.keys);
    if (used == 0) return false;
    std::memmove(tty.in, tty.in + used, static_cast<size_t>(tty.in_len - used));
    tty.in_len -= used;
    return true;
}

// Waits for the terminal or a signal, at most timeout_ms (-1: no limit); false on a timeout.
bool wait_input(int timeout_ms) {
    pollfd fds[2] = {{tty.fd, POLLIN, 0}, {tty.wake[0], POLLIN, 0}};
    int ready = poll(fds, 2, timeout_ms);
    if (ready == 0) return false;
    if (ready < 0) {
        if (errno != EINTR) hang_up();
        return true;
    }
    if (fds[1].revents & POLLIN) {
        char drain[16];
        while (read(tty.wake[0], drain, sizeof drain) > 0) {
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n =
            read(tty.fd, tty.in + tty.in_len, sizeof tty.in - static_cast<size_t>(tty.in_len));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) hang_up();
        tty.in_len += static_cast<int>(n);
    }
    return true;
}

const TermWatch *watch = nullptr;

constexpr int ctrl_c = 3;

// The last row of the screen model on which anything shows: a character, or a background
// other than black (at the end of the run, black is the terminal's own).
int last_drawn_row() {
    const Screen &screen = model.screen();
    for (int y = screen_rows; y >= 1; y--)
        for (const Cell &c : screen.cells[y - 1])
            if ((c.ch != ' ' && c.ch != 0) || (c.attr & 0x70) != 0) return y;
    return 0;
}

// Where a terminal of 24 rows starts its view of the screen: 0 where row 25 is blank, 1 where
// row 1 holds nothing but the title frame's top edge (where both hold, the view as it was, so
// that it does not jump), -1 where neither.
int view_offset(const Screen &screen, int was) {
    bool bottom_blank = true, top_edge_only = true;
    for (const Cell &c : screen.cells[screen_rows - 1])
        bottom_blank = bottom_blank && (c.ch == ' ' || c.ch == 0);
    for (const Cell &c : screen.cells[0])
        top_edge_only = top_edge_only &&
                        (c.ch == ' ' || c.ch == 0 || c.ch == 205 || c.ch == 213 || c.ch == 184);
    if (bottom_blank && top_edge_only) return was;
    return bottom_blank ? 0 : top_edge_only ? 1 : -1;
}

// Waits for the terminal or a signal as wait_input does, and for what the watch names.
void wait_key_or_watch() {
    if (!watch) {
        wait_input(-1);
        return;
    }
    pollfd fds[3] = {{tty.fd, POLLIN, 0}, {tty.wake[0], POLLIN, 0}, {watch->fd(), POLLIN, 0}};
    int ready = poll(fds, 3, watch->wait_ms());
    if (ready < 0 && errno != EINTR) hang_up();
    if (ready > 0 && (fds[0].revents || fds[1].revents)) wait_input(0);
    watch->woke();
}

} // namespace

void term_watch(const TermWatch *what) {
    watch = what;
}

void child_signals_default() {
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void term_on_fatal_signal(void (*hook)()) {
    fatal_hook = hook;
}

ScreenModel &console() {
    if (!opened) open_terminal();
    return model;
}

void term_flush() {
    console();
    service();
    if (!raw_on) return;
    int rows = tty.rows < screen_rows ? tty.rows : screen_rows;
    int offset = rows < screen_rows ? view_offset(model.screen(), tty.offset) : 0;
    tty.misfit = offset < 0;
    if (tty.small || tty.misfit) {
        model.take_bells();
        if (!tty.notice_shown) show_notice();
        return;
    }
    if (offset != tty.offset || tty.notice_shown) {
        tty.renderer.invalidate(); // the rows shown have moved, or the notice goes
        set_notice(false);
    }
    tty.offset = offset;
    static Screen view;
    for (int y = 0; y < rows; y++)
        std::memcpy(view.cells[y], model.screen().cells[y + offset], sizeof view.cells[y]);
    int y = std::clamp(model.y() - offset, 1, rows);
    tty.out.clear();
    autowrap_into(tty.out);
    tty.renderer.frame(view, model.x(), y, rows, model.take_bells(), tty.style, tty.out);
    write_all(tty.out.data(), tty.out.size());
    cursor_row = y;
    cursor_col = model.x();
    drawn_rows = std::clamp(last_drawn_row() - offset, 0, rows);
}

void term_end_of_run() {
    console();
    tty.style.black_as_default = true;
    tty.renderer.invalidate(); // every black cell is sent again, in the terminal's background
}

int term_read_key() {
    for (;;) {
        term_flush();
        int key;
        bool got = tty.in_len > 0 && take_key(false, &key);
        // A sequence that has begun gets the escape delay to finish; after it, it stands as it is.
        if (!got && tty.in_len > 0) {
            if (!wait_input(tty.escdelay_ms)) got = take_key(true, &key);
        } else if (!got) {
            wait_key_or_watch();
        }
        if (!got) continue;
        // Ctrl+C is the user's interrupt wherever a key is read, as the terminal's own would
        // be: the run ends by SIGINT through its handler, which gives the terminal back (where
        // SIGINT was ignored at the start, the key does nothing).
        if (key == ctrl_c) {
            tcflush(tty.fd, TCIFLUSH);
            raise(SIGINT);
            continue;
        }
        if (tty.small || tty.misfit) {
            if (key == 27) std::exit(1); // ESC at the size notice
            continue;
        }
        if (key != key_none) return key;
    }
}

void term_tone(int hz) {
    console();
    if (tty.vt) {
        speaker_tone(tty.fd, hz);
        return;
    }
    if (hz > 0) model.put(7);
}

bool term_utf8() {
    console();
    return tty.style.utf8;
}

void term_release() {
    if (!opened) return;
    term_flush();
    give_back(Leave::line_end);
}

void term_reclaim() {
    if (!opened) return;
    enter_raw();
    read_size();
}

} // namespace platform
