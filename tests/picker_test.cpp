// The title screen and the paged pickers, as the user sees them.
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e.h"

namespace {

// A start directory with this many songs.
struct SongDir : StartDir {
    // Files are named S0.MUS, S1.MUS and so on, so no two names clash, and each holds just the
    // four signature bytes. The numbers are not padded with zeros; tests that need the order read
    // it back from the screen.
    explicit SongDir(int songs) {
        for (int i = 0; i < songs; i++)
            write("S" + std::to_string(i) + ".MUS", "MUS\x1a");
    }
};

TEST(TitleScreen, CellForCell) {
    SongDir dir(3);
    Pty pty(dir.options());
    // ASSERT ends the test here because no cell below means anything until the picker is up. The
    // EXPECT checks after it carry on, so one run reports each cell that differs.
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    // The title frame: box characters of the PC in white, on blue.
    EXPECT_TRUE(cells_are(pty, 26, 1, "╒", white, blue));
    EXPECT_TRUE(cells_are(pty, 53, 1, "╕", white, blue));
    EXPECT_TRUE(cells_are(pty, 26, 4, "╘", white, blue));
    EXPECT_TRUE(cells_are(pty, 53, 4, "╛", white, blue));
    for (int x = 27; x <= 52; x++) {
        EXPECT_TRUE(cells_are(pty, x, 1, "═", white, blue));
        EXPECT_TRUE(cells_are(pty, x, 4, "═", white, blue));
    }
    EXPECT_TRUE(cells_are(pty, 27, 2, "Quavril User Interface 1.0", light_green, blue));
    // The credit is read back from the screen, so its wording is not pinned: only its length, at
    // most 16 bytes, its start at column 31 and its colours are. The 22 cells read, 31 to 52, stop
    // just short of the frame's right edge.
    std::string credit = trim(pty.text(31, 3, 22));
    EXPECT_LE(credit.size(), 16u);
    EXPECT_TRUE(cells_are(pty, 31, 3, credit, white, blue));
    EXPECT_TRUE(cells_are(pty, 62, 2, "↑, ↓ = Move", light_grey, blue));
    EXPECT_TRUE(cells_are(pty, 62, 3, "<CR> = Select", light_grey, blue));
    EXPECT_TRUE(cells_are(pty, 62, 4, "F1 - Next page", light_grey, blue));
    EXPECT_TRUE(cells_are(pty, 62, 5, "ESC - Exit", light_grey, blue));
    EXPECT_TRUE(cells_are(pty, 31, 5, "Select .MUS File", light_magenta, blue));
    // The list frame, open at the sides.
    EXPECT_TRUE(cells_are(pty, 1, 6, "╒", white, blue));
    EXPECT_TRUE(cells_are(pty, 80, 6, "╕", white, blue));
    EXPECT_TRUE(cells_are(pty, 1, 24, "╘", white, blue));
    EXPECT_TRUE(cells_are(pty, 80, 24, "╛", white, blue));
    for (int y = 7; y <= 23; y++) {
        EXPECT_TRUE(cells_are(pty, 1, y, " ", white, blue)) << y;
        EXPECT_TRUE(cells_are(pty, 80, y, " ", white, blue)) << y;
    }
    // Sweeps the whole 80 by 25 screen: a cell has a blue background unless it belongs to the
    // highlighted entry. This catches stray colours in places that the checks above do not name.
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            EXPECT_EQ(pty.cell(x, y).bg == blue || lit(pty, x, y), true);
}

struct Geometry {
    int songs;
    int f1s;          // pages turned before looking
    int page_entries; // entries shown on that page
    const char *marker;
    // Screen cell where the marker text starts, counted from 1.
    int marker_x, marker_y;
};

// The pin of the page geometry (101 entries a page, the markers' places): every other test
// takes it from entry_place and names_a_page.
TEST(SongPicker, PageGeometry) {
    // Entries run down 17 rows (7 to 23), then on to the next column, 13 cells to the right,
    // starting at column 2. The marker takes the slot after the last entry. With 500 songs the
    // fifth page holds 500 - 4 * 101 = 96; slot 96 is 5 * 17 + 11, so x = 2 + 5 * 13 = 67 and y =
    // 7 + 11 = 18. A full page puts it in slot 101 = 5 * 17 + 16, at row 23.
    const Geometry cases[] = {
        {1, 0, 1, "End.", 2, 8},          {17, 0, 17, "End.", 15, 7},
        {101, 0, 101, "More...", 67, 23}, {102, 0, 101, "More...", 67, 23},
        {102, 1, 1, "End.", 2, 8},        {500, 4, 96, "End.", 67, 18},
        {500, 5, 101, "More...", 67, 23}, // past the last page, page 0 again
    };
    for (const Geometry &c : cases) {
        SongDir dir(c.songs);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        for (int i = 0; i < c.f1s; i++)
            pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
        // The divisor is the number of pages. Taking 1 off first keeps an exactly full page from
        // counting as two: 101 songs give 100 / 101 + 1 = 1, 102 give 2. For 500 songs there are 5
        // pages, so five turns give 5 % 5 = 0.
        int page = c.f1s % ((c.songs - 1) / 101 + 1);
        std::string label = "Page " + std::to_string(page);
        // The turns are sent without waiting between them, so pages on the way may still be
        // showing. Label and marker must match at the same moment before anything else on the page
        // is read.
        ASSERT_TRUE(pty.wait_for([&] {
            return pty.text(page_label_column, status_row, 6) == label &&
                   trim(pty.text(c.marker_x, c.marker_y, 7)) == c.marker;
        })) << c.songs
            << " songs, page " << page;
        EXPECT_TRUE(cells_are(pty, page_label_column, status_row, label, light_magenta, blue));
        std::string marker = c.marker;
        EXPECT_TRUE(cells_are(pty, c.marker_x, c.marker_y, marker, red, blue)) << c.songs;
        std::vector<std::string> names = page_names(pty);
        EXPECT_EQ(static_cast<int>(names.size()), c.page_entries)
            << c.songs << " songs, page " << page;
        // The cursor stands on the page's first entry, whatever page.
        EXPECT_TRUE(lit(pty, 0));
        // Seventeen songs fill the first column exactly: the last name sits on its bottom row, 23,
        // and the marker has moved to the top of the second column.
        if (c.songs == 17) {
            EXPECT_NE(trim(pty.text(2, 23, 12)), "");
        }
        if (c.songs == 101) {
            EXPECT_NE(trim(pty.text(67, 22, 12)), ""); // entry 100, the sixth column's last
            EXPECT_EQ(trim(pty.text(67, 7, 12)).size() > 0, true);
        }
    }
}

// F1 turns the page, and so does PgDn, for terminals that keep F1 for their own help.
TEST(SongPicker, F1OrPgDnVisitsEveryPageAndEveryNameOnce) {
    // Each key gets a fresh directory and program, so the second run starts from page 0 as the
    // first did.
    for (VTermKey turn : {static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)), VTERM_KEY_PAGEDOWN}) {
        SongDir dir(250);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        std::vector<std::string> all;
        // 250 songs make three pages of 101, 101 and 48. The fourth pass only checks that the turn
        // after the last page comes back to page 0; its names are not collected, or they would
        // count as duplicates.
        for (int page = 0; page <= 3; page++) {
            std::string label = "Page " + std::to_string(page % 3);
            ASSERT_TRUE(pty.wait_text(page_label_column, status_row, label)) << turn;
            // The label may be drawn before the list, so a right label alone does not prove that
            // the names can be read yet.
            ASSERT_TRUE(pty.wait_for([&] { return !page_names(pty).empty() && lit(pty, 0); }));
            if (page < 3) {
                std::vector<std::string> names = page_names(pty);
                all.insert(all.end(), names.begin(), names.end());
            }
            // The cursor moves; the next page starts on its first entry anyway.
            pty.key(VTERM_KEY_DOWN);
            ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 1) || page == 2; }));
            pty.key(turn);
        }
        // Sorting puts equal names side by side, which std::unique needs; it returns the end only
        // if there were none. The count is needed too, and together they show that no name is
        // missing or repeated.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::unique(all.begin(), all.end()), all.end()) << turn;
        EXPECT_EQ(all.size(), 250u) << turn;
        EXPECT_TRUE(cells_are(pty, 62, 4, "F1 - Next page", light_grey, blue))
            << "the legend stays";
    }
}

