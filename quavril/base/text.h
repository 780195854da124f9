// Text: names and words from outside (file names, the settings file, command-line paths) as
// they may be printed, so that no file name can send an escape sequence to the user's
// terminal; and the ASCII rule of upper case that WAD and DOS names follow.
#pragma once

#include <string>

namespace quavril {

// text with every control character (C0, DEL, C1, the bidirectional controls), every byte that is
// not UTF-8 and the backslash itself written as a backslash and three octal digits; all else as it
// is.
std::string shown(const std::string &text);

// What the last failed call set errno to, in words.
std::string reason();

// a to z as A to Z; every other byte as it is.
inline char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upper_ascii(std::string s) {
    for (char &c : s)
        c = upper_ascii(c);
    return s;
}

} // namespace quavril
