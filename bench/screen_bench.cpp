// The bytes qvface sends for each frame of a run, beside that frame's floor, in 16, 256 and
// 24-bit colour; the peak memory at the song picker beside a minimal C program's; and the
// first picker frame in a large directory against find. Exits 1 when a frame passes its
// ceiling, so that CI holds the renderer to it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_common.h"
#include "list_view.h"
#include "pty_harness.h"
#include "screens.h"

namespace {

std::string le32(std::size_t v) {
    std::string s;
    for (int i = 0; i < 4; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string le16(std::size_t v) {
    return le32(v).substr(0, 2);
}

// What one cell of the terminal shows, as the terminal got it.
struct Shown {
    std::string ch, fg, bg;
    bool blink = false, reverse = false, bold = false;
    bool blank() const { return ch == " "; }
    // A blank shows only its background.
    bool same_look(const Shown &o) const {
        if (blank() || o.blank()) return blank() && o.blank() && bg == o.bg && reverse == o.reverse;
        return ch == o.ch && fg == o.fg && bg == o.bg && blink == o.blink && reverse == o.reverse &&
               bold == o.bold;
    }
};

struct Snapshot {
    Shown cells[25][80];
    int x, y; // the cursor, 0-based
};

Snapshot snapshot(const Pty &pty) {
    Snapshot s;
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++) {
            CellInfo c = pty.cell(x + 1, y + 1);
            s.cells[y][x] = {c.ch, c.fg_sent, c.bg_sent, c.blink, c.reverse, c.bold};
        }
    s.x = pty.cursor_x() - 1;
    s.y = pty.cursor_y() - 1;
    return s;
}

int digits(int n) {
    return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

int csi(int n) {
    return 3 + (n == 1 ? 0 : digits(n));
}

// The SGR parameter of a colour as sent: 3x/4x/9x, 38;5;n or 38;2;r;g;b.
int colour_bytes(const std::string &sent) {
    if (sent.rfind("index:", 0) == 0) {
        int i = std::atoi(sent.c_str() + 6);
        return i < 16 ? 2 : 5 + digits(i);
    }
    if (sent.rfind("rgb:", 0) == 0) {
        int n = 4;
        for (int i = 0; i < 3; i++)
            n += 1 + digits(static_cast<int>(
                         std::strtol(sent.substr(4 + 2 * i, 2).c_str(), nullptr, 16)));
        return n;
    }
    return 2; // 39, 49
}

// The cost model of a frame's floor: the glyphs of the cells whose look changes, the
// cheapest cursor move for each gap, and only the SGR parameters that change.
class Floor {
  public:
    // The pen the frame starts with is taken to be that of the cell before the cursor, which
    // the last frame most likely wrote last.
    explicit Floor(const Snapshot &before) : at_x_(before.x), at_y_(before.y) {
        if (before.x > 0) {
            pen_ = before.cells[before.y][before.x - 1];
            known_ = true;
        }
    }

    void paint(int x, int y, const Shown &c, const Snapshot &after) {
        bytes_ += move(x, y, after) + pen(c) + static_cast<long>(c.ch.size());
        at_x_ = x + 1 < 80 ? x + 1 : -1;
        at_y_ = y;
    }
    void erase_line(int x, int y, const Shown &c, const Snapshot &after) {
        bytes_ += move(x, y, after) + pen(c) + 3;
        at_x_ = x;
        at_y_ = y;
    }
    void erase_screen(const Shown &c) { bytes_ += pen(c) + 4; }
    void finish(const Snapshot &after) { bytes_ += move(after.x, after.y, after); }
    long bytes() const { return bytes_; }

  private:
    int move(int x, int y, const Snapshot &after) {
        if (x == at_x_ && y == at_y_) return 0;
        int best = 3 + (x > 0 || y > 0 ? digits(y + 1) : 0) + (x > 0 ? 1 + digits(x + 1) : 0);
        if (at_y_ < 0) return best;
        int dy = y - at_y_;
        int vert = dy == 0 ? 0 : std::min(dy > 0 ? std::min(dy, csi(dy)) : csi(-dy), csi(y + 1));
        int horiz = std::min(x == 0 ? 1 : 1 + csi(x), csi(x + 1));
        if (at_x_ == x) horiz = 0;
        if (at_x_ >= 0 && x > at_x_) horiz = std::min(horiz, csi(x - at_x_));
        if (at_x_ >= 0 && x < at_x_) horiz = std::min({horiz, csi(at_x_ - x), at_x_ - x});
        if (dy == 0 && at_x_ >= 0 && x > at_x_ && x - at_x_ <= 4) {
            int rewrite = 0;
            for (int i = at_x_; i < x; i++)
                rewrite += static_cast<int>(after.cells[y][i].ch.size());
            horiz = std::min(horiz, rewrite);
        }
        return std::min(best, vert + horiz);
    }
    int pen(const Shown &c) {
        std::vector<int> params;
        if (!c.blank() && (!known_ || c.fg != pen_.fg)) params.push_back(colour_bytes(c.fg));
        if (!known_ || c.bg != pen_.bg) params.push_back(colour_bytes(c.bg));
        if (!c.blank() && (!known_ || c.blink != pen_.blink) && (known_ || c.blink))
            params.push_back(c.blink ? 1 : 2);
        if (known_ && c.reverse != pen_.reverse) params.push_back(c.reverse ? 1 : 2);
        if (!c.blank() && known_ && c.bold != pen_.bold) params.push_back(c.bold ? 1 : 2);
        Shown was = pen_;
        pen_ = c;
        if (c.blank()) {
            pen_.fg = was.fg;
            pen_.blink = was.blink;
            pen_.bold = was.bold;
        }
        known_ = true;
        if (params.empty()) return 0;
        int n = 2 + static_cast<int>(params.size());
        for (int p : params)
            n += p;
        return n;
    }

    long bytes_ = 0;
    int at_x_, at_y_;
    Shown pen_;
    bool known_ = false;
};

long paint_all(Floor f, const Snapshot &from, const Snapshot &after, bool erase_lines) {
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++) {
            const Shown &c = after.cells[y][x];
            if (from.cells[y][x].same_look(c)) continue;
            if (erase_lines && c.blank()) {
                bool tail = true;
                for (int i = x; i < 80 && tail; i++)
                    tail = after.cells[y][i].same_look(c);
                int changed = 0;
                for (int i = x; i < 80; i++)
                    changed += !from.cells[y][i].same_look(after.cells[y][i]);
                if (tail && changed > 3) {
                    f.erase_line(x, y, c, after);
                    break;
                }
            }
            f.paint(x, y, c, after);
        }
    f.finish(after);
    return f.bytes();
}

// The floor of the frame from before to after: the changed cells painted, or the screen
// erased to the background most cells take and the rest painted, whichever is less.
long floor_bytes(const Snapshot &before, const Snapshot &after, bool erases) {
    long plain = paint_all(Floor(before), before, after, erases);
    if (!erases) return plain;
    std::vector<std::pair<int, Shown>> counts;
    for (const auto &row : after.cells)
        for (const Shown &c : row) {
            if (!c.blank()) continue;
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&](const auto &p) { return p.second.same_look(c); });
            if (it == counts.end())
                counts.push_back({1, c});
            else
                it->first++;
        }
    if (counts.empty()) return plain;
    auto most = *std::max_element(counts.begin(), counts.end(),
                                  [](const auto &a, const auto &b) { return a.first < b.first; });
    if (most.first <= 1000) return plain;
    Snapshot erased = before;
    for (auto &row : erased.cells)
        for (Shown &c : row)
            c = most.second;
    Floor f(before);
    f.erase_screen(most.second);
    return std::min(plain, paint_all(f, erased, after, erases));
}

