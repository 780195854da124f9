// The music tool's pieces, called directly.
#include <string>

#include <gtest/gtest.h>

#include "shown.h"

namespace {

TEST(QuavrilNames, ShownEscapesControlsBrokenBytesAndTheBackslash) {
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

} // namespace
