// The song scan of a large directory against find on the same directory.
// Usage: scan_bench [DIR]  (DIR is filled with 100,000 files, 600 of them songs, if empty)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_common.h"
#include "name_list.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/qvface-scan-bench";
    // The result goes unchecked because the directory may already exist; if it can't be used, the
    // chdir below ends the run.
    mkdir(dir.c_str(), 0755);
    struct stat st;
    // S00000.MUS is the first file the fill creates (i = 0), so its presence, not an empty
    // directory, decides whether to fill.
    if (stat((dir + "/S00000.MUS").c_str(), &st) != 0) fill_large_directory(dir);
    if (chdir(dir.c_str()) != 0) return 1;

    static dirlist list[musslots];
    // With 15 times, median takes sorted element 7, which has seven on either side.
    const int runs = 15;
    std::vector<double> scan, find;
    int last = -1;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        last = readdir("*.mus", list);
        scan.push_back(seconds_since(start));
    }
    // These times include starting find and waiting for its exit, while the scan runs inside this
    // process. run_ms gives milliseconds, so dividing by 1000 matches the seconds kept in scan.
    for (int i = 0; i < runs; i++)
        find.push_back(
            run_ms({"find", ".", "-maxdepth", "1", "-type", "f", "-iname", "*.mus", nullptr}) /
            1000);
    std::printf("directory of 100,000 files, 600 songs (list holds %d)\n", last + 1);
    std::printf("scan (readdir):        %8.2f ms\n", median(scan) * 1000);
    std::printf("find -iname '*.mus':   %8.2f ms\n", median(find) * 1000);
    std::printf("ratio scan / find:     %8.2f\n", median(scan) / median(find));
}
