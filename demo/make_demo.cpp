// Makes the demo directory: short songs composed here, a small game WAD holding music for every
// mission, and the settings file. Usage: make_demo DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes &b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes &b, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A short tune on one channel: each note played with a volume, then released after a delay.
Bytes compose(unsigned seed) {
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    Bytes score;
    unsigned state = seed * 2654435761u + 1;
    int notes = 8 + static_cast<int>(seed % 17);
    for (int i = 0; i < notes; i++) {
        state = state * 1103515245u + 12345u;
        int note = scale[(state >> 16) % 8] - 12 * static_cast<int>((state >> 20) % 2);
        int ticks = 35 * (1 + static_cast<int>((state >> 24) % 4)); // up to 140: one byte, or two
        score.push_back(0x10);                                      // play note, channel 0
        score.push_back(static_cast<std::uint8_t>(0x80 | note));    // a volume follows
        score.push_back(static_cast<std::uint8_t>(64 + (state >> 8) % 64));
        score.push_back(0x80); // release note, a delay follows
        score.push_back(static_cast<std::uint8_t>(note));
        if (ticks > 127) score.push_back(static_cast<std::uint8_t>(0x80 | (ticks >> 7)));
        score.push_back(static_cast<std::uint8_t>(ticks & 0x7F));
        if (i % 4 == 3) score.push_back(0x50); // measure end
    }
    score.push_back(0x60); // score end

    Bytes song = {'M', 'U', 'S', 0x1A};
    unsigned instruments = 1;
    put16(song, static_cast<unsigned>(score.size()));
    put16(song, 16 + 2 * instruments);
    put16(song, 1); // primary channels
    put16(song, 0); // secondary channels
    put16(song, instruments);
    put16(song, 0);
    put16(song, seed % 128); // the instrument
    song.insert(song.end(), score.begin(), score.end());
    return song;
}

bool write(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A game WAD: a text lump, a marker, the music of all 27 missions, another marker and text.
Bytes game_wad() {
    std::vector<std::pair<std::string, Bytes>> lumps;
    lumps.push_back({"INFO", text("Demo data made for qvface; no game's data.\n")});
    lumps.push_back({"MUS_STRT", {}});
    for (int e = 1; e <= 3; e++)
        for (int m = 1; m <= 9; m++)
            lumps.push_back({"D_E" + std::to_string(e) + "M" + std::to_string(m),
                             compose(static_cast<unsigned>(e * 10 + m))});
    lumps.push_back({"MUS_END", {}});
    lumps.push_back({"CREDITS", text("Tunes composed by the demo generator.\n")});

    Bytes wad = {'I', 'W', 'A', 'D'};
    std::uint32_t directory = 12;
    for (auto &l : lumps)
        directory += static_cast<std::uint32_t>(l.second.size());
    put32(wad, static_cast<std::uint32_t>(lumps.size()));
    put32(wad, directory);
    std::vector<std::uint32_t> at;
    for (auto &l : lumps) {
        at.push_back(static_cast<std::uint32_t>(wad.size()));
        wad.insert(wad.end(), l.second.begin(), l.second.end());
    }
    for (std::size_t i = 0; i < lumps.size(); i++) {
        put32(wad, at[i]);
        put32(wad, static_cast<std::uint32_t>(lumps[i].second.size()));
        std::string name = lumps[i].first;
        name.resize(8, '\0');
        wad.insert(wad.end(), name.begin(), name.end());
    }
    return wad;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: make_demo DIR\n", stderr);
        return 1;
    }
    std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    bool ok = true;
    for (unsigned i = 1; i <= 108; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "TUNE%03u.MUS", i);
        ok = ok && write(dir + "/" + name, compose(i));
    }
    for (unsigned i = 1; i <= 12; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "riff%02u.mus", i); // some in lower case
        ok = ok && write(dir + "/" + name, compose(200 + i));
    }
    ok = ok && write(dir + "/DEMO.WAD", game_wad());
    ok = ok && write(dir + "/qvface.ini", text(".\n")); // the game's WAD is right here
    if (!ok) {
        std::fprintf(stderr, "make_demo: cannot write the demo into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
