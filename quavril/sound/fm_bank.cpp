/*
 * Turns the bytes of a GENMIDI lump into instrument records and back, and decides which file a
 * song's bank comes from. The search gets raw lump bytes from a WAD or a bare file and hands them
 * to read_bank, the one place where size and header are checked. Reading and writing share a fixed
 * layout of 8 header bytes, 175 records of 36 bytes and 175 names of 32, so a change to one side
 * needs the same change on the other. Failures come back as a status with a sentence in why, which
 * the search builds from the lower functions' shorter reasons.
 */
#include "fm_bank.h"

#include <cstring>

#include "files.h"
#include "io.h"
#include "text.h"
#include "wad.h"

namespace quavril {

namespace {

constexpr char bank_header[] = "#OPL_II#";
constexpr std::size_t instrument_size = 36, name_size = 32;
constexpr std::size_t largest_wad_lump = 1 << 20; // a bank is 11,908 bytes

// The six bytes fill the struct in its declaration order, which is also the order put_operator
// writes; reordering the fields would silently swap registers.
FmVoice::Operator read_operator(const std::uint8_t *b) {
    return {b[0], b[1], b[2], b[3], b[4], b[5]};
}

FmVoice read_voice(const std::uint8_t *b) {
    FmVoice v;
    v.modulator = read_operator(b);
    v.feedback = b[6];
    v.carrier = read_operator(b + 7);
    // The offset is little-endian and signed: bytes F4 FF make 0xFFF4, which the cast turns into
    // -12. Byte 13 is passed over.
    v.note_offset = static_cast<std::int16_t>(b[14] | b[15] << 8);
    return v;
}

void put_operator(Bytes &out, const FmVoice::Operator &o) {
    out.insert(out.end(),
               {o.character, o.attack_decay, o.sustain_release, o.waveform, o.key_scale, o.level});
}

// The GENMIDI lump of the WAD at path; false with why (missing: no such lump there).
bool bank_of_wad(const std::string &path, Bytes &lump, bool &missing, std::string &why) {
    // Set before anything can fail, since callers pass it uninitialised and read it after a false
    // return.
    missing = false;
    OpenFile file;
    Wad wad;
    if (open_regular(path, file, why) != Opened::ok) return false;
    if (!read_wad(reader_of(file.fd.get()), file.st.st_size, wad, why)) return false;
    const Lump *found = nullptr;
    for (const Lump &l : wad.lumps) // the last of the name, as the game takes it
        if (std::strncmp(l.name, "GENMIDI", 8) == 0) found = &l;
    // An oversized lump counts as missing too, so find_bank goes on to the IWAD instead of
    // stopping.
    if (!found || static_cast<std::size_t>(found->size) > largest_wad_lump) {
        missing = true;
        why = shown(path) + " holds no instrument bank (GENMIDI)";
        return false;
    }
    lump.resize(static_cast<std::size_t>(found->size));
    long got = read_at(file.fd.get(), lump.data(), lump.size(), found->filepos);
    if (got != static_cast<long>(lump.size())) {
        why = reason();
        return false;
    }
    return true;
}

} // namespace

bool read_bank(const Bytes &lump, FmBank &bank) {
    // The size is tested first, which keeps memcmp and the fixed offsets below inside the lump:
    // the last record starts at 8 + 36 * 174 = 6272 and ends at 6308.
    if (lump.size() != bank_size || std::memcmp(lump.data(), bank_header, 8) != 0) return false;
    for (int i = 0; i < bank_instruments; i++) {
        const std::uint8_t *b = lump.data() + 8 + instrument_size * static_cast<std::size_t>(i);
        FmInstrument &in = bank.instruments[static_cast<std::size_t>(i)];
        int flags = b[0] | b[1] << 8;
        in.fixed_pitch = flags & 0x0001;
        in.two_voices = flags & 0x0004;
        in.fine_tune = b[2];
        in.fixed_note = b[3];
        in.voice[0] = read_voice(b + 4);
        // The first voice takes 16 bytes after the 4 bytes of flags and tuning, so the second
        // starts at 20.
        in.voice[1] = read_voice(b + 20);
    }
    return true;
}

Bytes bank_lump(const FmBank &bank, const std::array<std::string, bank_instruments> &names) {
    // Eight characters without the literal's NUL, which would shift every record by one.
    Bytes out(bank_header, bank_header + 8);
    for (const FmInstrument &in : bank.instruments) {
        put16(out, static_cast<std::uint16_t>((in.fixed_pitch ? 0x0001 : 0) |
                                              (in.two_voices ? 0x0004 : 0)));
        out.push_back(in.fine_tune);
        out.push_back(in.fixed_note);
        for (const FmVoice &v : in.voice) {
            put_operator(out, v.modulator);
            out.push_back(v.feedback);
            put_operator(out, v.carrier);
            // Fills byte 13 of the voice, which read_voice skips, so that the note offset lands on
            // bytes 14 and 15.
            out.push_back(0);
            put16(out, static_cast<std::uint16_t>(v.note_offset));
        }
    }
    for (const std::string &name : names) {
        // Cutting to 31 characters leaves room for at least one NUL in the field.
        std::string field = name.substr(0, name_size - 1);
        field.resize(name_size, '\0');
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

namespace {

// The bank of --bank FILE: a WAD holding a GENMIDI lump, or the bare lump.
Status named_bank(const std::string &given, FmBank &bank, std::string &why) {
    OpenFile file;
    std::string problem;
    if (open_regular(given, file, problem) != Opened::ok) {
        why = "cannot read the bank " + shown(given) + ": " + problem;
        return bad_input;
    }
    char head[4] = {};
    // The file's first four bytes decide, not its name; a file shorter than that is taken as a
    // bare lump.
    bool is_wad = read_at(file.fd.get(), head, 4, 0) == 4 && (is_iwad(head) || is_pwad(head));
    Bytes lump;
    bool missing;
    if (is_wad && !bank_of_wad(given, lump, missing, problem)) {
        // The reason for a missing lump already names the file; the others need the name put
        // before them.
        why = missing ? problem : shown(given) + ": " + problem;
        return bad_input;
    }
    if ((!is_wad && !read_file(given, bank_size, lump, problem)) || !read_bank(lump, bank)) {
        why = shown(given) + " is not an instrument bank";
        return bad_input;
    }
    return done;
}

// The bank of the GENMIDI lump read from the WAD at path.
Status bank_in(const std::string &path, const Bytes &lump, FmBank &bank, std::string &why) {
    if (read_bank(lump, bank)) return done;
    why = "the GENMIDI lump of " + shown(path) + " is not an instrument bank";
    return bad_input;
}

} // namespace

Status find_bank(const std::string &given, const std::string &wad, IwadFinder find_iwad,
                 FmBank &bank, std::string &why) {
    // A bank named outright is final: if it fails, neither WAD is tried.
    if (!given.empty()) return named_bank(given, bank, why);
    Bytes lump;
    bool missing;
    std::string problem, looked;
    if (!wad.empty()) {
        // A lump that is present but malformed ends the search with an error; the IWAD's bank does
        // not stand in for it.
        if (bank_of_wad(wad, lump, missing, problem)) return bank_in(wad, lump, bank, why);
        if (!missing) {
            why = shown(wad) + ": " + problem;
            return bad_input;
        }
        // Kept for the final message, which then reads like "not in a.wad, not in the IWAD b.wad".
        looked = "not in " + shown(wad) + ", ";
    }
    std::string iwad;
    if (!find_iwad || !find_iwad(iwad, problem)) {
        why = "no instrument bank (GENMIDI) found: " + looked + "no IWAD (" + problem +
              "); name one with --bank";
        return bad_input;
    }
    if (!bank_of_wad(iwad, lump, missing, problem)) {
        why = missing ? "no instrument bank (GENMIDI) found: " + looked + "not in the IWAD " +
                            shown(iwad) + "; name one with --bank"
                      : shown(iwad) + ": " + problem;
        return bad_input;
    }
    return bank_in(iwad, lump, bank, why);
}

} // namespace quavril
