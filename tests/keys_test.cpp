// Terminal input to PC key codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keys.h"

using platform::decode_key;
using platform::key_extended;
using platform::key_none;
using platform::key_unknown;

namespace {

// The code expected for a key that has no character: its scan number raised by key_extended. The
// offset keeps it apart from typed text, as Down is ext(80) while the letter 'P' is plain 80.
constexpr int ext(int scan) {
    return key_extended + scan;
}

// Decodes input arriving in reads as the terminal does: each read's bytes as far as they go,
// the rest kept for the next; after the last read, the escape delay runs out.
std::vector<int> keys_of_reads(const std::vector<std::string> &reads) {
    std::vector<int> keys;
    // One state for the whole input, handed to each decode_key call below. Whatever the decoder
    // carries from one call to the next thus survives both the break between two reads and the
    // erasing of used bytes.
    platform::KeyState state;
    std::string pending;
    // One round more than there are reads. The extra one adds no bytes and only sets at_end: a
    // lone "\x1b" uses 0 bytes in round 0 and stays pending, then becomes key 27 in round 1. This
    // last round calls decode_key even when nothing is pending, so with length 0 it must not make
    // up a key.
    for (std::size_t r = 0; r <= reads.size(); r++) {
        bool at_end = r == reads.size();
        if (!at_end) pending += reads[r];
        for (;;) {
            // Fetched anew on each turn, because the erase below invalidates pointers into
            // pending.
            auto *buf = reinterpret_cast<const unsigned char *>(pending.data());
            // No table expects -99, so a decoder that uses bytes without setting the key shows up
            // as a wrong entry in the result.
            int key = -99;
            int used = decode_key(buf, static_cast<int>(pending.size()), at_end, &key, state);
            // 0 means that the bytes so far are the start of something longer. They stay in
            // pending and the next read is appended to them.
            if (used == 0) break;
            // Bytes can be used up without giving a key: the three bytes of "\xe2\x82\xac" come
            // back as key_none. They still have to be erased below, or the same bytes would be
            // decoded again.
            if (key != key_none) keys.push_back(key);
            pending.erase(0, static_cast<std::size_t>(used));
            if (pending.empty()) break;
        }
    }
    return keys;
}

// Decodes all of input as if it came at once and then nothing followed.
std::vector<int> keys_of(const std::string &input) {
    // A list of one read, so there are two rounds: the whole input with at_end false, then the
    // end.
    return keys_of_reads({input});
}

// A single decode_key call with a fresh state. It returns the number of bytes used, which keys_of
// hides, so that tests can tell waiting (0) from a finished key.
int decode_once(const std::string &input, bool at_end, int *key) {
    platform::KeyState state;
    auto *buf = reinterpret_cast<const unsigned char *>(input.data());
    return decode_key(buf, static_cast<int>(input.size()), at_end, key, state);
}

// A row for the table tests: what names the row when it fails, and keys lists the expected codes
// in order. An empty list means that the input is swallowed without giving a key.
struct Case {
    const char *what;
    std::string input;
    std::vector<int> keys;
};

TEST(KeyDecoder, SequencesToCodes) {
    // Literals are broken where a hex digit follows a hex escape: "\x1bA" would be read as the
    // single escape 0x1BA. In the overlong row, "\xe0\x83\x87" spends three bytes on U+00C7, which
    // fits in two; a lax decoder would give a key there, so the row expects none.
    const Case cases[] = {
        {"up", "\x1b[A", {ext(72)}},
        {"down, application mode", "\x1bOB", {ext(80)}},
        {"right, left", "\x1b[C\x1b[D", {ext(77), ext(75)}},
        {"home forms", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {ext(71), ext(71), ext(71), ext(71)}},
        {"end forms", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {ext(79), ext(79), ext(79), ext(79)}},
        {"pgup pgdn ins del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {ext(73), ext(81), ext(82), ext(83)}},
        {"F1 to F4, SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
        {"F1 to F4, tilde",
         "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
         {ext(59), ext(60), ext(61), ext(62)}},
        {"F1, F5 on the Linux console", "\x1b[[A\x1b[[E", {ext(59), ext(63)}},
        {"Linux console form with parameters, consumed whole",
         "\x1b[[12;5A"
         "x",
         {key_unknown, 'x'}},
        {"F5 to F12",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {ext(63), ext(64), ext(65), ext(66), ext(67), ext(68), ext(133), ext(134)}},
        {"Shift, Ctrl, Alt + F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(84), ext(94), ext(104)}},
        {"Shift+F5, Ctrl+F10", "\x1b[15;2~\x1b[21;5~", {ext(88), ext(103)}},
        {"Ctrl arrows",
         "\x1b[1;5A\x1b[1;5B\x1b[1;5D\x1b[1;5C",
         {ext(141), ext(145), ext(115), ext(116)}},
        {"Ctrl Home End PgUp PgDn",
         "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
         {ext(119), ext(117), ext(132), ext(118)}},
        {"Shift+Up has no code of its own", "\x1b[1;2A", {ext(72)}},
        {"Enter forms", "\r\n\x1bOM", {13, 13, 13}},
        {"Backspace forms", std::string("\x7f\x08"), {8, 8}},
        {"Ctrl+C is a key", "\x03", {3}},
        {"letters and digits", "aZ9;HP", {'a', 'Z', '9', ';', 'H', 'P'}},
        {"Alt+letter and Alt+digit",
         "\x1bq\x1b"
         "A\x1b"
         "1\x1b"
         "0",
         {ext(16), ext(30), ext(120), ext(129)}},
        {"lone ESC", "\x1b", {27}},
        {"unknown sequence consumed whole",
         "\x1b[?1;2c"
         "x",
         {key_unknown, 'x'}},
        {"unknown tilde number", "\x1b[99~", {key_unknown}},
        {"mouse-like CSI with intermediates", "\x1b[<0;5;5M", {key_unknown}},
        {"ESC with punctuation", "\x1b!", {key_unknown}},
        {"UTF-8 with a code page glyph", "\xc3\xa9\xe2\x95\x90", {130, 205}},
        {"UTF-8 with none is dropped",
         "\xe2\x82\xac"
         "a",
         {'a'}},
        {"UTF-8 of a control glyph is dropped", "\xe2\x98\xba", {}},
        {"broken UTF-8 is dropped, the next key kept",
         "\xc3"
         "a\xff",
         {'a'}},
        {"overlong UTF-8 is dropped", "\xe0\x83\x87", {}},
        {"sequence broken off by a control byte", "\x1b[1\r", {key_unknown, 13}},
    };
    // Each row is decoded with a state of its own, so an unfinished row cannot affect the next.
    for (const Case &c : cases)
        EXPECT_EQ(keys_of(c.input), c.keys) << c.what;
}

// What terminals send beyond the plain keys: Alt with a key, replies and reports, 8-bit
// introducers and rxvt-unicode's own forms. None of it is ESC, a picker command or typed text.
const Case terminal_cases[] = {
    {"Alt+Down, rxvt-unicode", "\x1b\x1b[B", {ext(160)}},
    {"Alt+Up, application mode", "\x1b\x1bOA", {ext(152)}},
    {"Alt+F1, rxvt-unicode", "\x1b\x1b[11~", {ext(104)}},
    {"Alt+Down, xterm", "\x1b[1;3B", {ext(160)}},
    {"Alt+PgDn, Alt+Del", "\x1b[6;3~\x1b[3;3~", {ext(161), ext(163)}},
    {"Alt+Enter", "\x1b\r", {key_unknown}},
    {"Alt+Backspace", "\x1b\x7f", {key_unknown}},
    {"Alt+Tab, Alt+Ctrl+A", "\x1b\t\x1b\x01", {key_unknown, key_unknown}},
    {"ESC ESC with nothing after it", "\x1b\x1b", {key_unknown}},
    {"ESC ESC and a letter", "\x1b\x1bq", {key_unknown, 'q'}},
    {"Menu key", "\x1b[29~", {key_unknown}},
    {"Alt+.", "\x1b.", {key_unknown}},
    {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {key_unknown, 'x'}},
    {"OSC ended by ST", "\x1b]0;title\x1b\\x", {key_unknown, 'x'}},
    {"DCS", "\x1bP1$r0m\x1b\\x", {key_unknown, 'x'}},
    {"SOS, PM, APC",
     "\x1bXa\x1b\\\x1b^b\x1b\\\x1b_c\x07x",
     {key_unknown, key_unknown, key_unknown, 'x'}},
    {"a long OSC, past what is held",
     "\x1b]52;c;" + std::string(400, 'A') + "\x07x",
     {key_unknown, 'x'}},
    {"a long DCS cut off by a key",
     "\x1bP" + std::string(300, 'q') + "\x1b[B",
     {key_unknown, ext(80)}},
    {"X10 mouse report", "\x1b[M !!x", {key_unknown, 'x'}},
    {"X10 mouse report with high bytes", "\x1b[M\xe0\xff\xa1x", {key_unknown, 'x'}},
    {"SGR mouse press and release", "\x1b[<0;10;5M\x1b[<0;10;5mx", {key_unknown, key_unknown, 'x'}},
    {"8-bit CSI",
     "\x9b"
     "B",
     {ext(80)}},
    {"8-bit SS3",
     "\x8f"
     "P",
     {ext(59)}},
    {"8-bit CSI as UTF-8",
     "\xc2\x9b"
     "A",
     {ext(72)}},
    {"8-bit OSC and ST",
     "\x9d"
     "11;rgb:0/0/0\x9c"
     "x",
     {key_unknown, 'x'}},
    {"8-bit OSC and ST as UTF-8",
     "\xc2\x9d"
     "2;t\xc2\x9c"
     "x",
     {key_unknown, 'x'}},
    {"8-bit DCS ended by BEL",
     "\x90"
     "1$r\x07"
     "x",
     {key_unknown, 'x'}},
    {"rxvt-unicode Shift+Up, Shift+Down", "\x1b[a\x1b[b", {ext(72), ext(80)}},
    {"rxvt-unicode Ctrl+Up, Ctrl+Down", "\x1bOa\x1bOb", {ext(141), ext(145)}},
    {"rxvt-unicode Ctrl+Left, Ctrl+Right", "\x1bOd\x1bOc", {ext(115), ext(116)}},
    {"rxvt-unicode Ctrl+F1, Shift+F11", "\x1b[11^\x1b[23$", {ext(94), ext(135)}},
    {"rxvt-unicode Ctrl+PgUp, Ctrl+Shift+F1", "\x1b[5^\x1b[11@", {ext(132), ext(59)}},
};

// The table is shared with the split test below, so a row added to it is also tried with a cut at
// each byte.
TEST(KeyDecoder, TerminalFormsOfKeysRepliesAndReports) {
    for (const Case &c : terminal_cases)
        EXPECT_EQ(keys_of(c.input), c.keys) << c.what;
}

// Split over two reads at every byte, each gives what it gives in one read.
TEST(KeyDecoder, EverySequenceSplitAtEveryByte) {
    for (const Case &c : terminal_cases) {
        // The cut runs from 1 to size - 1, so neither part is empty: the six bytes of "\x1b[1;3B"
        // give five splits. A cut right after ESC must not give key 27, as at_end is not set until
        // the second part has been read.
        for (std::size_t cut = 1; cut < c.input.size(); cut++)
            EXPECT_EQ(keys_of_reads({c.input.substr(0, cut), c.input.substr(cut)}), c.keys)
                << c.what << ", cut after " << cut;
    }
}

TEST(KeyDecoder, AnUnknownKeyIsNoCodeThatAnythingActsOn) {
    // The scan part is compared rather than the whole code, so that code looking at this part
    // alone cannot take an unknown key for Enter (13), ESC (27), Up (72), Down (80) or a yes or
    // no.
    int scan = key_unknown - key_extended;
    for (int taken : {0, 13, 27, 72, 80, 59, int{'y'}, int{'n'}, int{'Y'}, int{'N'}, 8})
        EXPECT_NE(scan, taken);
    // These two bounds put the scan part between 1 and 255, so it fits in a byte and stays among
    // the extended codes.
    EXPECT_GT(key_unknown, key_extended);
    EXPECT_LE(key_unknown, key_extended + 255);
}

TEST(KeyDecoder, SequenceSplitOverReadsWaitsForTheRest) {
    for (std::string whole : {"\x1b[A", "\x1b[15;2~", "\x1bOP", "\x1b[[A", "\xe2\x95\x90"}) {
        // Tries each proper prefix: the seven bytes of "\x1b[15;2~" at lengths 1 to 6. Using any
        // byte too early would leave the rest to be taken for typed text.
        for (int part = 1; part < static_cast<int>(whole.size()); part++) {
            int key = -99;
            EXPECT_EQ(decode_once(whole.substr(0, static_cast<std::size_t>(part)), false, &key), 0)
                << part << " of " << whole.size();
        }
        int key;
        // at_end is still false here: the last byte by itself completes the sequence, so a whole
        // key does not wait for the escape delay.
        EXPECT_EQ(decode_once(whole, false, &key), static_cast<int>(whole.size()));
        EXPECT_NE(key, key_none);
    }
}

TEST(KeyDecoder, AfterTheDelayAnUnfinishedSequenceStandsAsItIs) {
    // Both results matter. "\x1b[1;" must use all 4 bytes, since a '1' or ';' left behind would be
    // decoded next as typed text. A cut UTF-8 character is dropped as key_none, while a cut escape
    // sequence counts as an unknown key.
    struct Timed {
        std::string input;
        int key;
        int used;
    } cases[] = {
        {"\x1b", 27, 1},
        {"\x1bO", ext(24), 2}, // ESC then O: Alt+O
        {"\x1b\x1b", key_unknown, 2},
        {"\x1b[", key_unknown, 2},
        {"\x1b[1;", key_unknown, 4},
        {"\xe2\x95", key_none, 2},
    };
    for (const Timed &c : cases) {
        int key;
        EXPECT_EQ(decode_once(c.input, true, &key), c.used);
        EXPECT_EQ(key, c.key);
    }
}

TEST(KeyDecoder, OverlongSequenceIsTakenAsUnknown) {
    // 103 bytes in all. The decoder may give up before the final "~", so the number of keys is
    // left open; what counts is that no '1' or '~' comes through as a character.
    std::string input = "\x1b[" + std::string(100, '1') + "~";
    std::vector<int> keys = keys_of(input);
    // Stops the test here on an empty result, since keys[0] below would be undefined.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], key_unknown);
    for (int k : keys)
        EXPECT_TRUE(k == key_unknown || k >= key_extended) << "digit leaked: " << k;
}

TEST(KeyDecoder, EscapeDelayFromTheEnvironment) {
    // A null value stands for an unset variable. 0 is a valid delay, but text that is no number, a
    // negative number and one that is too large each give the default of 50 and are not clamped to
    // a limit.
    struct Env {
        const char *value;
        int ms;
    } cases[] = {{nullptr, 50}, {"", 50},   {"25", 25},   {"0", 0},
                 {"abc", 50},   {"-5", 50}, {"99999", 50}};
    for (const Env &c : cases)
        EXPECT_EQ(platform::escape_delay(c.value), c.ms) << (c.value ? c.value : "unset");
}

} // namespace