struct Frame {
    const char *name;
    long bytes, floor, ceiling; // ceiling 0: only the ratio holds
};

// One run through the frames with the colours of env.
std::vector<Frame> frames(const std::string &dir, const std::vector<std::string> &env,
                          bool sixteen) {
    RunOptions o;
    o.dir = dir;
    o.env = env;
    std::vector<Frame> out;
    Pty pty(o);
    Snapshot before = snapshot(pty); // the blank terminal
    // Besides the cells, the first output turns autowrap off (ESC [ ? 7 l) and the exit gives
    // the terminal back (ESC [ 0 m, ESC [ ? 2 5 h, ESC [ ? 7 h, CR LF).
    auto measure = [&](const char *name, long ceiling, size_t start, long extra) {
        pty.wait_for([&] { return pty.output().size() > start; }); // the frame has begun
        pty.settle(0.2);                                           // whatever else belongs to it
        Snapshot after = snapshot(pty);
        long bytes = static_cast<long>(pty.output().size() - start);
        out.push_back(
            {name, bytes, floor_bytes(before, after, true) + extra, sixteen ? ceiling : 0});
        before = after;
    };
    size_t start = pty.output().size();
    wait_until_at(pty, Wait::warning);
    measure("warning screen (first output)", 208, start, 5);
    start = pty.output().size();
    pty.type(" ");
    pty.wait_for(
        [&] { return pty.text(page_label_column, status_row, 6) == "Page 0" && lit(pty, 0); });
    measure("first song-picker frame", 2573, start, 0);
    start = pty.output().size();
    pty.key(VTERM_KEY_DOWN);
    pty.wait_for([&] { return lit(pty, 1); });
    measure("Down", 47, start, 0);
    start = pty.output().size();
    pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
    pty.wait_text(page_label_column, status_row, "Page 1");
    measure("F1 page turn", 885, start, 0);
    start = pty.output().size();
    pty.signal(SIGWINCH); // a size check repaints every cell
    // The floor of a repaint is that of the screen from nothing known: every cell.
    for (auto &row : before.cells)
        for (Shown &c : row)
            c = Shown{"?", "", "", false, false, false};
    measure("full repaint (SIGWINCH)", 2573, start, 0);
    start = pty.output().size();
    pty.key(VTERM_KEY_ESCAPE);
    pty.wait_exit();
    measure("farewell (exit)", 77, start, 17);
    return out;
}

