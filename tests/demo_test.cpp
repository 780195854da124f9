// The whole job in a copy of the demo directory: qvface, then the tool it starts.
#include <filesystem>
#include <string>

#include "backup_name.h"
#include "e2e.h"

namespace {

// Shifts the bytes in from the highest address down, so the first byte ends up lowest: 1C 00 00 00
// gives 28. The cast keeps a byte above 0x7F from being sign-extended into the higher bits. The
// caller must make sure that at + 3 lies inside s.
unsigned le32(const std::string &s, size_t at) {
    unsigned v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST(Demo, TypicalRunPutsTheChosenSongIntoANewPwad) {
    TempDir dir;
    std::filesystem::copy(QVFACE_DEMO_DIR, dir.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    // What an earlier try of the demo may have left.
    std::filesystem::remove(dir.file("MYWAD.WAD"));
    std::filesystem::remove(dir.file(backup_of("MYWAD.WAD")));
    RunOptions o;
    o.dir = dir.path();
    Pty pty(o);
    ASSERT_TRUE(wait_until_at(pty, Wait::warning));
    pty.type(" ");
    ASSERT_TRUE(pty.wait_text(page_label_column, status_row, "Page 0"));
    EXPECT_EQ(trim(entry_text(pty, names_a_page)), "More..."); // more songs than a page holds
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 1); }));
    // An 8.3 name fills at most 12 columns. When it fills all 12, find gives npos and substr keeps
    // the whole text.
    std::string song = pty.text(2, 8, 12);
    song = song.substr(0, song.find(' '));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(30, 5, "    Select Mission"));
    pty.key(VTERM_KEY_DOWN);
    pty.key(VTERM_KEY_DOWN);
    ASSERT_TRUE(pty.wait_for([&] { return lit(pty, 2, 9); }));
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(25, 17, "Is this correct (y/n)? "));
    pty.type("y");
    ASSERT_TRUE(pty.wait_text(20, 10, "PWAD name ('*' for none) : "));
    pty.type("MYWAD.WAD");
    pty.key(VTERM_KEY_ENTER);
    EXPECT_EQ(pty.wait_exit(), 0);
    // The tool's report follows the echoed command line.
    EXPECT_NE(pty.row(7).find("QUAVRIL.EXE d_e1m3 -f MYWAD.WAD -s " + song), std::string::npos);
    EXPECT_TRUE(pty.wait_for([&] {
        return pty.output().find("MYWAD.WAD created with D_E1M3 (e1m3)") != std::string::npos;
    }));
    std::string wad = dir.read("MYWAD.WAD");
    // 12 bytes of header and one directory entry of 16 make 28, so the header reads below stay
    // inside the string.
    ASSERT_GE(wad.size(), 28u);
    EXPECT_EQ(wad.substr(0, 4), "PWAD");
    EXPECT_EQ(le32(wad, 4), 1u);
    unsigned directory = le32(wad, 8);
    // The single entry ends the file. As an ASSERT this also bounds the directory reads that
    // follow.
    ASSERT_EQ(directory + 16, wad.size());
    // The length is given because the name is padded with NULs, where a plain C string would stop
    // after six characters.
    EXPECT_EQ(wad.substr(directory + 8, 8), std::string("D_E1M3\0\0", 8));
    EXPECT_EQ(wad.substr(le32(wad, directory), le32(wad, directory + 4)), dir.read(song));
    EXPECT_TRUE(terminal_given_back(pty));
}

} // namespace
