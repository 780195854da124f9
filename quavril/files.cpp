#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavril {

namespace {

// A file descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool close() { // reports what a close can tell of a failed write
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string reason() {
    return std::strerror(errno);
}

bool write_all(int fd, const std::uint8_t *data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies a run of the old file, in the kernel where it can.
bool copy_run(int from, int to, std::int64_t offset, std::int64_t size) {
    loff_t at = offset;
    while (size > 0) {
        ssize_t n = copy_file_range(from, &at, to, nullptr, static_cast<std::size_t>(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break;
        if (n <= 0) {
            if (n == 0) errno = EIO; // the old file shrank under us
            return false;
        }
        size -= n;
    }
    std::vector<std::uint8_t> buf(size > 0 ? 1 << 20 : 0);
    while (size > 0) {
        ssize_t n = pread(from, buf.data(),
                          static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 20)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        if (!write_all(to, buf.data(), static_cast<std::size_t>(n))) return false;
        at += n;
        size -= n;
    }
    return true;
}

std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The settings file, found as the front end finds it: exact case first, else any case.
std::string settings_file() {
    struct stat st;
    if (stat("qvface.ini", &st) == 0) return "qvface.ini";
    for (const std::string &name : names_in("."))
        if (upper(name) == "QVFACE.INI") return name;
    return "";
}

// Writes the planned bytes to a new temporary file next to path; its name in temp.
bool write_temporary(const std::string &path, const std::string &old, const Plan &plan, mode_t mode,
                     std::string &temp, std::string &why) {
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string pattern =
        directory_of(path) + "/." + base + ".XXXXXX"; // hidden, beside the file it replaces
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd source(old.empty() ? -1 : open(old.c_str(), O_RDONLY | O_CLOEXEC));
    if (!old.empty() && source.get() < 0) {
        why = reason();
        return false;
    }
    Fd fd(mkstemp(name.data()));
    if (fd.get() < 0) {
        why = reason();
        return false;
    }
    temp = name.data();
    bool ok = fchmod(fd.get(), mode) == 0;
    for (const Piece &piece : plan) {
        if (!ok) break;
        ok = piece.from_old ? copy_run(source.get(), fd.get(), piece.offset, piece.size)
                            : write_all(fd.get(), piece.bytes.data(), piece.bytes.size());
    }
    ok = ok && fdatasync(fd.get()) == 0;
    ok = ok && fd.close();
    if (!ok) {
        why = reason();
        unlink(temp.c_str());
    }
    return ok;
}

void sync_directory(const std::string &dir) {
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) fsync(fd.get());
}

} // namespace

bool read_file(const std::string &path, Bytes &data, std::string &why) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        why = reason();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = reason();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return true;
}

bool find_iwad(std::string &path, std::string &why) {
    std::string ini = settings_file();
    std::FILE *f = ini.empty() ? nullptr : std::fopen(ini.c_str(), "r");
    if (!f) {
        why = "no settings file qvface.ini here to name the WAD directory";
        return false;
    }
    char word[100] = "";
    int got = std::fscanf(f, "%99s", word);
    std::fclose(f);
    if (got != 1) {
        why = ini + " names no WAD directory";
        return false;
    }
    std::string dir = word;
    std::vector<std::string> iwads;
    for (const std::string &name : names_in(dir)) {
        if (name.size() < 5 || upper(name.substr(name.size() - 4)) != ".WAD") continue;
        std::string file = dir == "." ? name : dir + "/" + name;
        Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        char id[4];
        struct stat st;
        if (fd.get() >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::read(fd.get(), id, 4) == 4 && std::memcmp(id, "IWAD", 4) == 0)
            iwads.push_back(file);
    }
    if (iwads.size() == 1) {
        path = iwads[0];
        return true;
    }
    if (iwads.empty()) {
        why = "no IWAD file in " + dir + " (named by " + ini + ")";
    } else {
        why = "more than one IWAD file in " + dir + ":";
        for (const std::string &f : iwads)
            why += " " + f;
    }
    return false;
}

bool keep_backup(const std::string &path, std::string &why) {
    std::string backup = path + ".bak";
    struct stat st;
    if (lstat(backup.c_str(), &st) == 0) return true; // the first copy is the one kept
    if (stat(path.c_str(), &st) != 0) {
        why = reason();
        return false;
    }
    Piece whole;
    whole.from_old = true;
    whole.size = st.st_size;
    std::string temp;
    if (!write_temporary(backup, path, {whole}, st.st_mode & 07777, temp, why)) return false;
    // A link never replaces a file that appeared meanwhile.
    bool ok = link(temp.c_str(), backup.c_str()) == 0 || errno == EEXIST;
    if (!ok) why = reason();
    unlink(temp.c_str());
    if (ok) sync_directory(directory_of(backup));
    return ok;
}

bool replace_file(const std::string &path, const Plan &plan, std::string &why) {
    struct stat st;
    mode_t mode;
    std::string old;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        old = path;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temp;
    if (!write_temporary(path, old, plan, mode, temp, why)) return false;
    if (rename(temp.c_str(), path.c_str()) != 0) {
        why = reason();
        unlink(temp.c_str());
        return false;
    }
    sync_directory(directory_of(path));
    return true;
}

} // namespace quavril
