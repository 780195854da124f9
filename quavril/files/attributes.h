// A file's extended attributes, its POSIX ACL among them, carried to the file that replaces it.
#pragma once

#include <string>

namespace quavril {

// The extended attributes of the file open as from on the file open as to; an ACL that the new
// file got from its directory and the old one did not have is taken away. False with why,
// naming the attribute, when one cannot be kept.
bool keep_attributes(int from, int to, std::string &why);

} // namespace quavril
