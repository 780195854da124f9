/*
 * Makes outside text printable in one pass over its bytes. Printable ASCII is copied, a byte from
 * 0x80 up is offered to printable_sequence, which answers how many bytes may be copied whole, and
 * the rest leaves through octal. The function that words errno stands apart from this and shares
 * no state with it.
 */
#include "text.h"

#include <cerrno>
#include <cstring>

namespace quavril {

namespace {

// The digit count is fixed at three, so a digit that follows in the text cannot be taken for part
// of the escape: 0x1B comes out as \033.
void octal(std::string &out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

// The length of the well-formed UTF-8 sequence at s[i] that is no C1 control, else 0.
std::size_t printable_sequence(const std::string &s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char lead = b(0);
    // Bytes 0x80 to 0xC1 get 0, being continuation bytes or leads of overlong forms only. Bytes
    // above 0xF4 get 3 here and are turned away by the next line.
    std::size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (len == 0 || lead > 0xF4 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; k++)
        if ((b(k) & 0xC0) != 0x80) return 0;
    if (len == 2 && lead == 0xC2 && b(1) < 0xA0) return 0;  // U+0080-U+009F: C1
    if (len == 3 && lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (len == 3 && lead == 0xED && b(1) >= 0xA0) return 0; // surrogates
    if (len == 4 && lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (len == 4 && lead == 0xF4 && b(1) >= 0x90) return 0; // past U+10FFFF
    // The bidirectional controls U+202A-U+202E and U+2066-U+2069 reorder a line.
    if (len == 3 && lead == 0xE2 && b(1) == 0x80 && b(2) >= 0xAA && b(2) <= 0xAE) return 0;
    if (len == 3 && lead == 0xE2 && b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9) return 0;
    return len;
}

} // namespace

std::string reason() {
    return std::strerror(errno);
}

std::string shown(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += text[i++];
        } else if (std::size_t len = c >= 0x80 ? printable_sequence(text, i) : 0) {
            out.append(text, i, len);
            i += len;
        } else {
            // One byte is escaped and the scan resumes at the next, so a broken sequence does not
            // swallow what follows: E2 41 becomes \342A.
            octal(out, c);
            i++;
        }
    }
    return out;
}

} // namespace quavril
