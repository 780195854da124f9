// The game's own levels in the mission list: asked of the tool at start-up (--levels), offered
// in its order with the word it needs, and the built-in table wherever the tool gives none; a
// level's music heard with Space, and what plays there on the status row.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e.h"

namespace {

// A stand-in tool: its level list is levels.txt (then what hang says), its other runs are
// recorded in words.txt, --play plays until stopped, and a change exits 42.
std::string levels_tool(const std::string &before_list = "") {
    return "#!/bin/sh\n"
           "if [ \"$1\" = --levels ]; then echo $$ > levels_pid.txt; " +
           before_list +
           " cat levels.txt; exit 0; fi\n"
           "printf '%s\\n' \"$*\" >> words.txt\n"
           "[ \"$1\" = --play ] && { echo \"$2: 2:51, FM\"; exec sleep 100; }\n"
           "exit 42\n";
}

// The level list as the tool prints it.
std::string episode_levels() {
    std::string text;
    for (int e = 1; e <= 3; e++)
        for (int m = 1; m <= 9; m++) {
            char line[64];
            std::snprintf(line, sizeof line, "e%dm%d   D_E%dM%d   MUS     2345 bytes  1:23\n", e, m,
                          e, m);
            text += line;
        }
    return text;
}

const char *const sequel_lumps[32] = {
    "D_RUNNIN", "D_STALKS", "D_COUNTD", "D_BETWEE", "D_FIFTH",  "D_THE_DA", "D_SHAWN",  "D_DDTBLU",
    "D_IN_CIT", "D_DEAD",   "D_STLKS2", "D_THEDA2", "D_THIRTN", "D_DDTBL2", "D_RUNNI2", "D_DEAD2",
    "D_STLKS3", "D_ROMERO", "D_SHAWN2", "D_MESSAG", "D_COUNT2", "D_DDTBL3", "D_AMPIE",  "D_THEDA3",
    "D_ADRIAN", "D_MESSG2", "D_ROMER2", "D_TENSE",  "D_SHAWN3", "D_OPENIN", "D_EVIL",   "D_ULTIMA"};

std::string sequel_levels() {
    std::string text;
    for (int n = 1; n <= 32; n++) {
        char line[64];
        std::snprintf(line, sizeof line, "map%02d  %-8s MIDI   20417 bytes  2:51\n", n,
                      sequel_lumps[n - 1]);
        text += line;
    }
    return text;
}

std::vector<std::string> built_in() {
    std::vector<std::string> names;
    for (int e = 1; e <= 3; e++)
        for (int m = 1; m <= 9; m++)
            names.push_back("e" + std::to_string(e) + "m" + std::to_string(m));
    return names;
}

std::vector<std::string> mission_names(const Pty &pty) {
    std::vector<std::string> names;
    for (int index = 0; index < 36; index++) {
        std::string name = trim(entry_text(pty, index));
        if (name.empty() || name == "End.") return names;
        names.push_back(name);
    }
    return names;
}

std::string status_text(const Pty &pty) {
    return trim(pty.text(status_left, status_row, status_right - status_left + 1));
}

struct LevelDir : ToolDir {
    LevelDir(const std::string &levels, const std::string &before_list = "") {
        write("QUAVRIL.EXE", levels_tool(before_list), 0755);
        write("levels.txt", levels);
    }
};

// Takes a run from the mission list, with the entry at index lit, to the tool's start, with
// the PWAD name given; the tool's status.
int finish_run(Pty &pty, int index, const std::string &pwad) {
    for (int i = 0; i < index; i++)
        pty.key(VTERM_KEY_DOWN);
    pty.wait_for([&] { return lit(pty, index); });
    pty.key(VTERM_KEY_ENTER);
    if (!wait_until_at(pty, Wait::confirmation)) return -1;
    pty.type("y");
    if (!wait_until_at(pty, Wait::pwad_prompt)) return -1;
    pty.type(pwad);
    pty.key(VTERM_KEY_ENTER);
    return pty.wait_exit();
}

// Each kind of answer: the list offered, and the word the tool is then given for one level.
TEST(Levels, TheMissionListIsTheToolsWhereItGivesOne) {
    std::string mixed = "map01  D_RUNNIN MIDI   20417 bytes  2:51\n"
                        "map01  D_STALKS MUS     2345 bytes  1:23\n"       // a name again
                        "map02  D_STALKS\x1b[31m MUS  2345 bytes  1:23\n"  // a control character
                        "averyveryverylongname  D_X  MUS  1 bytes  0:01\n" // too long a name
                        "map03  PLAYPAL  other  768 bytes  -\n"            // no music lump's name
                        "map04  d_betwee  MUS    100 bytes  0:03\n"        // any case
                        "map05  -\n"                                       // no lump to name
                        "map06  D_THE_DA -\n";                             // the IWAD lacks it
    std::string many = sequel_levels() + episode_levels();
    struct Case {
        const char *what;
        std::string levels;
        std::vector<std::string> names; // empty: the built-in table
        int pick;
        std::string word;
    } cases[] = {
        {"an episode IWAD of three episodes", episode_levels(), {}, 12, "d_e2m4"},
        {"a numbered IWAD", sequel_levels(), {}, 0, "d_runnin"},
        {"nothing", "", {}, 0, "d_e1m1"},
        {"garbage", "quavril: no such thing\n\x01\x02\xff\n", {}, 3, "d_e1m4"},
        {"a line cut off", "e1m1   D_E1M1", {}, 0, "d_e1m1"},
        {"lines of every kind", mixed, {"map01", "map04", "map06"}, 1, "d_betwee"},
        {"more than 36 levels", many, {}, 31, "d_ultima"},
    };
    for (Case &c : cases) {
        if (c.levels == sequel_levels() || c.levels == many)
            for (int n = 1; n <= 32; n++)
                c.names.push_back((n < 10 ? "map0" : "map") + std::to_string(n));
        if (c.levels == many)
            for (const std::string &name : built_in())
                if (c.names.size() < 36) c.names.push_back(name);
        if (c.names.empty()) c.names = built_in();
        LevelDir dir(c.levels);
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::mission_picker)) << c.what;
        EXPECT_EQ(mission_names(pty), c.names) << c.what;
        EXPECT_EQ(finish_run(pty, c.pick, "*"), 42) << c.what;
        EXPECT_EQ(dir.read("words.txt"), c.word + " -s ALPHA.MUS\n") << c.what;
    }
}

