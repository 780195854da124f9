// The line the music tool writes on standard output when a song's sound starts, and that the
// front end reads from the tool it started: "NAME: m:ss". Plain C++ without the heap, so that
// both sides use this one definition.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace quavril {

// The line for the song name of length m_ss, with its line end, into out. Its length.
inline int length_line(const char *name, const char *m_ss, char *out, std::size_t size) {
    return std::snprintf(out, size, "%s: %s\n", name, m_ss);
}

// The length told in the line from line to eol (the line end not in it) when it is the length
// line of the song name: where its m:ss begins; else nullptr.
inline const char *length_in_line(const char *line, const char *eol, const char *name) {
    std::size_t prefix = std::strlen(name);
    if (static_cast<std::size_t>(eol - line) < prefix + 3) return nullptr;
    if (std::strncmp(line, name, prefix) != 0 || line[prefix] != ':' || line[prefix + 1] != ' ')
        return nullptr;
    return line + prefix + 2;
}

} // namespace quavril
