// The lists as a modder meets them: MIDI songs beside the MUS ones, both in name order however
// the directory was written, the names the list cannot show told, and the keys that move
// through a page: a column either way, the page's ends, and a letter typed.
#include <algorithm>
#include <string>
#include <vector>

#include <strings.h>

#include "e2e.h"

namespace {

// The status row's text, the page label's columns with it (a notice of the scan takes them).
std::string status_text(const Pty &pty) {
    return trim(pty.text(status_left, status_row, 79 - status_left + 1));
}

// Names of both kinds and every case, written in an order of their own: the list shows them
// sorted by name, case aside, across the page turn.
TEST(SongList, BothKindsInNameOrderAcrossAPageTurn) {
    StartDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 130; i++) {
        std::string base = std::string(1, static_cast<char>('A' + (i * 7) % 26)) +
                           std::to_string(i % 10) + std::to_string(i);
        if (i % 3 == 0)
            for (char &c : base)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(base + (i % 2 ? ".MID" : i % 5 ? ".mus" : ".Mus"));
    }
    for (std::size_t i = 0; i < names.size(); i++)
        dir.write(names[(i * 37) % names.size()], "MUS\x1a");
    dir.write("NOTES.TXT", "not a song");
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    std::vector<std::string> first(names.begin(), names.begin() + names_a_page);
    EXPECT_EQ(page_names(pty), first);
    pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
    std::vector<std::string> second(names.begin() + names_a_page, names.end());
    ASSERT_TRUE(pty.wait_for([&] { return page_names(pty) == second; }));
}

// Songs left out are told in place of the directory when the list is shown, until the next key.
TEST(SongList, SongsNotListedAreToldUntilTheNextKey) {
    StartDir dir;
    dir.write("TUNE.MUS", "MUS\x1a");
    dir.write("flying_scotsman.mid", "MThd");
    dir.write("zebra crossing.mus", "MUS\x1a");
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    EXPECT_EQ(status_text(pty),
              "2 songs not listed: their names are not 8.3 (such as flying_scotsman.mid)");
    EXPECT_TRUE(cells_are(pty, status_left, status_row, "2 songs", light_magenta, blue));
    pty.key(VTERM_KEY_DOWN); // refused (one song): the bell, and the directory again
    ASSERT_TRUE(pty.wait_for([&] {
        return status_text(pty).rfind("Current Dir : ", 0) == 0 &&
               trim(pty.text(page_label_column, status_row, 7)) == "Page 0";
    }));

    // Without such names the row is as it always was.
    StartDir plain;
    plain.write("TUNE.MUS", "MUS\x1a");
    Pty other(plain.options());
    ASSERT_TRUE(reach(other, Wait::song_picker));
    EXPECT_EQ(status_text(other).rfind("Current Dir : ", 0), 0u) << status_text(other);
}

// A MIDI song plays with Space and goes in with Enter, under its own name.
TEST(SongList, AMidiSongIsPlayedAndPutInByItsName) {
    ToolDir dir;
    dir.write("CITY.MID", "MThd");
    dir.write("QUAVRIL.EXE",
              "#!/bin/sh\n" NO_LEVELS "printf '%s\\n' \"$*\" >> words.txt\n"
              "[ \"$1\" = --play ] && exec sleep 100\nexit 42\n",
              0755);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    ASSERT_EQ(trim(entry_text(pty, 2)), "CITY.MID"); // ALPHA.MUS, beta.mus, CITY.MID, Gamma.Mus
    pty.key(VTERM_KEY_DOWN);
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 2); }));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return dir.read("words.txt") == "--play CITY.MID\n"; }));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::mission_picker));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::confirmation));
    pty.type("y");
    ASSERT_TRUE(wait_until_at(pty, Wait::pwad_prompt));
    pty.type("*");
    pty.key(VTERM_KEY_ENTER);
    EXPECT_EQ(pty.wait_exit(), 42);
    EXPECT_EQ(dir.read("words.txt"), "--play CITY.MID\nd_e1m1 -s CITY.MID\n");
}

