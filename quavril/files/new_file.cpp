#include "new_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "lock.h"
#include "text.h"

// Unnamed files, a rename that never replaces and /proc/self/fd are Linux's alone;
// QVFACE_PORTABLE builds do without them.
#if defined(__linux__) && !defined(QVFACE_PORTABLE)
#define HAVE_LINUX_FILES 1
#include <sys/random.h>
#endif

namespace quavril {

std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sync_directory(const std::string &dir) {
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A file system that cannot flush a directory (EINVAL) keeps its entries as it can.
    return fd.get() >= 0 && (fsync(fd.get()) == 0 || errno == EINVAL);
}

namespace {

std::string beside(const std::string &path, const std::string &name) {
    return path.find('/') == std::string::npos ? name : directory_of(path) + "/" + name;
}

// The tool's mark in the names of its temporary files, so that no file a user names is taken
// for one: "." + the final name + ".quavril-" + six letters or digits.
constexpr char mark[] = ".quavril-";
constexpr std::size_t random_letters = 6;
// As much of the final name as lets any name the file system takes fit in its temporary name.
constexpr std::size_t kept_of_name = NAME_MAX - 1 - (sizeof mark - 1) - random_letters;

std::string temporary_head(const std::string &final_name) {
    std::size_t n = std::min(final_name.size(), kept_of_name);
    while (n > 0 && n < final_name.size() && (final_name[n] & 0xC0) == 0x80)
        n--; // never half a UTF-8 character
    return "." + final_name.substr(0, n) + mark;
}

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_temporary_of(const std::string &name, const std::string &final_name) {
    std::string head = temporary_head(final_name);
    return name.size() == head.size() + random_letters && name.compare(0, head.size(), head) == 0 &&
           std::all_of(name.begin() + static_cast<long>(head.size()), name.end(),
                       is_letter_or_digit);
}

std::string random_name(const std::string &head) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[random_letters];
#if HAVE_LINUX_FILES
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
#endif
    {
        static unsigned long state = static_cast<unsigned long>(getpid()) * 2654435761u;
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>((state = state * 6364136223846793005u + 1) >> 33);
    }
    std::string name = head;
    for (unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name;
}

// The lock that runs of the tool hold while they make or name a temporary file in a directory,
// or remove one: a cleanup never sees a live run's file before that run has locked it. Where
// the file system cannot lock, nothing is held, and no file is ever taken for a leftover there
// either, since none can be seen to be unlocked. Any user who may read the directory can hold
// its lock: a run waits for it only so long (lock.h), and a cleanup not at all.
class DirectoryLock {
  public:
    enum Wait { waiting, at_once };
    DirectoryLock(const std::string &dir, Wait wait)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.get() < 0) return;
        if (wait == at_once)
            held_ = lock_at_once(fd_.get());
        else
            held_ = lock_waiting(fd_.get(), dir, why_) != Locked::held;
    }
    // False when another process kept the lock; why then says who.
    bool held(std::string &why) const {
        if (!held_) why = "its directory is locked: " + why_;
        return held_;
    }

  private:
    Fd fd_;
    bool held_ = true;
    std::string why_;
};

// Link errors of a file system that has no hard links.
bool no_hard_links(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS ||
           err == EXDEV;
}

#if HAVE_LINUX_FILES
// Errors of a file system that has no unnamed files, or of a kernel that does not know them.
bool no_unnamed_files(int err) {
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

bool cannot_rename_noreplace(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Links the unnamed file open as fd to path, which it never replaces. Through /proc, as any
// user may; without /proc, by the descriptor, as only a privileged one may.
int link_unnamed(int fd, const std::string &path) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}
#endif

} // namespace

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

NewFile::~NewFile() {
    if (temp_.empty()) return;
    Blocked blocked;
    unlink(temp_.c_str());
    if (undo_) undo_->forget(temp_);
}

