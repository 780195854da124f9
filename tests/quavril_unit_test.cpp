// The music tool's pieces, called directly.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "length_line.h"
#include "lock.h"
#include "text.h"
#include "wad.h"

namespace {

// The length line as the tool writes it is the one the front end reads back, and no other
// line is taken for it.
TEST(LengthLine, WhatTheToolWritesTheFrontEndReads) {
    // The line is 22 characters with its newline, and the ", FM" check below holds only if n is
    // that count, so line + n - 1 points at the newline. The readers take a begin and an end
    // pointer, and here the end leaves the newline out.
    char line[64];
    int n = quavril::length_line("TUNE001.MUS", "1:40", "FM", line, sizeof line);
    ASSERT_EQ(std::string(line), "TUNE001.MUS: 1:40, FM\n");
    const char *length = quavril::length_in_line(line, line + n - 1, "TUNE001.MUS");
    ASSERT_NE(length, nullptr);
    const char *eol = line + n - 1;
    const char *end = quavril::length_end(length, eol);
    EXPECT_EQ(std::string(length, end), "1:40");
    EXPECT_EQ(std::string(end, eol), ", FM");
    const char plain[] = "TUNE001.MUS: 1:40";
    // With no comma after the length, length_end gives back the end it was handed: offset 13 is
    // the "1" and 17 is the terminating NUL.
    EXPECT_EQ(quavril::length_end(plain + 13, plain + 17), plain + 17);
    // Each line misses by one thing: another song's name, no space after the colon, nothing after
    // the space, words ahead of the name, or a shorter name.
    struct Case {
        const char *line, *song;
    } others[] = {
        {"TUNE002.MUS: 1:40", "TUNE001.MUS"},
        {"TUNE001.MUS:1:40", "TUNE001.MUS"},
        {"TUNE001.MUS: ", "TUNE001.MUS"},
        {"quavril: TUNE001.MUS: not a MUS song", "TUNE001.MUS"},
        {"TUNE: 1:40", "TUNE001.MUS"},
    };
    for (const Case &c : others)
        EXPECT_EQ(quavril::length_in_line(c.line, c.line + std::strlen(c.line), c.song), nullptr)
            << c.line;
}

// QUAVRIL_LOCK_WAIT is seconds with an optional decimal point, read alike in every locale; the
// default is the product's own, and nothing else is taken.
TEST(LockWait, TheSettingIsSecondsOrABadCommandLine) {
    // ms is compared only where taken is true, so the zeros in the refused rows are never looked
    // at. The upper bound is inclusive: 86400 passes and 86400.5 does not, so the fraction has to
    // count in the range check.
    struct Case {
        const char *setting;
        bool taken;
        long ms;
    } cases[] = {
        {nullptr, true, quavril::default_lock_wait * 1000},
        {"0", true, 0},
        {"2", true, 2000},
        {"1.5", true, 1500},
        {".25", true, 250},
        {"86400", true, 86400000},
        {"86400.5", false, 0},
        {"90000", false, 0},
        {"2x", false, 0},
        {"-5", false, 0},
        {"1,5", false, 0},
        {"", false, 0},
        {" 2", false, 0},
        {"1e3", false, 0},
        {".", false, 0},
    };
    for (const Case &c : cases) {
        // No row expects -1, so a setting accepted without ms being written fails the comparison.
        long ms = -1;
        std::string why;
        EXPECT_EQ(quavril::lock_wait_of(c.setting, ms, why), c.taken)
            << (c.setting ? c.setting : "(not set)");
        if (c.taken) {
            EXPECT_EQ(ms, c.ms) << c.setting;
        } else {
            // The 21 characters are the variable's name, 17, and " is " with its spaces, 4; the
            // rest of the message is left free.
            EXPECT_EQ(why.compare(0, 21, "QUAVRIL_LOCK_WAIT is "), 0) << why;
        }
    }
}

TEST(QuavrilNames, ShownEscapesControlsBrokenBytesAndTheBackslash) {
    // An escape is a backslash and three octal digits for each byte: 0x1b is 033, and the bytes c2
    // 9b give \302\233. That pair is well-formed UTF-8 but encodes a control, U+009B, while c2 a0,
    // U+00A0, passes unchanged. The backslash is escaped too, so an escape in the output can't be
    // confused with the same characters in a name.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"TUNE.MUS", "TUNE.MUS"},
        {"caf\xc3\xa9 \xe2\x99\xaa.mus", "caf\xc3\xa9 \xe2\x99\xaa.mus"},
        {"a\x1b[2Jb", "a\\033[2Jb"},
        {"bell\x07", "bell\\007"},
        {"del\x7f", "del\\177"},
        {"c1 \xc2\x9b and \xc2\xa0", "c1 \\302\\233 and \xc2\xa0"},
        {"raw \x9b", "raw \\233"},
        {"cut \xe2\x99", "cut \\342\\231"},
        {"overlong \xc0\xaf", "overlong \\300\\257"},
        {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
        {"back\\slash", "back\\134slash"},
        {"new\nline", "new\\012line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quavril::shown(c.in), c.out) << c.in;
}

// A WAD laid out by hand: the data as given after the header, then a directory of entries that
// point into it wherever they like.
struct Entry {
    const char *name;
    int pos, size; // pos within the data
};

// The header is 12 bytes: the magic, the entry count and the directory's offset. With 16 bytes of
// data the directory starts at 28, and an entry given pos 8 is written as 20. Positions are not
// checked here, so a wrong one in a table goes into the file as it is.
quavril::Bytes raw_wad(const std::string &data, const std::vector<Entry> &entries) {
    quavril::Bytes w = {'P', 'W', 'A', 'D'};
    quavril::put32(w, static_cast<std::int32_t>(entries.size()));
    quavril::put32(w, static_cast<std::int32_t>(12 + data.size()));
    w.insert(w.end(), data.begin(), data.end());
    for (const Entry &e : entries) {
        quavril::put32(w, 12 + e.pos);
        quavril::put32(w, e.size);
        std::string name = e.name;
        // A longer name would be cut to 8 characters, and one of exactly 8 fills the field with no
        // NUL after it.
        name.resize(8, '\0'); // NUL-padded
        w.insert(w.end(), name.begin(), name.end());
    }
    return w;
}

// The file a plan makes of the old one.
quavril::Bytes applied(const quavril::Plan &plan, const quavril::Bytes &old) {
    // Piece offsets count from the start of the old file, header included, so old must be the same
    // bytes the plan was made from. The directory goes last, and its positions hold only if the
    // pieces are written in the plan's order.
    quavril::Bytes out = plan.header;
    for (const quavril::Piece &p : plan.pieces)
        if (p.song)
            out.insert(out.end(), plan.song->begin(), plan.song->end());
        else
            out.insert(out.end(), old.begin() + p.offset, old.begin() + p.offset + p.size);
    out.insert(out.end(), plan.directory.begin(), plan.directory.end());
    return out;
}

// Each lump of the file, read straight from its directory entry.
std::vector<std::pair<std::string, std::string>> lumps_of(const quavril::Bytes &w) {
    std::vector<std::pair<std::string, std::string>> lumps;
    auto count = static_cast<std::size_t>(quavril::get32(w, 4));
    auto dir = static_cast<std::size_t>(quavril::get32(w, 8));
    for (std::size_t i = 0; i < count; i++) {
        std::size_t at = dir + 16 * i;
        auto pos = static_cast<std::size_t>(quavril::get32(w, at));
        auto size = static_cast<std::size_t>(quavril::get32(w, at + 4));
        std::string name(reinterpret_cast<const char *>(&w[at + 8]), 8);
        // When all 8 bytes are used, find gives npos and substr keeps the whole name.
        name = name.substr(0, name.find('\0'));
        EXPECT_LE(pos + size, dir) << name << ": its bytes reach into the directory";
        lumps.push_back({name, std::string(w.begin() + static_cast<long>(pos),
                                           w.begin() + static_cast<long>(pos + size))});
    }
    return lumps;
}

// Each directory entry's place in the file.
std::vector<std::int32_t> positions_of(const quavril::Bytes &w) {
    std::vector<std::int32_t> at;
    auto count = static_cast<std::size_t>(quavril::get32(w, 4));
    auto dir = static_cast<std::size_t>(quavril::get32(w, 8));
    for (std::size_t i = 0; i < count; i++)
        at.push_back(quavril::get32(w, dir + 16 * i));
    return at;
}

// The layout of a changed WAD, in the tool's own code: every lump kept byte for byte and in
// its directory place, the replaced ones holding the song, an added one last; the kept data in
// as few pieces as its runs allow.
TEST(CopyLayout, EveryKeptLumpByteForByteHoweverTheOldFileIsLaidOut) {
    struct Case {
        const char *what;
        std::string data;
        std::vector<Entry> entries;
        // Pieces of the song count too. In the first row A and B make one run, then come the song
        // and C: 3. Where ALSO shares the old song's bytes they must stay, so all 12 old bytes are
        // one run and the new song makes 2.
        std::size_t pieces; // of the new file's data
    } cases[] = {
        {"lumps in directory order",
         "AAAABBBBsongCCCC",
         {{"A", 0, 4}, {"B", 4, 4}, {"D_E1M3", 8, 4}, {"C", 12, 4}},
         3},
        {"lumps out of directory order",
         "CCCCsongBBBBAAAA",
         {{"A", 12, 4}, {"B", 8, 4}, {"D_E1M3", 4, 4}, {"C", 0, 4}},
         3},
        {"lumps sharing bytes",
         "AAAABBBBCCCC",
         {{"A", 0, 8}, {"B", 4, 4}, {"SAME", 0, 8}, {"C", 8, 4}, {"D_E1M3", 0, 0}},
         2},
        {"a replaced lump whose bytes another lump shares",
         "AAAAsongCCCC",
         {{"A", 0, 4}, {"D_E1M3", 4, 4}, {"ALSO", 4, 4}, {"C", 8, 4}},
         2},
        {"markers and gaps between lumps",
         "AAAA....BBBB....CCCC",
         {{"S_START", 4, 0}, {"A", 0, 4}, {"M", 6, 0}, {"B", 8, 4}, {"C", 16, 4}, {"S_END", 20, 0}},
         4},
        {"a marker just before the replaced song",
         "AAAAsongCCCC",
         {{"A", 0, 4}, {"M_START", 4, 0}, {"D_E1M3", 4, 4}, {"C", 8, 4}},
         3},
        {"no lump of the name: the song is added", "AAAABBBB", {{"A", 0, 4}, {"B", 4, 4}}, 2},
        {"every lump of the name",
         "songAAAAsong",
         {{"D_E1M3", 0, 4}, {"A", 4, 4}, {"D_E1M3", 8, 4}},
         3},
    };
    const quavril::Bytes song = {'N', 'E', 'W', ' ', 'S', 'O', 'N', 'G'};
    for (const Case &c : cases) {
        quavril::Bytes old = raw_wad(c.data, c.entries);
        quavril::Wad wad;
        std::string problem;
        ASSERT_TRUE(quavril::parse_wad(old, wad, problem)) << c.what << ": " << problem;
        bool added;
        quavril::Plan plan = quavril::with_lump(wad, "D_E1M3", song, added);
        quavril::Bytes now = applied(plan, old);
        EXPECT_EQ(static_cast<std::int64_t>(now.size()), quavril::plan_size(plan)) << c.what;

        auto before = lumps_of(old), after = lumps_of(now);
        // Worked out from the table and not from the plan, so that added is checked against an
        // independent answer.
        bool none = true;
        for (const Entry &e : c.entries)
            none = none && std::string(e.name) != "D_E1M3";
        EXPECT_EQ(added, none) << c.what;
        ASSERT_EQ(after.size(), before.size() + (added ? 1 : 0)) << c.what;
        // Kept lumps hold their directory places, so before[i] is the old state of the same lump;
        // the one index past before is the added song.
        for (std::size_t i = 0; i < after.size(); i++) {
            bool is_song = after[i].first == "D_E1M3";
            std::string want = is_song ? std::string(song.begin(), song.end()) : before[i].second;
            EXPECT_EQ(after[i].first, i < before.size() ? before[i].first : "D_E1M3") << c.what;
            EXPECT_EQ(after[i].second, want) << c.what << ": lump " << i << " " << after[i].first;
        }
        // A marker stands where the lump that began at its place now begins.
        auto new_at = positions_of(now);
        for (std::size_t i = 0; i < c.entries.size(); i++) {
            // Markers are the entries of size 0. D_E1M3 is passed over even when it was empty,
            // since it now holds the 8-byte song.
            if (c.entries[i].size != 0 || std::string(c.entries[i].name) == "D_E1M3") continue;
            // M_START shares position 4 with the old song, so it must now stand at the new song's
            // start. A marker where no lump begins, such as M at 6, finds no match and its
            // position is not checked.
            for (std::size_t j = 0; j < c.entries.size(); j++)
                if (c.entries[j].size > 0 && c.entries[j].pos == c.entries[i].pos) {
                    EXPECT_EQ(new_at[i], new_at[j])
                        << c.what << ": the marker " << c.entries[i].name;
                    break;
                }
        }
        std::size_t data_pieces = 0;
        for (const quavril::Piece &p : plan.pieces)
            data_pieces += p.song ? 0 : 1;
        EXPECT_EQ(plan.pieces.size(), c.pieces) << c.what << " (" << data_pieces << " of data)";
    }
}

} // namespace
