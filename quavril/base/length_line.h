// The line the music tool writes on standard output when a song's sound starts, and that the
// front end reads from the tool it started: "NAME: m:ss, SYNTHESIZER" ("TUNE001.MUS: 1:40, FM").
// Plain C++ without the heap, so that both sides use this one definition.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace quavril {

// The line for the song name of length m_ss played by synth, with its line end, into out. Its
// length.
inline int length_line(const char *name, const char *m_ss, const char *synth, char *out,
                       std::size_t size) {
    return std::snprintf(out, size, "%s: %s, %s\n", name, m_ss, synth);
}

// The length told in the line from line to eol (the line end not in it) when it is the length
// line of the song name: where its m:ss begins (the synthesizer's name after it); else nullptr.
inline const char *length_in_line(const char *line, const char *eol, const char *name) {
    std::size_t prefix = std::strlen(name);
    if (static_cast<std::size_t>(eol - line) < prefix + 3) return nullptr;
    if (std::strncmp(line, name, prefix) != 0 || line[prefix] != ':' || line[prefix + 1] != ' ')
        return nullptr;
    return line + prefix + 2;
}

// Where the m:ss at length ends in a line ending at eol: at the comma before the synthesizer's
// name, or at eol in a line without one.
inline const char *length_end(const char *length, const char *eol) {
    const char *comma = static_cast<const char *>(std::memchr(length, ',', eol - length));
    return comma ? comma : eol;
}

} // namespace quavril