bool NewFile::open(const std::string &path, mode_t mode, Undo &undo, std::string &why) {
    dir_ = directory_of(path);
    undo_ = &undo;
#if HAVE_LINUX_FILES
    fd_.reset(::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_.get() >= 0) {
        // Locked before it has a name, so that no cleanup ever takes it for a leftover.
        flock(fd_.get(), LOCK_EX | LOCK_NB);
        return true;
    }
    if (!no_unnamed_files(errno)) return why = reason(), false;
#endif
    std::string head = beside(path, temporary_head(base_of(path)));
    DirectoryLock lock(dir_, DirectoryLock::waiting);
    if (!lock.held(why)) return false;
    for (;;) {
        std::string name = random_name(head);
        Blocked blocked;
        fd_.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd_.get() >= 0) {
            temp_ = name;
            undo.add(temp_);
            flock(fd_.get(), LOCK_EX | LOCK_NB); // before the directory's lock is let go
            return true;
        }
        if (errno != EEXIST) return why = reason(), false;
    }
}

bool NewFile::name_it(const std::string &path, std::string &why) {
#if HAVE_LINUX_FILES
    if (temp_.empty()) return link_unnamed(fd_.get(), path) == 0;
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST || !cannot_rename_noreplace(errno)) return false;
#endif
    if (link(temp_.c_str(), path.c_str()) == 0) return unlink(temp_.c_str()), true;
    if (errno == EEXIST || !no_hard_links(errno)) return false;
    // Neither (FAT): the name is looked at and taken under the directory's lock.
    DirectoryLock lock(dir_, DirectoryLock::waiting);
    if (!lock.held(why)) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && rename(temp_.c_str(), path.c_str()) == 0;
}

Placed NewFile::place(const std::string &path, Undo &undo, std::string &why) {
    Blocked blocked;
    std::string locked;
    if (!name_it(path, locked)) {
        bool there = locked.empty() && errno == EEXIST;
        why = there ? "a file of that name is there" : locked.empty() ? reason() : locked;
        return there ? Placed::exists : Placed::failed;
    }
    if (!temp_.empty()) undo.forget(temp_);
    temp_.clear();
    undo.add(path);
    return Placed::ok;
}

bool NewFile::replace(const std::string &path, const struct stat &old, Undo &undo,
                      std::string &why) {
#if HAVE_LINUX_FILES
    // An unnamed file gets a temporary name of its own first, and is renamed over at once.
    std::string head = beside(path, temporary_head(base_of(path)));
    while (temp_.empty()) {
        std::string name = random_name(head);
        Blocked blocked;
        if (link_unnamed(fd_.get(), name) == 0) {
            temp_ = name;
            undo.add(temp_);
        } else if (errno != EEXIST) {
            why = reason();
            return false;
        }
    }
#endif
    struct stat now;
    if (lstat(path.c_str(), &now) != 0) {
        why =
            "cannot look at " + shown(path) + " before putting the new file in place: " + reason();
        return false;
    }
    if (!same_file(now, old)) {
        why = "it was replaced by another file while quavril worked";
        return false;
    }
    Blocked blocked;
    if (rename(temp_.c_str(), path.c_str()) != 0) {
        why = reason();
        return false;
    }
    temp_.clear();
    undo.keep();
    return true;
}

void remove_leftovers(const std::string &path) {
    std::string dir = directory_of(path), base = base_of(path);
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (is_temporary_of(e->d_name, base)) names.push_back(e->d_name);
        closedir(d);
    }
    if (names.empty()) return;
    std::sort(names.begin(), names.end());
    // A directory locked by another process is left for a later run to clean.
    DirectoryLock lock(dir, DirectoryLock::at_once);
    std::string locked;
    if (!lock.held(locked)) return;
    for (const std::string &name : names) {
        std::string file = beside(path, name);
        struct stat st, now;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        Fd fd(::open(file.c_str(), O_RDONLY | flags));
        if (fd.get() < 0 && errno == EACCES) fd.reset(::open(file.c_str(), O_WRONLY | flags));
        // The lock is held while the file is removed: a run holds it on each file it makes.
        if (fd.get() < 0 || fstat(fd.get(), &now) != 0 || !same_file(now, st) ||
            flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || unlink(file.c_str()) != 0)
            continue;
        std::fprintf(stderr,
                     "quavril: removed %s, a temporary file left by a run that was stopped\n",
                     shown(file).c_str());
    }
}

} // namespace quavril
