#include "platform/keys.h"

#include <cstdlib>

#include "platform/cp437.h"

namespace platform {

namespace {

constexpr int max_sequence = 32; // longer escape sequences are taken as unknown keys

// Scan codes of the keys sent as ESC [ n ~ (by n).
struct Tilde {
    int n, scan;
};
constexpr Tilde tilde_keys[] = {{1, 71},  {2, 82},  {3, 83},  {4, 79},   {5, 73},
                                {6, 81},  {7, 71},  {8, 79},  {11, 59},  {12, 60},
                                {13, 61}, {14, 62}, {15, 63}, {17, 64},  {18, 65},
                                {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134}};

// Scan codes of the keys sent as ESC [ x or ESC O x (by final byte x).
struct Final {
    char final;
    int scan;
};
constexpr Final final_keys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'H', 71}, {'F', 79},
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62}, {'Z', 15}}; // Z: Shift+Tab

// The PC's codes for a key with Shift, Ctrl or Alt, where it has one (0: use the plain key).
struct Modified {
    int plain, shift, ctrl, alt;
};
constexpr Modified modified_keys[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {75, 0, 115, 0},    {77, 0, 116, 0},    {79, 0, 117, 0},      {81, 0, 118, 0},
    {71, 0, 119, 0},    {73, 0, 132, 0},    {72, 0, 141, 0},      {80, 0, 145, 0}};

// Linux console function keys: ESC [ [ A .. E.
constexpr int linux_fkeys[] = {59, 60, 61, 62, 63};

// Alt+letter scan codes, a to z.
constexpr int alt_letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

int with_modifier(int scan, int modifier) {
    for (const Modified &m : modified_keys) {
        if (m.plain != scan) continue;
        int code = modifier == 2 ? m.shift : modifier == 5 ? m.ctrl : modifier == 3 ? m.alt : 0;
        return code ? code : scan;
    }
    return scan;
}

int alt_key(unsigned char c) {
    if (c >= '1' && c <= '9') return key_extended + 120 + (c - '1');
    if (c == '0') return key_extended + 129;
    if (c >= 'a' && c <= 'z') return key_extended + alt_letters[c - 'a'];
    return key_extended + alt_letters[c - 'A'];
}

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The key of a complete sequence: ESC, intro ('[' or 'O'), parameter bytes, final byte.
int sequence_key(unsigned char intro, const unsigned char *params, int nparams,
                 unsigned char final) {
    int p[2] = {0, 0}, count = 0;
    for (int i = 0; i < nparams; i++) {
        unsigned char c = params[i];
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            if (count <= 2 && p[count - 1] < 1000) p[count - 1] = p[count - 1] * 10 + (c - '0');
        } else if (c == ';') {
            count = count == 0 ? 2 : count + 1;
        } else {
            return key_unknown; // private markers and intermediates: no key of ours
        }
    }
    if (final == '~') {
        if (intro != '[') return key_unknown;
        for (const Tilde &t : tilde_keys)
            if (t.n == p[0]) return key_extended + with_modifier(t.scan, count >= 2 ? p[1] : 1);
        return key_unknown;
    }
    if (intro == 'O' && final == 'M' && count == 0) return 13; // keypad Enter
    for (const Final &f : final_keys) {
        if (f.final != final) continue;
        int modifier = count >= 2 ? p[1] : (intro == 'O' && count == 1) ? p[0] : 1;
        return key_extended + with_modifier(f.scan, modifier);
    }
    return key_unknown;
}

int decode_escape(const unsigned char *buf, int len, bool at_end, int *key) {
    if (len == 1) {
        if (!at_end) return 0;
        *key = 27; // If nothing followed within the delay, this was the ESC key itself.
        return 1;
    }
    unsigned char intro = buf[1];
    if (intro == '[' || intro == 'O') {
        // The Linux console's function keys are ESC [ [ and a letter.
        bool linux_fkey = intro == '[' && len >= 3 && buf[2] == '[';
        int i = linux_fkey ? 3 : 2;
        while (i < len && buf[i] >= 0x20 && buf[i] <= 0x3F)
            i++;
        if (i > max_sequence) {
            // No key is this long: all of it goes, its final byte too if it has come.
            *key = key_unknown;
            return i < len && buf[i] >= 0x40 && buf[i] <= 0x7E ? i + 1 : i;
        }
        if (i == len) {
            if (!at_end) return 0;
            *key = (intro == 'O' && len == 2) ? alt_key('O') : key_unknown;
            return len;
        }
        unsigned char f = buf[i];
        if (f < 0x40 || f > 0x7E) {
            // Broken off by a byte that cannot end it: drop what came, keep that byte.
            *key = (intro == 'O' && i == 2) ? alt_key('O') : key_unknown;
            return i;
        }
        if (linux_fkey)
            *key = (i == 3 && f >= 'A' && f <= 'E') ? key_extended + linux_fkeys[f - 'A']
                                                    : key_unknown;
        else
            *key = sequence_key(intro, buf + 2, i - 2, f);
        return i + 1;
    }
    if (is_alnum(intro)) {
        *key = alt_key(intro);
        return 2;
    }
    if (intro < 0x20 || intro >= 0x7F) {
        *key = 27; // ESC and then a key of its own
        return 1;
    }
    *key = key_unknown; // Alt with punctuation: no key of ours, and never a stray character
    return 2;
}

int decode_utf8(const unsigned char *buf, int len, bool at_end, int *key) {
    unsigned char lead = buf[0];
    int need;
    std::uint32_t ch, min;
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 2, ch = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        need = 3, ch = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        need = 4, ch = lead & 0x07, min = 0x10000;
    else {
        *key = key_none;
        return 1;
    }
    for (int i = 1; i < need; i++) {
        if (i == len) {
            if (!at_end) return 0;
            *key = key_none;
            return len;
        }
        if ((buf[i] & 0xC0) != 0x80) {
            *key = key_none;
            return i;
        }
        ch = (ch << 6) | (buf[i] & 0x3F);
    }
    int code = ch < min ? -1 : unicode_to_cp437(ch);
    *key = code < 0 ? key_none : code;
    return need;
}

} // namespace

int decode_key(const unsigned char *buf, int len, bool at_end, int *key) {
    if (len <= 0) return 0;
    unsigned char b = buf[0];
    if (b == 0x1B) return decode_escape(buf, len, at_end, key);
    if (b >= 0x80) return decode_utf8(buf, len, at_end, key);
    switch (b) {
    case 0: *key = key_extended + 3; break; // Ctrl+@, as the PC gives it
    case 10: *key = 13; break;              // Enter as line feed
    case 127: *key = 8; break;              // Backspace as DEL
    default: *key = b; break;
    }
    return 1;
}

int escape_delay(const char *escdelay_env) {
    if (!escdelay_env || !*escdelay_env) return 50;
    char *end = nullptr;
    long ms = std::strtol(escdelay_env, &end, 10);
    if (*end || ms < 0 || ms > 10000) return 50;
    return static_cast<int>(ms);
}

} // namespace platform