TEST(SongPicker, HighlightCoversTheNameOnlyAndAMoveRedrawsTwoNames) {
    SongDir dir(20);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    std::vector<std::string> names = page_names(pty);
    ASSERT_EQ(names.size(), 20u);
    std::string first = names[0], second = names[1];
    const Place one = entry_place(0), two = entry_place(1);
    EXPECT_TRUE(cells_are(pty, one.x, one.y, first, lit_colour, lit_background));
    // The cell right after the name already has the normal colours, so the bar is as long as the
    // name and not as wide as the column.
    EXPECT_TRUE(cells_are(pty, one.x + static_cast<int>(first.size()), one.y, " ", white, blue));
    EXPECT_TRUE(cells_are(pty, two.x, two.y, second, entry_colour, entry_background));

    // Marks where the output stands before the key, so that what follows can be cut out as the
    // bytes of this one move.
    size_t before = pty.output().size();
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 1); }));
    // The second name may be lit before the last bytes of the redraw have come in; the pause lets
    // them into the frame.
    pty.settle(0.2);
    std::string frame = pty.output().substr(before);
    EXPECT_TRUE(cells_are(pty, one.x, one.y, first, entry_colour, entry_background));
    EXPECT_TRUE(cells_are(pty, two.x, two.y, second, lit_colour, lit_background));
    EXPECT_LT(frame.size(), 80u);
    // Each name must occur in the frame exactly when it is one of the two involved. A plain search
    // is enough, as no name contains another: S1.MUS is not part of S11.MUS.
    for (const std::string &name : names)
        EXPECT_EQ(frame.find(name) != std::string::npos, name == first || name == second) << name;
    // Down down a column to the top of the next.
    for (int i = 1; i < list_rows; i++)
        pty.key(VTERM_KEY_DOWN);
    // The cursor was already on entry 1, so list_rows - 1 more steps bring it to entry list_rows,
    // the first of the second column. Twenty songs are enough to put entries there.
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, list_rows); }));
    pty.key(VTERM_KEY_UP);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, list_rows - 1) && !lit(pty, list_rows); }));
    EXPECT_EQ(pty.bells(), 0);
}

