// Changing one lump of a 27 MB WAD whose lumps lie out of directory order, the first time (the
// backup made) and again, against the floor: a durable copy-and-replace of the same file (copy
// to a temporary file, flush it, rename it over the old one, flush the directory).
// Then --levels of a numbered IWAD of 30 MB, whose 30 music lumps are songs of 20 KB.
// Usage: quavril_bench QUAVRIL
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_common.h"

namespace {

std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The floor, run as its own process as the tool is: copy, flush, rename, flush the directory.
int durable_copy(const char *from, const char *to) {
    std::string temp = std::string(to) + ".tmp";
    int in = open(from, O_RDONLY);
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat st;
    if (in < 0 || out < 0 || fstat(in, &st) != 0) return 1;
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n <= 0) return 1;
        left -= n;
    }
    if (fdatasync(out) != 0 || close(out) != 0 || rename(temp.c_str(), to) != 0) return 1;
    std::string dir = to;
    dir = dir.substr(0, dir.rfind('/'));
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0) return 1;
    close(d);
    close(in);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--copy") return durable_copy(argv[2], argv[3]);
    if (argc != 2) return 1;
    char dir[] = "/tmp/quavril-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string base = dir;
    std::string original = base + "/ORIGINAL.WAD", wad = base + "/BIG.WAD",
                song = base + "/SONG.MUS", copied = base + "/COPY.WAD";

    // 1300 lumps of 1 to 40 KiB, about 27 MB, written in an order of their own: the directory
    // lists them shuffled, as in a game's WAD built up over time. D_E1M3 among them.
    std::mt19937 random(7);
    const int count = 1300;
    std::vector<int> order(count);
    for (int i = 0; i < count; i++)
        order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::uint32_t> pos(count), size(count);
    std::string data;
    for (int i : order) {
        size[static_cast<std::size_t>(i)] = 1024 * (1 + random() % 40);
        pos[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(12 + data.size());
        data += std::string(size[static_cast<std::size_t>(i)], static_cast<char>(i));
    }
    std::string directory;
    for (int i = 0; i < count; i++) {
        std::string name = i == count / 2 ? "D_E1M3" : "L" + std::to_string(i);
        name.resize(8, '\0');
        directory += le(pos[static_cast<std::size_t>(i)], 4) +
                     le(size[static_cast<std::size_t>(i)], 4) + name;
    }
    std::ofstream(original, std::ios::binary)
        << "IWAD" << le(count, 4) << le(static_cast<std::uint32_t>(12 + data.size()), 4) << data
        << directory;
    std::ofstream(song, std::ios::binary) << std::string(
        "MUS\x1a\x06\x00\x12\x00\x01\x00\x00\x00\x01\x00\x00\x00\x1e\x00\x90\x3c\x46\x00\x3c\x60",
        24);

    std::vector<double> first, repeat, floor;
    const char *change[] = {argv[1], "d_e1m3", "-f", wad.c_str(), "-s", song.c_str(), nullptr};
    // Each timed run starts with nothing left to write back, so no run pays for the one before.
    int runs =
        std::getenv("QUAVRIL_BENCH_RUNS") ? std::atoi(std::getenv("QUAVRIL_BENCH_RUNS")) : 31;
    for (int i = 0; i < runs; i++) {
        run_ms({"cp", original.c_str(), wad.c_str(), nullptr});
        unlink((wad + ".bak").c_str());
        sync();
        first.push_back(run_ms(std::vector<const char *>(change, change + 7)));
        sync();
        repeat.push_back(run_ms(std::vector<const char *>(change, change + 7)));
        sync();
        floor.push_back(run_ms({argv[0], "--copy", wad.c_str(), copied.c_str(), nullptr}));
    }
    std::printf("WAD of %.1f MB, %d lumps out of directory order\n",
                (12.0 + data.size() + directory.size()) / 1e6, count);
    std::printf("first change (backup made):   %7.1f ms  %.2f x floor\n", median(first),
                median(first) / median(floor));
    std::printf("repeat change:                %7.1f ms  %.2f x floor\n", median(repeat),
                median(repeat) / median(floor));
    std::printf("durable copy-and-replace:     %7.1f ms\n", median(floor));

    // The same lumps named as a numbered IWAD's: maps first, then music lumps holding songs.
    const char *music[] = {"D_RUNNIN", "D_STALKS", "D_COUNTD", "D_BETWEE", "D_FIFTH",  "D_THE_DA",
                           "D_SHAWN",  "D_DDTBLU", "D_IN_CIT", "D_DEAD",   "D_STLKS2", "D_THEDA2",
                           "D_THIRTN", "D_DDTBL2", "D_RUNNI2", "D_DEAD2",  "D_STLKS3", "D_ROMERO",
                           "D_SHAWN2", "D_MESSAG", "D_COUNT2", "D_DDTBL3", "D_AMPIE",  "D_THEDA3",
                           "D_ADRIAN", "D_MESSG2", "D_ROMER2", "D_TENSE",  "D_SHAWN3", "D_OPENIN"};
    std::string score;
    while (score.size() < 20000)
        score += std::string("\x90\x3c\x05\x00\x3c", 5);
    score += '\x60';
    std::string tune = "MUS\x1a" + le(static_cast<std::uint32_t>(score.size()), 2) +
                       std::string("\x12\x00\x01\x00\x00\x00\x01\x00\x00\x00\x1e\x00", 12) + score;
    std::string levels_data, levels_directory;
    for (int i = 0; i < count; i++) {
        bool is_music = i >= 32 && i < 62;
        std::string name = i < 32 ? "MAP" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)
                           : is_music ? music[i - 32]
                                      : "L" + std::to_string(i);
        std::string bytes =
            is_music ? tune : std::string(size[static_cast<std::size_t>(i)] + 3072, 'x');
        name.resize(8, '\0');
        levels_directory += le(static_cast<std::uint32_t>(12 + levels_data.size()), 4) +
                            le(static_cast<std::uint32_t>(bytes.size()), 4) + name;
        levels_data += bytes;
    }
    std::string game = base + "/game";
    mkdir(game.c_str(), 0755);
    std::ofstream(game + "/SEQUEL.WAD", std::ios::binary)
        << "IWAD" << le(count, 4) << le(static_cast<std::uint32_t>(12 + levels_data.size()), 4)
        << levels_data << levels_directory;
    std::ofstream(base + "/qvface.ini") << "game\n";
    std::vector<double> levels;
    char *tool = realpath(argv[1], nullptr);
    std::string list = "cd " + base + " && " + tool + " --levels >/dev/null";
    std::free(tool);
    for (int i = 0; i < runs; i++)
        levels.push_back(run_ms({"sh", "-c", list.c_str(), nullptr}));
    std::printf("--levels of a %.1f MB IWAD:  %7.1f ms (with the shell that starts it; under 20 ms "
                "is the aim)\n",
                (12.0 + levels_data.size() + levels_directory.size()) / 1e6, median(levels));
    if (std::getenv("QUAVRIL_BENCH_KEEP")) return 0;
    std::string cleanup = "rm -rf " + base;
    return std::system(cleanup.c_str());
}
