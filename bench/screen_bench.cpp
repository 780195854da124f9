// Bytes the real qvface sends to its terminal for the picker's frames, against a full repaint.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty_harness.h"

namespace {

struct Delta {
    Pty &pty;
    size_t start;
    explicit Delta(Pty &p) : pty(p), start(p.output().size()) {}
    size_t bytes() {
        pty.settle(0.2); // whatever else belongs to the frame
        return pty.output().size() - start;
    }
};

} // namespace

int main() {
    TempDir dir;
    dir.write("qvface.ini", "C:\\DOOM");
    for (int i = 0; i < 300; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "SONG%04d.MUS", i); // 12 characters, the longest name
        dir.write(name, "MUS\x1a");
    }
    RunOptions o;
    o.dir = dir.path();
    Pty pty(o);
    if (!pty.wait_text(25, 18, "Press any key to continue...")) return 1;

    Delta first(pty);
    auto start = std::chrono::steady_clock::now();
    pty.type(" ");
    pty.wait_for([&] { return pty.text(73, 25, 6) == "Page 0" && pty.cell(2, 7).bg == 7; });
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    size_t first_bytes = first.bytes();
    if (std::getenv("SHOW_FIRST"))
        std::fwrite(pty.output().data() + first.start, 1, first_bytes, stderr);

    Delta down(pty);
    pty.key(VTERM_KEY_DOWN);
    pty.wait_for([&] { return pty.cell(2, 8).bg == 7; });
    size_t down_bytes = down.bytes();

    Delta page(pty);
    pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
    pty.wait_text(73, 25, "Page 1");
    size_t page_bytes = page.bytes();

    Delta full(pty);
    pty.signal(SIGWINCH); // a size check repaints every cell
    size_t full_bytes = full.bytes();
    if (std::getenv("SHOW_FULL"))
        std::fwrite(pty.output().data() + full.start, 1, full_bytes, stderr);

    std::printf("song picker, 300 songs of 12-character names (bytes sent to the terminal)\n");
    std::printf("first picker frame:   %6zu bytes  (%.1f ms from the key)\n", first_bytes, ms);
    std::printf("one Down move:        %6zu bytes\n", down_bytes);
    std::printf("one F1 page turn:     %6zu bytes\n", page_bytes);
    std::printf("full repaint:         %6zu bytes\n", full_bytes);
    pty.key(VTERM_KEY_ESCAPE);
    return pty.wait_exit() == 0 ? 0 : 1;
}