TEST(SongPicker, RefusedMovesRingTheBellAndOtherKeysDoNothing) {
    SongDir dir(150); // more than a page: Down stops at the page's end, not the list's
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.key(VTERM_KEY_UP); // on the page's first entry
    ASSERT_TRUE(pty.wait_for([&] { return pty.bells() == 1; }));
    // Drawn normal with the tone, then lit again.
    EXPECT_TRUE(pty.wait_for([&] { return lit(pty, 0); }));

    // Entries count from 0, so this is also the number of Down presses needed from the first
    // entry.
    const int last = names_a_page - 1; // the page's last entry
    for (int i = 0; i < last; i++)
        pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, last); }));
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return pty.bells() == 2; }));
    EXPECT_TRUE(pty.wait_for([&] { return lit(pty, last); }));
    // The slot after the last entry holds the marker, which the cursor must not enter although
    // more songs follow on the next page.
    EXPECT_EQ(trim(entry_text(pty, names_a_page)), "More...");

    // Taken only once the entry is lit again, since the redraw after the bell would otherwise
    // count as output of the keys below.
    size_t before = pty.output().size();
    // Left, Right, Home, End and letters move: see the tests of moving through a page.
    for (VTermKey k :
         {VTERM_KEY_PAGEUP, static_cast<VTermKey>(VTERM_KEY_FUNCTION(2)), VTERM_KEY_TAB})
        pty.key(k);
    pty.type(";,!-"); // Space plays a song: see the preview tests
    // Nothing is expected to happen, so there is no state to wait for; a fixed pause gives any
    // wrong output time to arrive.
    pty.settle(0.5);
    EXPECT_EQ(pty.bells(), 2);
    // Counting bytes is stricter than comparing cells: it also fails on a redraw that leaves the
    // screen looking the same.
    EXPECT_EQ(pty.output().size(), before) << "a key that is no command changed the screen";
    EXPECT_TRUE(lit(pty, last));
}

