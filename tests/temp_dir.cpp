/*
 * Makes throwaway directories with mkdtemp and removes them, contents included, in the destructor.
 * Copies made by reachable_copy sit in the same kind of object, held in a static map, so they last
 * until the program exits.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvface-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Make everything writable again first: tests take rights away.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *st, int type, FTW *) {
            // Directories alone matter, since removing an entry takes rights on its directory:
            // 0555 becomes 0755.
            if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
            return 0;
        },
        16, FTW_PHYS);
    // FTW_DEPTH visits contents before their directory, which remove needs empty; FTW_PHYS removes
    // symbolic links without following them.
    nftw(
        path_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string &name, const std::string &content, int mode) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    // Set after writing, so the umask doesn't alter the mode.
    chmod(p.c_str(), static_cast<mode_t>(mode));
}

// A file that can't be opened reads as an empty string.
std::string TempDir::read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string reachable_copy(const std::string &path) {
    static std::map<std::string, std::unique_ptr<TempDir>> copies;
    auto &copy = copies[path];
    std::string name = path.substr(path.rfind('/') + 1);
    if (!copy) {
        // Under /tmp itself, whatever TMPDIR says: every user can reach it.
        std::string pattern = "/tmp/qvface-bin-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        copy = std::make_unique<TempDir>(std::string(buf.data()));
        // mkdtemp gives 0700, which would keep other users out.
        chmod(copy->path().c_str(), 0755);
        std::ifstream in(path, std::ios::binary);
        std::ofstream(copy->file(name), std::ios::binary) << in.rdbuf();
        chmod(copy->file(name).c_str(), 0755);
    }
    return copy->file(name);
}
