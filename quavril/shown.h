// Names and words from outside (file names, the settings file, command-line paths) as they may
// be printed: no file name may send an escape sequence to the user's terminal.
#pragma once

#include <string>

namespace quavril {

// text with every control character (C0, DEL, C1), every byte that is not UTF-8 and the
// backslash itself written as a backslash and three octal digits; all else as it is.
std::string shown(const std::string &text);

} // namespace quavril
