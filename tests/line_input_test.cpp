// The console's line input, as a user types at a prompt.
#include <string>

#include "e2e.h"

namespace {

// The tests rest on the probe's layout: its prompt fills columns 20 to 25 of row 10, so typed text
// starts at column 26, and word n, counted from 0, is shown on row 14 + n % 10.
RunOptions probe(const TempDir &dir) {
    RunOptions o;
    o.dir = dir.path();
    o.program = LINE_INPUT_PROBE;
    return o;
}

// Tells that the first prompt has come. The probe does not clear the screen again, so this cannot
// show that it asks for a later word.
bool prompting(const Pty &pty) {
    return pty.text(20, 10, 6) == "Word: ";
}

TEST(LineInput, EchoesInTheCurrentColoursAndTakesTheFirstWord) {
    TempDir dir;
    Pty pty(probe(dir));
    ASSERT_TRUE(pty.wait_for([&] { return prompting(pty); }));
    pty.type("abc");
    ASSERT_TRUE(pty.wait_text(26, 10, "abc"));
    EXPECT_TRUE(cells_are(pty, 26, 10, "abc", 14, blue));
    EXPECT_EQ(pty.cursor_x(), 29);
    pty.key(VTERM_KEY_BACKSPACE);
    pty.key(VTERM_KEY_BACKSPACE);
    // Two backspaces take the cursor from 29 to 27. Waiting for that ensures both were handled
    // before the cells are read.
    ASSERT_TRUE(pty.wait_for([&] { return pty.cursor_x() == 27; }));
    EXPECT_EQ(pty.text(26, 10, 3), "a  ");
    // Joins the 'a' still on the line to make "arm two words", of which %s takes the first word.
    pty.type("rm two words");
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(1, 14, "got [arm]"));
}

TEST(LineInput, EmptyLinesAreSkippedAndKeysThatAreNoTextIgnored) {
    TempDir dir;
    Pty pty(probe(dir));
    ASSERT_TRUE(pty.wait_for([&] { return prompting(pty); }));
    // These empty and blank lines all fall within one scanf call, so the word still lands on row
    // 14, the row of the first result.
    pty.key(VTERM_KEY_ENTER);
    pty.type("   ");
    pty.key(VTERM_KEY_ENTER);
    pty.key(VTERM_KEY_UP);
    pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
    pty.key(VTERM_KEY_BACKSPACE); // nothing to take back
    pty.type("  word");
    pty.key(VTERM_KEY_ENTER);
    ASSERT_TRUE(pty.wait_text(1, 14, "got [word]"));
}

TEST(LineInput, EndOfInputIsReportedOnAnEmptyLineOnly) {
    for (char end : {'\x04', '\x1a'}) { // Ctrl+D, Ctrl+Z
        TempDir dir;
        Pty pty(probe(dir));
        ASSERT_TRUE(pty.wait_for([&] { return prompting(pty); }));
        pty.type("ab");
        pty.send(std::string(1, end)); // not at the start of a line: no end
        pty.key(VTERM_KEY_ENTER);
        ASSERT_TRUE(pty.wait_text(1, 14, "got [ab]"));
        pty.send(std::string(1, end));
        EXPECT_EQ(pty.wait_exit(), 3);
        EXPECT_TRUE(pty.wait_text(1, after_exit(23), "end of input"));
        EXPECT_TRUE(terminal_given_back(pty));
    }
}

TEST(LineInput, FromAPipeTheWordsComeFromThePipeWithoutEcho) {
    TempDir dir;
    RunOptions o = probe(dir);
    o.in = Stream::pipe;
    // The second word waits on its line for the next call, and "third" counts although no newline
    // ends it.
    o.stdin_text = "\n\n  first second\nthird";
    Pty pty(o);
    EXPECT_EQ(pty.wait_exit(), 3);
    EXPECT_EQ(pty.text(1, after_exit(14), 12), "got [first] ");
    EXPECT_EQ(pty.text(1, after_exit(15), 13), "got [second] ");
    EXPECT_EQ(pty.text(1, after_exit(16), 12), "got [third] ");
    EXPECT_EQ(pty.text(26, after_exit(10), 10), std::string(10, ' '));
}

} // namespace
