#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "copy.h"

namespace quavril {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

namespace {

std::string reason() {
    return std::strerror(errno);
}

std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Names that a failing run made and must take away again, unless the run succeeds.
class Undo {
  public:
    ~Undo() {
        for (const std::string &name : names_)
            unlink(name.c_str());
    }
    void add(const std::string &name) { names_.push_back(name); }
    void keep() { names_.clear(); }

  private:
    std::vector<std::string> names_;
};

// Link errors of a file system that has no hard links.
bool no_hard_links(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS ||
           err == EXDEV;
}

void sync_directory(const std::string &dir) {
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) fsync(fd.get());
}

// A new hidden temporary file beside path, with mode; its name in temp, added to undo.
int make_temporary(const std::string &path, mode_t mode, std::string &temp, Undo &undo) {
    std::string pattern = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    temp = name.data();
    undo.add(temp);
    if (fchmod(fd, mode) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The old file kept as backup: a hard link to it, or a flushed copy made with O_EXCL where the
// file system has no hard links. made tells whether this run made it.
bool keep_backup(const std::string &backup, const OpenFile &old, const std::string &path,
                 Undo &undo, std::string &why) {
    if (link(path.c_str(), backup.c_str()) == 0) {
        undo.add(backup);
        struct stat st;
        if (lstat(backup.c_str(), &st) != 0 || !same_file(st, old.st)) {
            why = "it was replaced by another file while quavril worked";
            return false;
        }
        return true;
    }
    if (errno == EEXIST) {
        why = backup + " appeared while quavril worked";
        return false;
    }
    if (!no_hard_links(errno)) {
        why = "cannot link " + backup + ": " + reason();
        return false;
    }
    Fd copy(open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old.st.st_mode & 07777));
    if (copy.get() < 0) {
        why = "cannot make " + backup + ": " + reason();
        return false;
    }
    undo.add(backup);
    if (!copy_range(old.fd.get(), copy.get(), 0, old.st.st_size) || fdatasync(copy.get()) != 0 ||
        !copy.close()) {
        why = "cannot write " + backup + ": " + reason();
        return false;
    }
    return true;
}

// Puts the flushed temporary file temp in place as path, never over a file that is there: a
// hard link, or where the file system has none, a rename over an empty file that this run made
// with O_EXCL to hold the name. exists tells whether a file was in the way.
bool place_new(const std::string &temp, const std::string &path, Undo &undo, bool &exists,
               std::string &why) {
    exists = false;
    if (link(temp.c_str(), path.c_str()) == 0) {
        unlink(temp.c_str());
        return true;
    }
    if (errno != EEXIST && no_hard_links(errno)) {
        Fd hold(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (hold.get() >= 0) {
            undo.add(path);
            if (rename(temp.c_str(), path.c_str()) == 0) return true;
        }
    }
    exists = errno == EEXIST;
    why = exists ? "a file of that name is there" : reason();
    return false;
}

// The planned bytes into fd.
bool write_plan(int fd, const OpenFile *old, const Plan &plan) {
    if (!write_all(fd, plan.header.data(), plan.header.size())) return false;
    for (const Piece &piece : plan.pieces) {
        bool ok = piece.song ? write_all(fd, plan.song->data(), plan.song->size())
                             : copy_range(old->fd.get(), fd, piece.offset, piece.size);
        if (!ok) return false;
    }
    return write_all(fd, plan.directory.data(), plan.directory.size());
}

} // namespace

Opened open_regular(const std::string &path, OpenFile &file, std::string &why) {
    file.fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd.get() < 0) {
        why = reason();
        return errno == ENOENT ? Opened::missing : Opened::failed;
    }
    if (fstat(file.fd.get(), &file.st) != 0) {
        why = reason();
        return Opened::failed;
    }
    if (!S_ISREG(file.st.st_mode)) {
        why = "not a regular file";
        return Opened::failed;
    }
    return Opened::ok;
}

bool read_song(const std::string &path, std::size_t max_size, Bytes &data, std::string &why) {
    OpenFile file;
    if (open_regular(path, file, why) != Opened::ok) return false;
    if (file.st.st_size > static_cast<off_t>(max_size)) {
        why = "larger than the " + std::to_string(max_size >> 20) + " MiB it may be (" +
              std::to_string(file.st.st_size) + " bytes)";
        return false;
    }
    // One byte more than the cap is asked for, to see a file that grew since.
    data.resize(max_size + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(file.fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = reason();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_size) {
        why = "larger than the " + std::to_string(max_size >> 20) + " MiB it may be";
        return false;
    }
    data.resize(got);
    data.shrink_to_fit();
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
        OpenFile wad;
        std::string skip;
        char id[4];
        if (open_regular(file, wad, skip) == Opened::ok && pread(wad.fd.get(), id, 4, 0) == 4 &&
            std::memcmp(id, "IWAD", 4) == 0)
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

bool may_write(const std::string &path, std::string &why) {
    // The effective user and group, as open() would judge them; a read-only or immutable file
    // and a read-only file system all say no here.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    why = reason();
    return false;
}

bool replace_wad(const std::string &path, const OpenFile *old, const Plan &plan, std::string &why) {
    Undo undo;
    std::string backup = path + ".bak";
    bool need_backup = false;
    mode_t mode;
    if (old) {
        struct stat st;
        if (lstat(backup.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                why = backup + " is there but is not a regular file";
                return false;
            }
        } else if (errno == ENOENT) {
            need_backup = true;
        } else {
            why = "cannot look at " + backup + ": " + reason();
            return false;
        }
        mode = old->st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string temp;
    Fd out(make_temporary(path, mode, temp, undo));
    if (out.get() < 0) {
        why = reason();
        return false;
    }
    if (old) {
        struct stat st;
        if (fstat(out.get(), &st) != 0) {
            why = reason();
            return false;
        }
        // The owner and group stay; where they cannot, nothing changes. A change of owner
        // drops the set-user and set-group bits, so the mode is set again after it.
        if ((st.st_uid != old->st.st_uid || st.st_gid != old->st.st_gid) &&
            (fchown(out.get(), old->st.st_uid, old->st.st_gid) != 0 ||
             fchmod(out.get(), mode) != 0)) {
            why = "the new file cannot keep the owner " + std::to_string(old->st.st_uid) +
                  " and group " + std::to_string(old->st.st_gid) + " of the old one: " + reason();
            return false;
        }
    }
    if (!write_plan(out.get(), old, plan) || fdatasync(out.get()) != 0 || !out.close()) {
        why = reason();
        return false;
    }

    if (old) {
        if (need_backup && !keep_backup(backup, *old, path, undo, why)) return false;
        struct stat now;
        if (lstat(path.c_str(), &now) != 0 || !same_file(now, old->st)) {
            why = "it was replaced by another file while quavril worked";
            return false;
        }
        if (rename(temp.c_str(), path.c_str()) != 0) {
            why = reason();
            return false;
        }
    } else {
        bool exists;
        if (!place_new(temp, path, undo, exists, why)) return false;
    }
    undo.keep();
    sync_directory(directory_of(path));
    return true;
}

bool write_new_file(const std::string &path, const Bytes &data, bool &exists, std::string &why) {
    exists = false;
    Undo undo;
    std::string temp;
    mode_t mask = umask(0);
    umask(mask);
    Fd out(make_temporary(path, 0666 & ~mask, temp, undo));
    if (out.get() < 0 || !write_all(out.get(), data.data(), data.size()) ||
        fdatasync(out.get()) != 0 || !out.close()) {
        why = reason();
        return false;
    }
    if (!place_new(temp, path, undo, exists, why)) return false;
    undo.keep();
    sync_directory(directory_of(path));
    return true;
}

} // namespace quavril
