// Prints each screen of a typical run, as the terminal shows it, for the README:
// the real qvface in a copy of the demo directory.
#include <cstdio>
#include <filesystem>
#include <string>

#include "list_view.h"
#include "screens.h"

namespace {

// Prints rows 1 to 25 under the title as a fenced block, each without its trailing spaces.
void show(const Pty &pty, const char *title) {
    std::printf("%s\n\n```\n", title);
    for (int y = 1; y <= 25; y++) {
        std::string row = pty.row(y);
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        std::printf("%s\n", row.c_str());
    }
    std::printf("```\n\n");
}

} // namespace

int main() {
    TempDir dir;
    std::filesystem::copy(QVFACE_DEMO_DIR, dir.path(), std::filesystem::copy_options::recursive);
    // The run is to name this file at the PWAD prompt and must start without it. Nothing fails if
    // the demo directory has none.
    std::filesystem::remove(dir.file("MYWAD.WAD"));
    RunOptions o;
    o.dir = dir.path();
    Pty pty(o);
    wait_until_at(pty, Wait::warning);
    show(pty, "The warning:");
    pty.type(" ");
    pty.wait_for(
        [&] { return pty.text(page_label_column, status_row, 6) == "Page 0" && lit(pty, 0); });
    pty.key(VTERM_KEY_DOWN);
    // The program draws in its own time, so each key is followed by a wait for its effect before
    // the screen is printed.
    pty.wait_for([&] { return lit(pty, 1); });
    show(pty, "The song picker, the cursor on the second song:");
    pty.key(VTERM_KEY_ENTER);
    pty.wait_text(30, 5, "    Select Mission");
    pty.key(VTERM_KEY_DOWN);
    pty.key(VTERM_KEY_DOWN);
    // Two steps down from the first entry, index 0, reach index 2, which is e1m3.
    pty.wait_for([&] { return lit(pty, 2, 9); });
    show(pty, "The mission picker, on e1m3:");
    pty.key(VTERM_KEY_ENTER);
    pty.wait_text(25, 17, "Is this correct (y/n)? ");
    show(pty, "The confirmation:");
    pty.type("y");
    pty.wait_text(20, 10, "PWAD name ('*' for none) : ");
    pty.type("MYWAD.WAD");
    // The prompt starts in column 20 and is 27 characters long, so the typed name begins in column
    // 47.
    pty.wait_text(47, 10, "MYWAD.WAD");
    show(pty, "The PWAD prompt:");
    pty.key(VTERM_KEY_ENTER);
    // Waiting for the exit first makes sure that the tool's report is complete on the screen.
    pty.wait_exit();
    show(pty, "The launch, and the tool's report after the echoed command line:");
    return 0;
}