TEST(SongPicker, LastEntryOfTheListRefusesDown) {
    SongDir dir(1);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return pty.bells() == 1; }));
    // With a single page the turn leads back to page 0 with the cursor on its first entry, so the
    // Up that follows is refused and rings the second bell.
    pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1))); // the one page again
    pty.key(VTERM_KEY_UP);
    ASSERT_TRUE(pty.wait_for([&] { return pty.bells() == 2; }));
    EXPECT_TRUE(pty.wait_for([&] { return lit(pty, 0); }));
}

// File systems hold dates that a DOS date cannot: such a song is listed all the same.
TEST(SongPicker, ASongDatedInTheYear3000IsListed) {
    SongDir dir(1);
    std::string touch = "touch -d 3000-01-01 '" + dir.file("S0.MUS") + "'";
    // If touch cannot set the date the test stops here, as the listing would then prove nothing
    // about such dates.
    ASSERT_EQ(std::system(touch.c_str()), 0);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    EXPECT_EQ(trim(entry_text(pty, 0)), "S0.MUS");
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(SongPicker, NoSongFiles) {
    StartDir dir;
    Pty pty(dir.options());
    // Stops at the warning instead of going on to the picker, as there is no list to reach. The
    // space below dismisses the warning.
    ASSERT_TRUE(wait_until_at(pty, Wait::warning));
    pty.type(" ");
    ASSERT_TRUE(pty.wait_text(32, 14, "No files found!"));
    EXPECT_TRUE(cells_are(pty, 32, 14, "No files found!", red, blue, true));
    EXPECT_TRUE(showing(pty, Wait::song_picker));
    EXPECT_EQ(pty.row(25), std::string(80, ' ')); // no status line
    pty.key(VTERM_KEY_ESCAPE);                    // any key, ESC too
    // An empty list ends with status 1, even on ESC; leaving a picker that has entries gives 0.
    EXPECT_EQ(pty.wait_exit(), 1);
    for (int y = 1; y <= 24; y++)
        EXPECT_EQ(pty.row(y), std::string(80, ' ')) << y;
    EXPECT_EQ(pty.cell(1, 1).bg, own_background);
    EXPECT_TRUE(terminal_given_back(pty));
}

// The test sends one key only. Its first code dismisses the warning, and the second is left over
// to serve as the key that the message waits for, so the program ends with status 1 by itself.
TEST(SongPicker, ArrowAtTheWarningPassesTheEmptyListMessageAtOnce) {
    StartDir dir;
    Pty pty(dir.options());
    ASSERT_TRUE(wait_until_at(pty, Wait::warning));
    pty.key(VTERM_KEY_DOWN); // its second code is read after "No files found!"
    EXPECT_EQ(pty.wait_exit(), 1);
}

TEST(MissionPicker, OffersExactlyTheMissions) {
    SongDir dir(3);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(30, 5, "    Select Mission"));
    EXPECT_TRUE(cells_are(pty, 30, 5, "    Select Mission", light_magenta, blue));
    ASSERT_TRUE(pty.wait_text(2, 25, "Missions"));
    EXPECT_TRUE(cells_are(pty, 2, 25, "Missions", light_magenta, blue));
    // "Missions" fills columns 2 to 9, so this covers the rest of the line up to column 80.
    EXPECT_EQ(pty.text(10, 25, 71), std::string(71, ' ')); // no page label
    std::vector<std::string> want;
    for (int e = 1; e <= 3; e++)
        for (int m = 1; m <= 9; m++)
            want.push_back("e" + std::to_string(e) + "m" + std::to_string(m));
    // Compares the order as well as the names: all nine of e1 first, then e2, then e3.
    EXPECT_EQ(page_names(pty), want);
    // The 27 missions take slots 0 to 26. Slot 27 is 17 + 10, which by the page geometry is the
    // second column, row 17.
    const Place end = entry_place(27), first = entry_place(0); // "End." after e3m9
    EXPECT_TRUE(cells_are(pty, end.x, end.y, "End.", red, blue));
    EXPECT_TRUE(cells_are(pty, first.x, first.y, "e1m1", lit_colour, lit_background));
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(cells_are(pty, 1, 1, "Thank you for using QVFACE.", cyan, own_background));
}