struct Move {
    const char *what;
    std::vector<std::string> keys; // "left", "right", "home", "end", "down" or letters typed
    int lit;                       // the entry lit after them, on the page shown
    int bells;
    int page = 0;
};

void press(Pty &pty, const std::string &key) {
    if (key == "left") return pty.key(VTERM_KEY_LEFT);
    if (key == "right") return pty.key(VTERM_KEY_RIGHT);
    if (key == "home") return pty.key(VTERM_KEY_HOME);
    if (key == "end") return pty.key(VTERM_KEY_END);
    if (key == "down") return pty.key(VTERM_KEY_DOWN);
    pty.type(key);
}

// Runs each move from the list's first entry in a new run; the list is reached by to.
void check_moves(const std::vector<Move> &moves, const StartDir &dir, Wait to) {
    for (const Move &m : moves) {
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, to)) << m.what;
        for (const std::string &key : m.keys) {
            press(pty, key);
            pty.settle(0.05);
        }
        EXPECT_TRUE(pty.wait_for([&] { return lit(pty, m.lit); }, 5)) << m.what;
        pty.settle(0.2);
        EXPECT_EQ(pty.bells(), m.bells) << m.what;
        int lit_count = 0;
        for (int i = 0; i < names_a_page; i++)
            lit_count += lit(pty, i);
        EXPECT_EQ(lit_count, 1) << m.what;
        if (to == Wait::song_picker) {
            EXPECT_EQ(trim(pty.text(page_label_column, status_row, 7)),
                      "Page " + std::to_string(m.page))
                << m.what;
        }
    }
}

// 130 songs: a first page of six columns, the last one short (16 names and "More..."), and a
// second page of 29 names in two columns, the second one short.
TEST(ListKeys, ColumnsPageEndsAndLettersInTheSongList) {
    StartDir dir;
    for (int i = 0; i < 130; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%03d.MUS", i < 120 ? 'A' : i < 125 ? 'B' : 'c', i);
        dir.write(name, "MUS\x1a");
    }
    const int row = list_rows; // the entries of a column
    std::vector<Move> moves = {
        {"Right, a column on", {"right"}, row, 0},
        {"Right from the middle of a column", {"down", "down", "right", "right"}, 2 + 2 * row, 0},
        {"Right into the short last column: its last entry",
         {"end", "left", "right"},
         names_a_page - 1,
         0},
        {"Right in the last column: refused", {"end", "right"}, names_a_page - 1, 1},
        {"Left, a column back", {"right", "right", "left"}, row, 0},
        {"Left in the first column: refused", {"down", "left"}, 1, 1},
        {"End: the page's last entry", {"end"}, names_a_page - 1, 0},
        {"Home: the page's first", {"end", "home"}, 0, 0},
        {"A letter on another page", {"b"}, 120 - names_a_page, 0, 1},
        {"The letter again: the one after", {"b", "B"}, 121 - names_a_page, 0, 1},
        {"A letter of the page", {"down", "a"}, 2, 0},
        {"Round the list to the first of the letter",
         {"c", "c", "c", "c", "c", "c"},
         125 - 101,
         0,
         1},
        {"No name begins with it: refused", {"z"}, 0, 1},
        {"A digit no name begins with", {"7"}, 0, 1},
    };
    check_moves(moves, dir, Wait::song_picker);
}

// The mission list: 27 entries in two columns, the second of ten.
TEST(ListKeys, ColumnsPageEndsAndLettersInTheMissionList) {
    StartDir dir;
    dir.write("ONE.MUS", "MUS\x1a");
    const int row = list_rows;
    std::vector<Move> moves = {
        {"Right from the 13th: the last mission",
         {"end", "home", "down", "down", "down", "down", "down", "down", "down", "down", "down",
          "down", "down", "down", "right"},
         26,
         0},
        {"Right then Left", {"right", "left"}, 0, 0},
        {"Right at the last column: refused", {"right", "right"}, row, 1},
        {"End", {"end"}, 26, 0},
        {"A letter: each mission begins with e", {"e"}, 1, 0},
        {"m: none", {"m"}, 0, 1},
    };
    check_moves(moves, dir, Wait::mission_picker);
}

} // namespace