// The peak memory (VmHWM, kB) of the program a Pty runs, once it has shown what ready says.
long peak_kb(Pty &pty, const std::function<bool()> &ready) {
    pty.wait_for(ready);
    // The Pty's process is a shell-like parent; the program is its one child.
    return child_peak_kb(pty.pid());
}

} // namespace

int main() {
    TempDir dir;
    dir.write("qvface.ini", "C:\\GAMES");
    for (int i = 0; i < 300; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "SONG%04d.MUS", i); // 12 characters, the longest name
        dir.write(name, "MUS\x1a");
    }
    bool over = false;
    struct Mode {
        const char *name;
        std::vector<std::string> env;
        bool sixteen;
    } modes[] = {
        {"16 colours (TERM=xterm)", {"TERM=xterm"}, true},
        {"256 colours (TERM=xterm-256color)", {"TERM=xterm-256color"}, false},
        {"24-bit colour (COLORTERM=truecolor)",
         {"TERM=xterm-256color", "COLORTERM=truecolor"},
         false},
    };
    std::printf("Bytes of each frame, 300 songs of 12-character names, beside its floor:\n");
    for (const Mode &m : modes) {
        std::printf("%s\n", m.name);
        for (const Frame &f : frames(dir.path(), m.env, m.sixteen)) {
            double ratio = static_cast<double>(f.bytes) / static_cast<double>(f.floor);
            bool fails = ratio > 1.1 || (f.ceiling > 0 && f.bytes > f.ceiling);
            over = over || fails;
            std::printf("  %-32s %6ld B  floor %6ld B  ratio %.2f", f.name, f.bytes, f.floor,
                        ratio);
            if (f.ceiling > 0) std::printf("  (at most %ld B)", f.ceiling);
            std::printf("%s\n", fails ? "  OVER" : "");
        }
    }

    // Peak memory at the song picker with 500 songs, beside the minimal program's.
    TempDir many;
    many.write("qvface.ini", "C:\\GAMES");
    for (int i = 0; i < 500; i++)
        many.write("S" + std::to_string(i) + ".MUS", "MUS\x1a");
    RunOptions o;
    o.dir = many.path();
    Pty qv(o);
    wait_until_at(qv, Wait::warning);
    qv.type(" ");
    long qvface_kb = peak_kb(qv, [&] { return qv.text(73, 25, 6) == "Page 0" && lit(qv, 2, 7); });
    qv.key(VTERM_KEY_ESCAPE);
    qv.wait_exit();
    RunOptions c;
    c.dir = many.path();
    c.program = TTY_WAIT;
    Pty minimal(c);
    long minimal_kb =
        peak_kb(minimal, [&] { return minimal.output().find("ready") != std::string::npos; });
    minimal.type(" ");
    minimal.wait_exit();
    bool heavy = qvface_kb < 0 || qvface_kb >= 2048;
    over = over || heavy;
    std::printf(
        "peak memory at the song picker, 500 songs: qvface %ld kB, minimal C program %ld kB "
        "(ratio %.2f; at most 2048 kB)%s\n",
        qvface_kb, minimal_kb, static_cast<double>(qvface_kb) / static_cast<double>(minimal_kb),
        heavy ? "  OVER" : "");

    if (std::getenv("QVFACE_BENCH_FRAMES_ONLY")) return over ? 1 : 0;
    // A directory of 100,000 files, 600 of them songs.
    TempDir big;
    big.write("qvface.ini", "x");
    fill_large_directory(big.path());
    std::vector<double> frame, find;
    for (int i = 0; i < 5; i++) {
        RunOptions r;
        r.dir = big.path();
        Pty pty(r);
        wait_until_at(pty, Wait::warning);
        auto begin = std::chrono::steady_clock::now();
        pty.type(" ");
        // The songs whose names are not 8.3 are told over the page label: the list is what counts.
        pty.wait_for([&] { return waiting_at(pty, Wait::song_picker); }, 60);
        frame.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count());
        pty.key(VTERM_KEY_ESCAPE);
        pty.wait_exit();
        find.push_back(run_ms({"find", big.path().c_str(), "-maxdepth", "1", "-type", "f", "-iname",
                               "*.mus", nullptr}));
    }
    std::printf("100,000 files, 600 songs: first picker frame %.1f ms, find %.1f ms (ratio %.2f)\n",
                median(frame), median(find), median(frame) / median(find));

    // The start-up with the tool's level list of a 30 MB numbered IWAD, against the built-in
    // table (no tool): to the warning, and from its key through the song list to the levels.
    TempDir game;
    game.write("qvface.ini", "game\n");
    game.write("SONG.MUS", "MUS\x1a");
    mkdir(game.file("game").c_str(), 0755);
    {
        std::string score;
        while (score.size() < 20000)
            score += std::string("\x90\x3c\x05\x00\x3c", 5);
        score += '\x60';
        std::string song = "MUS\x1a" + le16(score.size()) +
                           std::string("\x12\x00\x01\x00\x00\x00\x01\x00\x00\x00\x1e\x00", 12) +
                           score;
        std::vector<std::pair<std::string, std::string>> lumps;
        const char *music[] = {"D_RUNNIN", "D_STALKS", "D_COUNTD", "D_BETWEE", "D_THE_DA"};
        for (int n = 1; n <= 30; n++)
            lumps.push_back({(n < 10 ? "MAP0" : "MAP") + std::to_string(n), ""});
        for (const char *m : music)
            lumps.push_back({m, song});
        lumps.push_back({"PADDING", std::string(30 << 20, 'x')});
        std::string data, directory;
        for (auto &[name, bytes] : lumps) {
            std::string n = name;
            n.resize(8, '\0');
            directory += le32(12 + data.size()) + le32(bytes.size()) + n;
            data += bytes;
        }
        std::ofstream(game.file("game/SEQUEL.WAD"), std::ios::binary)
            << "IWAD" << le32(lumps.size()) << le32(12 + data.size()) << data << directory;
    }
    std::ifstream tool(QUAVRIL_BINARY, std::ios::binary);
    std::string tool_bytes((std::istreambuf_iterator<char>(tool)), {});
    for (bool with_tool : {false, true}) {
        if (with_tool) game.write("QUAVRIL.EXE", tool_bytes, 0755);
        std::vector<double> to_warning, to_levels;
        for (int i = 0; i < 5; i++) {
            RunOptions r;
            r.dir = game.path();
            auto begin = std::chrono::steady_clock::now();
            Pty pty(r);
            wait_until_at(pty, Wait::warning);
            to_warning.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count());
            auto key = std::chrono::steady_clock::now();
            pty.type(" ");
            wait_until_at(pty, Wait::song_picker);
            pty.key(VTERM_KEY_ENTER);
            std::string first = with_tool ? "map01" : "e1m1 ";
            pty.wait_for([&] {
                return waiting_at(pty, Wait::mission_picker) &&
                       pty.text(entry_place(0).x, entry_place(0).y, 5) == first;
            });
            to_levels.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - key)
                    .count());
            pty.key(VTERM_KEY_ESCAPE);
            pty.wait_exit();
        }
        std::printf("start-up %s: to the warning %.1f ms, from its key to the levels %.1f ms\n",
                    with_tool ? "with --levels of a 30 MB IWAD" : "with the built-in table",
                    median(to_warning), median(to_levels));
    }
    return over ? 1 : 0;
}
