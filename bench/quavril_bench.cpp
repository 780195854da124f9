// Changing one lump of a 12 MiB WAD, against a plain cp of the same file.
// Usage: quavril_bench QUAVRIL
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_common.h"

namespace {

std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 1;
    char dir[] = "/tmp/quavril-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string wad = std::string(dir) + "/BIG.WAD", song = std::string(dir) + "/SONG.MUS";

    // 3072 lumps of 4 KiB: 12 MiB, with D_E1M3 in the middle.
    std::string data, directory;
    for (int i = 0; i < 3072; i++) {
        std::string name = i == 1536 ? "D_E1M3" : "L" + std::to_string(i);
        name.resize(8, '\0');
        directory += le(static_cast<std::uint32_t>(12 + data.size()), 4) + le(4096, 4) + name;
        data += std::string(4096, static_cast<char>(i));
    }
    std::ofstream(wad, std::ios::binary)
        << "PWAD" << le(3072, 4) << le(static_cast<std::uint32_t>(12 + data.size()), 4) << data
        << directory;
    std::ofstream(song, std::ios::binary) << std::string(
        "MUS\x1a\x03\x00\x12\x00\x01\x00\x00\x00\x01\x00\x00\x00\x1e\x00\x10\x3c\x60", 21);
    run_ms({argv[1], "d_e1m3", "-f", wad.c_str(), "-s", song.c_str(), nullptr}); // the backup, once

    std::vector<double> tool, copy;
    std::string copied = std::string(dir) + "/COPY.WAD";
    for (int i = 0; i < 9; i++) {
        tool.push_back(run_ms({argv[1], "d_e1m3", "-f", wad.c_str(), "-s", song.c_str(), nullptr}));
        copy.push_back(run_ms({"cp", wad.c_str(), copied.c_str(), nullptr}));
    }
    std::printf("one lump of a 12 MiB WAD changed: %7.1f ms\n", median(tool));
    std::printf("cp of the same file:              %7.1f ms\n", median(copy));
    std::printf("ratio:                            %7.2f\n", median(tool) / median(copy));
    std::string cleanup = std::string("rm -rf ") + dir;
    return std::system(cleanup.c_str());
}
