// Bytes the real qvface sends to its terminal for the picker's frames, against a full repaint.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_common.h"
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

// Milliseconds from the key at the warning to the song picker's first frame, in dir.
double first_frame_ms(const std::string &dir) {
    RunOptions o;
    o.dir = dir;
    Pty pty(o);
    pty.wait_text(25, 18, "Press any key to continue...");
    auto start = std::chrono::steady_clock::now();
    pty.type(" ");
    pty.wait_for([&] { return pty.text(73, 25, 6) == "Page 0" && pty.cell(2, 7).bg == 7; }, 60);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    pty.key(VTERM_KEY_ESCAPE);
    pty.wait_exit();
    return ms;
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
    RunOptions o;
    o.dir = dir.path();
    Pty pty(o);
    if (!pty.wait_text(25, 18, "Press any key to continue...")) return 1;

    Delta first(pty);
    pty.type(" ");
    pty.wait_for([&] { return pty.text(73, 25, 6) == "Page 0" && pty.cell(2, 7).bg == 7; });
    size_t first_bytes = first.bytes();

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
    pty.key(VTERM_KEY_ESCAPE);
    pty.wait_exit();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage); // the largest of the runs so far: qvface itself

    std::printf("song picker, 300 songs of 12-character names (bytes sent to the terminal)\n");
    std::printf("first picker frame:   %6zu bytes\n", first_bytes);
    std::printf("one Down move:        %6zu bytes\n", down_bytes);
    std::printf("one F1 page turn:     %6zu bytes\n", page_bytes);
    std::printf("full repaint:         %6zu bytes\n", full_bytes);
    std::printf("peak memory of a run: %6ld KiB\n", usage.ru_maxrss);

    // A directory of 100,000 files, 600 of them songs.
    TempDir big;
    big.write("qvface.ini", "x");
    fill_large_directory(big.path());
    std::vector<double> frame, find;
    for (int i = 0; i < 5; i++) {
        frame.push_back(first_frame_ms(big.path()));
        find.push_back(run_ms({"find", big.path().c_str(), "-maxdepth", "1", "-type", "f", "-iname",
                               "*.mus", nullptr}));
    }
    std::printf("100,000 files, 600 songs: first picker frame %.1f ms, find %.1f ms (ratio %.2f)\n",
                median(frame), median(find), median(frame) / median(find));
    return 0;
}
