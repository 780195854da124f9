// The bank reader on any lump, and the FM synthesizer playing any song with any bank: the
// input's first 11,908 bytes are taken as a bank (after its header), the rest as a MUS song.
// Nothing is read outside either, and any register value is taken.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fm_bank.h"
#include "fm_synth.h"
#include "midi.h"
#include "mus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace quavril;
    FmBank bank;
    Bytes lump(data, data + std::min(size, bank_size));
    lump.shrink_to_fit();
    read_bank(lump, bank); // any bytes: a bank or not
    if (size < bank_size - 8) return 0;
    Bytes whole = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};
    whole.insert(whole.end(), data, data + (bank_size - 8));
    if (!read_bank(whole, bank)) return 0;
    Bytes song(data + (bank_size - 8), data + size);
    song.shrink_to_fit();
    std::string why;
    if (!mus_check(song, why)) return 0;
    std::uint64_t end;
    std::vector<ChannelMessage> messages = mus_messages(song, end);
    std::unique_ptr<Synth> synth = make_fm_synth(bank, (size & 1) != 0, why);
    if (!synth) return 0;
    float frames[2 * 64];
    for (const ChannelMessage &m : messages) {
        synth->send(m);
        synth->render(frames, 64);
    }
    synth->release_all();
    synth->render(frames, 64);
    return 0;
}
