// What the benchmarks share: a median, a timed command, and the large song directory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs argv (a null pointer at its end) with standard output thrown away; milliseconds taken.
inline double run_ms(const std::vector<const char *> &argv) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", argv[0]);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The peak memory (VmHWM, kB) of the one child of parent: the program a Pty runs.
inline long child_peak_kb(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    long child = 0;
    children >> child;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// 100,000 empty files in dir, 600 of them songs spread among the rest.
inline void fill_large_directory(const std::string &dir) {
    for (int i = 0; i < 100000; i++) {
        char name[32];
        if (i % 166 == 0 && i / 166 < 600)
            std::snprintf(name, sizeof name, "S%05d.MUS", i / 166);
        else
            std::snprintf(name, sizeof name, "file%06d.dat", i);
        int fd = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) close(fd);
    }
}
