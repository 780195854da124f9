#include "platform/keys.h"

#include <cstdlib>

#include "platform/cp437.h"
#include "platform/pc.h"

namespace platform {

namespace {

constexpr int max_sequence = 32; // longer escape sequences are taken as unknown keys
constexpr int max_string = 128;  // a longer control string is dropped as it comes

// Scan codes of the keys sent as ESC [ n ~ (by n).
struct Tilde {
    int n, scan;
};
constexpr Tilde tilde_keys[] = {{1, scan_home}, {2, scan_ins},  {3, scan_del},  {4, scan_end},
                                {5, scan_pgup}, {6, scan_pgdn}, {7, scan_home}, {8, scan_end},
                                {11, scan_f1},  {12, scan_f2},  {13, scan_f3},  {14, scan_f4},
                                {15, scan_f5},  {17, scan_f6},  {18, scan_f7},  {19, scan_f8},
                                {20, scan_f9},  {21, scan_f10}, {23, scan_f11}, {24, scan_f12}};

// xterm's modifier parameters, and rxvt-unicode's final bytes of the ESC [ n ~ keys.
constexpr int plain = 1, shift = 2, alt = 3, ctrl = 5, ctrl_shift = 6;

struct TildeFinal {
    char final;
    int modifier;
};
constexpr TildeFinal tilde_finals[] = {{'~', plain}, {'^', ctrl}, {'$', shift}, {'@', ctrl_shift}};

// Scan codes of the keys sent as ESC [ x or ESC O x (by final byte x), with the modifier that
// the form itself says.
struct Final {
    char final;
    int scan, csi_modifier, ss3_modifier;
};
constexpr Final final_keys[] = {{'A', scan_up, plain, plain},
                                {'B', scan_down, plain, plain},
                                {'C', scan_right, plain, plain},
                                {'D', scan_left, plain, plain},
                                {'H', scan_home, plain, plain},
                                {'F', scan_end, plain, plain},
                                {'P', scan_f1, plain, plain},
                                {'Q', scan_f2, plain, plain},
                                {'R', scan_f3, plain, plain},
                                {'S', scan_f4, plain, plain},
                                {'Z', scan_shift_tab, plain, plain},
                                // rxvt-unicode: ESC [ a..d is Shift with an arrow, ESC O a..d Ctrl.
                                {'a', scan_up, shift, ctrl},
                                {'b', scan_down, shift, ctrl},
                                {'c', scan_right, shift, ctrl},
                                {'d', scan_left, shift, ctrl}};

// The PC's codes for a key with Shift, Ctrl or Alt, where it has one (0: use the plain key).
struct Modified {
    int plain, shift, ctrl, alt;
};
constexpr Modified modified_keys[] = {
    {scan_f1, 84, 94, 104},   {scan_f2, 85, 95, 105},    {scan_f3, 86, 96, 106},
    {scan_f4, 87, 97, 107},   {scan_f5, 88, 98, 108},    {scan_f6, 89, 99, 109},
    {scan_f7, 90, 100, 110},  {scan_f8, 91, 101, 111},   {scan_f9, 92, 102, 112},
    {scan_f10, 93, 103, 113}, {scan_f11, 135, 137, 139}, {scan_f12, 136, 138, 140},
    {scan_left, 0, 115, 155}, {scan_right, 0, 116, 157}, {scan_end, 0, 117, 159},
    {scan_pgdn, 0, 118, 161}, {scan_home, 0, 119, 151},  {scan_pgup, 0, 132, 153},
    {scan_up, 0, 141, 152},   {scan_down, 0, 145, 160},  {scan_ins, 0, 146, 162},
    {scan_del, 0, 147, 163}};

// Linux console function keys: ESC [ [ A .. E.
constexpr int linux_fkeys[] = {scan_f1, scan_f2, scan_f3, scan_f4, scan_f5};

// Alt+letter scan codes, a to z.
constexpr int alt_letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

int with_modifier(int scan, int modifier) {
    for (const Modified &m : modified_keys) {
        if (m.plain != scan) continue;
        int code = modifier == shift  ? m.shift
                   : modifier == ctrl ? m.ctrl
                   : modifier == alt  ? m.alt
                                      : 0;
        return code ? code : scan;
    }
    return scan;
}

// A decoded key with Alt held (the ESC ESC forms): the PC's Alt code, else the plain key.
int with_alt(int key) {
    if (key <= key_extended || key == key_unknown) return key_unknown; // Alt+Enter and such
    return key_extended + with_modifier(key - key_extended, alt);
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

// The introducers of control strings: OSC, DCS, SOS, PM and APC (their 7-bit final bytes).
bool starts_string(unsigned char intro) {
    return intro == ']' || intro == 'P' || intro == 'X' || intro == '^' || intro == '_';
}

// The 7-bit form of a C1 introducer at the front of buf: raw (0x80..0x9F) or as UTF-8
// (U+0080..U+009F). Its length in size; 0 when there is none.
unsigned char c1_intro(const unsigned char *buf, int len, int *size) {
    if (buf[0] >= 0x80 && buf[0] <= 0x9F) {
        *size = 1;
        return static_cast<unsigned char>(buf[0] - 0x40);
    }
    if (buf[0] == 0xC2 && len >= 2 && buf[1] >= 0x80 && buf[1] <= 0x9F) {
        *size = 2;
        return static_cast<unsigned char>(buf[1] - 0x40);
    }
    return 0;
}

// The end of a control string at buf[at]: BEL or ST (ESC \, or ST in 8 bits, raw or as
// UTF-8). Its length; 0 when there is none; -1 when the bytes so far may still become one.
int string_end(const unsigned char *buf, int len, int at) {
    unsigned char b = buf[at];
    if (b == 0x07 || b == 0x9C) return 1;
    if (b == 0x1B || b == 0xC2) {
        if (at + 1 == len) return -1;
        if (b == 0x1B) return buf[at + 1] == '\\' ? 2 : 0;
        return buf[at + 1] == 0x9C ? 2 : 0;
    }
    return 0;
}

// A control string whose body starts at start: taken whole with its end, as one unknown key.
// A string longer than max_string is taken as it comes and the rest dropped later.
int decode_string(const unsigned char *buf, int len, bool at_end, int start, int *key,
                  KeyState &state) {
    for (int at = start; at < len; at++) {
        int end = string_end(buf, len, at);
        if (end > 0 || (end == 0 && buf[at] == 0x1B)) {
            // Its end, or an ESC that is no ST: a sequence has cut the string off.
            *key = key_unknown;
            return at + end;
        }
        if (end < 0) break; // the end may be coming
    }
    if (len > max_string) {
        state.dropping = true;
        *key = key_unknown;
        return buf[len - 1] == 0x1B || buf[len - 1] == 0xC2 ? len - 1 : len;
    }
    if (!at_end) return 0;
    *key = key_unknown; // it stopped coming: what came stands as one unknown key
    return len;
}

// The rest of a control string too long to hold: dropped up to and with its end.
int drop_string(const unsigned char *buf, int len, bool at_end, int *key, KeyState &state) {
    *key = key_none;
    for (int at = 0; at < len; at++) {
        int end = string_end(buf, len, at);
        if (end > 0) {
            state.dropping = false;
            return at + end;
        }
        if (end < 0) {
            if (at > 0) return at;
            if (!at_end) return 0;
            return 1;
        }
        if (buf[at] == 0x1B) { // ESC that is no ST: the string has been cut off by a sequence
            state.dropping = false;
            return at > 0 ? at : 0;
        }
    }
    return len;
}

// The key of a complete sequence: intro ('[' or 'O'), parameter bytes, final byte.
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
    for (const TildeFinal &tf : tilde_finals) {
        if (tf.final != final) continue;
        if (intro != '[') return key_unknown;
        int modifier = count >= 2 ? p[1] : tf.modifier;
        for (const Tilde &t : tilde_keys)
            if (t.n == p[0]) return key_extended + with_modifier(t.scan, modifier);
        return key_unknown;
    }
    if (intro == 'O' && final == 'M' && count == 0) return key_enter; // keypad Enter
    for (const Final &f : final_keys) {
        if (f.final != final) continue;
        int own = intro == 'O' ? f.ss3_modifier : f.csi_modifier;
        int modifier = count >= 2 ? p[1] : (intro == 'O' && count == 1) ? p[0] : own;
        return key_extended + with_modifier(f.scan, modifier);
    }
    return key_unknown;
}

// A CSI or SS3 sequence whose parameters start at start.
int decode_csi(const unsigned char *buf, int len, bool at_end, unsigned char intro, int start,
               int *key) {
    // The Linux console's function keys are ESC [ [ and a letter.
    bool linux_fkey = intro == '[' && len > start && buf[start] == '[';
    int i = linux_fkey ? start + 1 : start;
    bool digits = true;
    while (i < len && buf[i] >= 0x20 && buf[i] <= 0x3F) {
        // rxvt-unicode ends its Shift forms of the ESC [ n ~ keys with '$', which is otherwise
        // an intermediate byte: after a number alone it ends the key.
        if (buf[i] == '$' && intro == '[' && !linux_fkey && digits && i > start) break;
        digits = digits && buf[i] >= '0' && buf[i] <= '9';
        i++;
    }
    if (i - start > max_sequence) {
        // No key is this long: all of it goes, its final byte too if it has come.
        *key = key_unknown;
        return i < len && buf[i] >= 0x40 && buf[i] <= 0x7E ? i + 1 : i;
    }
    if (i == len) {
        if (!at_end) return 0;
        *key = (intro == 'O' && i == start && start == 2) ? alt_key('O') : key_unknown;
        return len;
    }
    unsigned char f = buf[i];
    if ((f < 0x40 || f > 0x7E) && f != '$') {
        // Broken off by a byte that cannot end it: drop what came, keep that byte.
        *key = (intro == 'O' && i == start && start == 2) ? alt_key('O') : key_unknown;
        return i;
    }
    if (intro == '[' && f == 'M' && i == start) {
        // An X10 mouse report: three bytes of data follow, whatever they are.
        if (len < i + 4) {
            if (!at_end) return 0;
            *key = key_unknown;
            return len;
        }
        *key = key_unknown;
        return i + 4;
    }
    if (linux_fkey)
        *key = (i == start + 1 && f >= 'A' && f <= 'E') ? key_extended + linux_fkeys[f - 'A']
                                                        : key_unknown;
    else
        *key = sequence_key(intro, buf + start, i - start, f);
    return i + 1;
}

// A sequence whose introducer (7-bit form intro) takes start bytes.
int decode_introduced(const unsigned char *buf, int len, bool at_end, unsigned char intro,
                      int start, int *key, KeyState &state) {
    if (intro == '[' || intro == 'O') return decode_csi(buf, len, at_end, intro, start, key);
    if (starts_string(intro)) return decode_string(buf, len, at_end, start, key, state);
    *key = key_unknown; // another C1 control: no key of ours
    return start;
}

int decode_escape(const unsigned char *buf, int len, bool at_end, int *key, KeyState &state) {
    if (len == 1) {
        if (!at_end) return 0;
        *key = 27; // If nothing followed within the delay, this was the ESC key itself.
        return 1;
    }
    unsigned char intro = buf[1];
    if (intro == '[' || intro == 'O' || starts_string(intro))
        return decode_introduced(buf, len, at_end, intro, 2, key, state);
    if (intro == 0x1B) {
        // ESC ESC and a sequence: the key of that sequence with Alt, as rxvt-unicode sends it.
        if (len == 2) {
            if (!at_end) return 0;
            *key = key_unknown;
            return 2;
        }
        if (buf[2] == '[' || buf[2] == 'O') {
            int used = decode_csi(buf + 1, len - 1, at_end, buf[2], 2, key);
            if (used == 0) return 0;
            *key = with_alt(*key);
            return used + 1;
        }
        *key = key_unknown;
        return 2;
    }
    if (is_alnum(intro)) {
        *key = alt_key(intro);
        return 2;
    }
    // ESC with a control byte (Alt+Enter, Alt+Backspace), DEL or punctuation: one key that
    // no picker acts on, never ESC and never a stray character.
    *key = key_unknown;
    return 2;
}

} // namespace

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

int decode_key(const unsigned char *buf, int len, bool at_end, int *key, KeyState &state) {
    if (len <= 0) return 0;
    if (state.dropping) {
        int used = drop_string(buf, len, at_end, key, state);
        if (used > 0 || state.dropping) return used;
    }
    unsigned char b = buf[0];
    if (b == 0x1B) return decode_escape(buf, len, at_end, key, state);
    int size;
    if (unsigned char intro = c1_intro(buf, len, &size))
        return decode_introduced(buf, len, at_end, intro, size, key, state);
    if (b >= 0x80) return decode_utf8(buf, len, at_end, key);
    switch (b) {
    case 0: *key = key_extended + 3; break; // Ctrl+@, as the PC gives it
    case 10: *key = key_enter; break;       // Enter as line feed
    case 127: *key = key_backspace; break;  // Backspace as DEL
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