// The built-in table stands cell for cell where the tool gives the same 27 levels.
TEST(Levels, ThreeEpisodesLookAsTheBuiltInTable) {
    std::vector<std::vector<CellInfo>> screens;
    for (bool from_tool : {false, true}) {
        ToolDir plain;
        LevelDir tool(episode_levels());
        const ToolDir &dir = from_tool ? static_cast<const ToolDir &>(tool) : plain;
        Pty pty(dir.options());
        ASSERT_TRUE(reach(pty, Wait::mission_picker));
        pty.settle(0.2);
        std::vector<CellInfo> cells;
        for (int y = 1; y < status_row; y++) // the status row tells what plays: below
            for (int x = 1; x <= 80; x++)
                cells.push_back(pty.cell(x, y));
        screens.push_back(cells);
        if (from_tool)
            EXPECT_EQ(status_text(pty), "Missions   e1m1: D_E1M1, MUS, 1:23");
        else
            EXPECT_EQ(status_text(pty), "Missions");
    }
    ASSERT_EQ(screens[0].size(), screens[1].size());
    for (std::size_t i = 0; i < screens[0].size(); i++) {
        EXPECT_EQ(screens[0][i].ch, screens[1][i].ch) << "cell " << i;
        EXPECT_EQ(screens[0][i].fg, screens[1][i].fg) << "cell " << i;
        EXPECT_EQ(screens[0][i].bg, screens[1][i].bg) << "cell " << i;
    }
}

// A tool that takes too long: the built-in table after 2 s at most, and the tool and all it
// started stopped.
TEST(Levels, AToolThatHangsIsStoppedAndTheTableStands) {
    LevelDir dir(sequel_levels(), "sleep 100 & echo $! > child_pid.txt; sleep 100;");
    Pty pty(dir.options());
    ASSERT_TRUE(wait_until_at(pty, Wait::warning));
    ASSERT_TRUE(pty.wait_for([&] { return dir.read("child_pid.txt") != ""; }));
    pty.type(" ");
    ASSERT_TRUE(wait_until_at(pty, Wait::song_picker));
    auto began = std::chrono::steady_clock::now();
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::mission_picker));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(took, 4.0);
    EXPECT_GT(took, 1.5) << "the 2 s were waited for";
    EXPECT_EQ(mission_names(pty), built_in());
    pid_t tool = std::stoi(dir.read("levels_pid.txt")),
          child = std::stoi(dir.read("child_pid.txt"));
    EXPECT_TRUE(pty.wait_for([&] { return kill(tool, 0) != 0 && kill(child, 0) != 0; }, 5))
        << "the tool's process group is stopped";
}