TEST(SongPicker, EscLeavesWithTheFarewell) {
    SongDir dir(3);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    pty.key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(cells_are(pty, 1, 1, "Thank you for using QVFACE.", cyan, own_background));
    EXPECT_TRUE(terminal_given_back(pty));
}

TEST(SongPicker, StatusLineFitsAndShowsAnyDirectorySafely) {
    TempDir base;
    std::string deep = base.path();
    // Each round adds 41 characters and makes that directory at once, because mkdir creates one
    // level at a time.
    while (deep.size() < 200) {
        deep += "/" + std::string(40, 'd');
        mkdir(deep.c_str(), 0755);
    }
    // The name mixes printf conversions, a control character (BEL), an é and a euro sign. The
    // conversions must appear literally and the é unchanged, while the BEL and the euro sign each
    // show as a question mark.
    std::string odd = base.path() + "/100%s\x07%n\xc3\xa9\xe2\x82\xac";
    mkdir(odd.c_str(), 0755);
    struct Case {
        std::string dir, shown_end;
    } cases[] = {{deep, std::string(40, 'd')}, {odd, "100%s?%n\xc3\xa9?"}};
    for (const Case &c : cases) {
        TempDir in(c.dir);
        in.write("qvface.ini", "x");
        in.write("A.MUS", "MUS\x1a");
        RunOptions o;
        o.dir = c.dir;
        Pty pty(o);
        ASSERT_TRUE(reach(pty, Wait::song_picker));
        std::string status = pty.text(2, 25, 71);
        EXPECT_EQ(status.compare(0, 14, "Current Dir : "), 0) << status;
        std::string dir_shown = trim(status.substr(14));
        EXPECT_GE(dir_shown.size(), c.shown_end.size());
        EXPECT_EQ(dir_shown.substr(dir_shown.size() - c.shown_end.size()), c.shown_end)
            << dir_shown;
        // The line has 71 cells for the directory, columns 2 to 72, and the prefix takes 14, which
        // leaves 57. A longer path loses its beginning and shows dots there, so its end stays
        // readable.
        if (c.dir.size() > 57) {
            EXPECT_EQ(dir_shown.compare(0, 3, "..."), 0);
        }
        EXPECT_EQ(pty.text(73, 25, 8), "Page 0  ");
        // Had writing on the bottom line scrolled the screen, the title frame would no longer
        // start on row 1.
        EXPECT_EQ(pty.text(1, 1, 1), " "); // nothing scrolled
        EXPECT_TRUE(cells_are(pty, 26, 1, "╒", white, blue));
        pty.key(VTERM_KEY_ESCAPE);
        EXPECT_EQ(pty.wait_exit(), 0);
    }
}

} // namespace
