// The game's FM instrument bank, the lump GENMIDI: 175 instruments, the 128 General MIDI
// programs and then percussion keys 35 to 81, each one or two voices of two operators.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "status.h"

namespace quavril {

// One voice: the registers of its two operators, its feedback and connection, its note offset.
struct FmVoice {
    // 0x20 (tremolo, vibrato, sustain, key scaling, multiple), 0x60 (attack, decay), 0x80
    // (sustain, release), 0xE0 (waveform), the key scale level (the top two bits of 0x40) and
    // the output level (its low six bits).
    struct Operator {
        std::uint8_t character, attack_decay, sustain_release, waveform, key_scale, level;
    } modulator, carrier;
    std::uint8_t feedback; // 0xC0: feedback in bits 1-3, connection in bit 0 (1: additive)
    std::int16_t note_offset;
};

struct FmInstrument {
    bool fixed_pitch, two_voices;
    std::uint8_t fine_tune; // of the second voice; 128 for none
    std::uint8_t fixed_note;
    FmVoice voice[2];
};

constexpr int bank_instruments = 175;          // 128 programs, then percussion
constexpr int first_drum = 35, last_drum = 81; // the percussion keys, from instrument 128
constexpr std::size_t bank_size = 8 + 175 * 36 + 175 * 32;

struct FmBank {
    std::array<FmInstrument, bank_instruments> instruments;
};

// The bank of a lump's bytes; false when they are not one (another size, or no header).
bool read_bank(const Bytes &lump, FmBank &bank);

// The lump of a bank, with its instruments' names (32 bytes each, NUL-padded).
Bytes bank_lump(const FmBank &bank, const std::array<std::string, bank_instruments> &names);

// The bank a song plays with: the GENMIDI lump of given (a WAD, or a bare lump file) where
// it is named; else of the WAD wad (where one is named) if it holds one; else of the game's
// IWAD, as find_iwad finds it. Not done: the status and why (for a search that found none,
// where it looked).
using IwadFinder = bool (*)(std::string &path, std::string &why);
Status find_bank(const std::string &given, const std::string &wad, IwadFinder find_iwad,
                 FmBank &bank, std::string &why);

} // namespace quavril