// Without a tool to ask, the built-in table comes at once: no answer is waited for.
TEST(Levels, WithoutAToolTheTableComesAtOnce) {
    ToolDir dir(false);
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::song_picker));
    auto asked = std::chrono::steady_clock::now();
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::mission_picker));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 1.0);
    EXPECT_EQ(mission_names(pty), built_in());
}

// Space in the mission list plays the level's music as the game would (the IWAD's), and again
// stops it; the confirmation names the level, and the PWAD prompt counts the word sent.
TEST(Levels, SpacePlaysALevelsMusicAndTheConfirmationNamesTheLevel) {
    LevelDir dir(sequel_levels());
    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::mission_picker));
    EXPECT_EQ(status_text(pty), "Missions   map01: D_RUNNIN, MIDI, 2:51");
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(
        pty.wait_for([&] { return status_text(pty) == "Missions   map02: D_STALKS, MIDI, 2:51"; }));
    pty.type(play_key);
    ASSERT_TRUE(pty.wait_for([&] { return dir.read("words.txt") == "--play d_stalks\n"; }));
    ASSERT_TRUE(
        pty.wait_for([&] { return status_text(pty).rfind(playing_start("d_stalks"), 0) == 0; }));
    EXPECT_NE(status_text(pty).find(" of 2:51, FM"), std::string::npos) << status_text(pty);
    pty.type(play_key);
    ASSERT_TRUE(
        pty.wait_for([&] { return status_text(pty) == "Missions   map02: D_STALKS, MIDI, 2:51"; }));

    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(wait_until_at(pty, Wait::confirmation));
    EXPECT_EQ(trim(pty.text(39, 12, 12)), "map02"); // after "    Level : "
    pty.type("y");
    ASSERT_TRUE(wait_until_at(pty, Wait::pwad_prompt));
    // The tail: " d_stalks -f NAME -s ALPHA.MUS" in 126 characters leaves 100 for the name
    // (102 with d_e1m1).
    pty.type(std::string(101, 'W'));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(20, 13, "That name is too long: at most 100 characters."));
}

// The whole job with the real tool: a numbered IWAD's levels offered, a MIDI song put in as the
// music of map02, and the PWAD holding it under the lump that level plays.
TEST(Levels, TheWholeJobWithTheRealTool) {
    StartDir dir;
    dir.write("qvface.ini", "game\n");
    ASSERT_EQ(mkdir(dir.file("game").c_str(), 0755), 0);
    const std::string song("MUS\x1a\x06\x00\x12\x00\x01\x00\x00\x00\x01\x00\x00\x00\x1e\x00"
                           "\x90\x3c\x46\x00\x3c\x60",
                           24);
    std::string lumps[][2] = {{"MAP01", ""}, {"MAP02", ""}, {"D_RUNNIN", song}, {"D_STALKS", song}};
    std::string data, directory;
    for (const auto &lump : lumps) {
        std::string name = lump[0];
        name.resize(8, '\0');
        std::uint32_t at = static_cast<std::uint32_t>(12 + data.size()),
                      size = static_cast<std::uint32_t>(lump[1].size());
        directory += std::string(reinterpret_cast<const char *>(&at), 4) +
                     std::string(reinterpret_cast<const char *>(&size), 4) + name;
        data += lump[1];
    }
    std::uint32_t count = 4, at = static_cast<std::uint32_t>(12 + data.size());
    dir.write("game/SEQUEL.WAD", "IWAD" + std::string(reinterpret_cast<const char *>(&count), 4) +
                                     std::string(reinterpret_cast<const char *>(&at), 4) + data +
                                     directory);
    const std::string midi =
        std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14) +
        std::string("MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0", 20);
    dir.write("CITY.MID", midi);
    std::ifstream tool(QUAVRIL_BINARY, std::ios::binary);
    dir.write("QUAVRIL.EXE", std::string(std::istreambuf_iterator<char>(tool), {}), 0755);

    Pty pty(dir.options());
    ASSERT_TRUE(reach(pty, Wait::mission_picker));
    EXPECT_EQ(mission_names(pty), (std::vector<std::string>{"map01", "map02"}));
    EXPECT_EQ(status_text(pty), "Missions   map01: D_RUNNIN, MUS, 0:01");
    EXPECT_EQ(finish_run(pty, 1, "MYWAD.WAD"), 0);
    std::string made = dir.read("MYWAD.WAD");
    ASSERT_GE(made.size(), 28u);
    EXPECT_EQ(made.compare(0, 4, "PWAD"), 0);
    EXPECT_EQ(made.substr(made.size() - 8, 8), std::string("D_STALKS", 8));
    EXPECT_NE(pty.output().find("D_STALKS (map02)"), std::string::npos) << "the tool's line";
}

} // namespace
