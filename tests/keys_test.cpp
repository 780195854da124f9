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

constexpr int ext(int scan) {
    return key_extended + scan;
}

// Decodes all of input as if it came at once and then nothing followed.
std::vector<int> keys_of(const std::string &input) {
    std::vector<int> keys;
    auto *buf = reinterpret_cast<const unsigned char *>(input.data());
    int len = static_cast<int>(input.size()), at = 0;
    while (at < len) {
        int key;
        int used = decode_key(buf + at, len - at, false, &key);
        if (used == 0) used = decode_key(buf + at, len - at, true, &key);
        if (key != key_none) keys.push_back(key);
        at += used;
    }
    return keys;
}

struct Case {
    const char *what;
    std::string input;
    std::vector<int> keys;
};

TEST(KeyDecoder, SequencesToCodes) {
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
        {"ESC ESC is two ESCs", "\x1b\x1b", {27, 27}},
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
    for (const Case &c : cases)
        EXPECT_EQ(keys_of(c.input), c.keys) << c.what;
}

TEST(KeyDecoder, SequenceSplitOverReadsWaitsForTheRest) {
    for (std::string whole : {"\x1b[A", "\x1b[15;2~", "\x1bOP", "\x1b[[A", "\xe2\x95\x90"}) {
        auto *buf = reinterpret_cast<const unsigned char *>(whole.data());
        for (int part = 1; part < static_cast<int>(whole.size()); part++) {
            int key = -99;
            EXPECT_EQ(decode_key(buf, part, false, &key), 0) << part << " of " << whole.size();
        }
        int key;
        EXPECT_EQ(decode_key(buf, static_cast<int>(whole.size()), false, &key),
                  static_cast<int>(whole.size()));
        EXPECT_NE(key, key_none);
    }
}

TEST(KeyDecoder, AfterTheDelayAnUnfinishedSequenceStandsAsItIs) {
    struct Timed {
        std::string input;
        int key;
        int used;
    } cases[] = {
        {"\x1b", 27, 1},           {"\x1bO", ext(24), 2}, // ESC then O: Alt+O
        {"\x1b[", key_unknown, 2}, {"\x1b[1;", key_unknown, 4}, {"\xe2\x95", key_none, 2},
    };
    for (const Timed &c : cases) {
        int key;
        auto *buf = reinterpret_cast<const unsigned char *>(c.input.data());
        EXPECT_EQ(decode_key(buf, static_cast<int>(c.input.size()), true, &key), c.used);
        EXPECT_EQ(key, c.key);
    }
}

TEST(KeyDecoder, OverlongSequenceIsTakenAsUnknown) {
    std::string input = "\x1b[" + std::string(100, '1') + "~";
    std::vector<int> keys = keys_of(input);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], key_unknown);
    for (int k : keys)
        EXPECT_TRUE(k == key_unknown || k >= key_extended) << "digit leaked: " << k;
}

TEST(KeyDecoder, EscapeDelayFromTheEnvironment) {
    struct Env {
        const char *value;
        int ms;
    } cases[] = {{nullptr, 50}, {"", 50},   {"25", 25},   {"0", 0},
                 {"abc", 50},   {"-5", 50}, {"99999", 50}};
    for (const Env &c : cases)
        EXPECT_EQ(platform::escape_delay(c.value), c.ms) << (c.value ? c.value : "unset");
}

} // namespace
