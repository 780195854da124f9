#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "attributes.h"
#include "copy.h"
#include "text.h"
#include "undo.h"

// A rename that never replaces is Linux's alone; QVFACE_PORTABLE builds do without it.
#if defined(__linux__) && !defined(QVFACE_PORTABLE)
#define HAVE_RENAME_NOREPLACE 1
#endif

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

std::string beside(const std::string &path, const std::string &name) {
    std::string dir = directory_of(path);
    return dir == "." && path.find('/') == std::string::npos ? name : dir + "/" + name;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one without entries.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes the settings file chosen and the IWADs listed the
    // same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// The settings file, found as the front end finds it: exact case first, else any case.
std::string settings_file() {
    struct stat st;
    // lstat also finds a link whose target is gone, so open_regular can report that link instead
    // of a missing settings file.
    if (lstat("qvface.ini", &st) == 0) return "qvface.ini";
    for (const std::string &name : names_in("."))
        if (upper_ascii(name) == "QVFACE.INI") return name;
    return "";
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Link errors of a file system that has no hard links.
bool no_hard_links(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS ||
           err == EXDEV;
}

void sync_directory(const std::string &dir) {
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) fsync(fd.get());
}

mode_t creation_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// What the tool names its temporary files: "." + the final name + "." + six letters or digits,
// as mkostemp fills them in.
bool is_temporary_of(const std::string &name, const std::string &final_name) {
    std::string head = "." + final_name + ".";
    if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) return false;
    return std::all_of(name.begin() + static_cast<long>(head.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// A file that holds a name while a run puts a file there where the file system cannot do it in
// one step: empty and of mode 0200, which no file a user keeps has.
constexpr mode_t held_name_mode = S_IWUSR;

bool looks_held(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size == 0 &&
           (st.st_mode & 07777) == held_name_mode;
}

void tell_removed(const std::string &path, const char *what) {
    std::fprintf(stderr, "quavril: removed %s, %s left by a run that was stopped\n",
                 shown(path).c_str(), what);
}

// Removes a file that a run of the tool made and left, if no run holds it now: a regular file of
// this user that no run has locked (each run locks what it makes while it works). The lock is
// held while the file is removed, so a run that has just made it waits and then sees it gone.
bool take_left_over(const std::string &path, bool held_name, const char *what) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return false;
    if (held_name && !looks_held(st)) return false;
    Fd fd(open(path.c_str(),
               (held_name ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now;
    if (fd.get() < 0 || fstat(fd.get(), &now) != 0 || !same_file(now, st) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || unlink(path.c_str()) != 0)
        return false;
    tell_removed(path, what);
    return true;
}

// A new hidden temporary file beside path, with mode, locked for as long as lock lives; its
// name in temp, added to undo. -1 with errno on failure.
int make_temporary(const std::string &path, mode_t mode, std::string &temp, Undo &undo, Fd &lock) {
    std::string pattern = beside(path, "." + base_of(path) + ".XXXXXX");
    for (;;) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd;
        {
            Blocked blocked;
            fd = mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) return -1;
            temp = name.data();
            undo.add(temp);
        }
        // Between its making and this lock, another run may take the file for a leftover: it
        // holds the lock while it removes it, so this run waits and then sees the file gone.
        lock.reset(dup(fd));
        struct stat st;
        int locked;
        while ((locked = lock.get() < 0 ? -1 : flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked == 0 && fstat(fd, &st) == 0 && st.st_nlink == 0) {
            ::close(fd);
            undo.forget(temp);
            continue;
        }
        if (locked != 0 || fchmod(fd, mode) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
}

#if HAVE_RENAME_NOREPLACE
// 0, or -1 with errno EEXIST when path is there, or another errno when the file system cannot.
int rename_noreplace(const std::string &from, const std::string &to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
#else
int rename_noreplace(const std::string &, const std::string &) {
    errno = ENOSYS;
    return -1;
}
#endif

bool cannot_rename_noreplace(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Puts the flushed temporary file temp in place as path, never over a file that is there: a
// rename that never replaces, else a hard link, else a rename over an empty file that this run
// made with O_EXCL to hold the name, removed again on failure. A held name that a stopped run
// left there is taken away first.
Placed place_new(const std::string &temp, const std::string &path, Undo &undo, std::string &why) {
    for (int attempt = 0; attempt < 2; attempt++) {
        Blocked blocked;
        if (rename_noreplace(temp, path) == 0) {
            undo.forget(temp);
            undo.add(path);
            return Placed::ok;
        }
        if (errno != EEXIST && cannot_rename_noreplace(errno)) {
            if (link(temp.c_str(), path.c_str()) == 0) {
                unlink(temp.c_str());
                undo.forget(temp);
                undo.add(path);
                return Placed::ok;
            }
            if (errno != EEXIST && no_hard_links(errno)) {
                Fd hold(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             held_name_mode));
                if (hold.get() >= 0) {
                    undo.add(path);
                    // As with a temporary file: another run may take the empty name for a
                    // leftover before this lock; then the name is free again, and tried again.
                    struct stat st;
                    if (flock(hold.get(), LOCK_EX) == 0 && fstat(hold.get(), &st) == 0 &&
                        st.st_nlink == 0) {
                        undo.forget(path);
                        errno = EEXIST;
                        continue;
                    }
                    if (rename(temp.c_str(), path.c_str()) == 0) {
                        undo.forget(temp);
                        return Placed::ok;
                    }
                }
            }
        }
        if (errno != EEXIST || attempt > 0 ||
            !take_left_over(path, true, "an empty file holding the name"))
            break;
    }
    why = errno == EEXIST ? "a file of that name is there" : reason();
    return errno == EEXIST ? Placed::exists : Placed::failed;
}

// The new file at fd gets what the old one is beyond its bytes: owner and group (where they
// cannot be kept, nothing changes), extended attributes and ACL, and the mode last, since a
// change of owner drops the set-user and set-group bits.
bool keep_metadata(int fd, const OpenFile &old, std::string &why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = reason();
        return false;
    }
    if ((st.st_uid != old.st.st_uid || st.st_gid != old.st.st_gid) &&
        fchown(fd, old.st.st_uid, old.st.st_gid) != 0) {
        why = "the new file cannot keep the owner " + std::to_string(old.st.st_uid) +
              " and group " + std::to_string(old.st.st_gid) + " of the old one: " + reason();
        return false;
    }
    if (!keep_attributes(old.fd.get(), fd, why)) return false;
    if (fchmod(fd, old.st.st_mode & 07777) != 0) {
        why = "the new file cannot keep the mode of the old one: " + reason();
        return false;
    }
    return true;
}

// The old file kept whole as backup: a hard link to it, or where the file system has no hard
// links, a flushed copy in a temporary file, then put in place by place_new.
bool keep_backup(const std::string &backup, const OpenFile &old, const std::string &path,
                 Undo &undo, std::string &why) {
    {
        Blocked blocked;
        if (link(path.c_str(), backup.c_str()) == 0) {
            undo.add(backup);
            struct stat st;
            if (lstat(backup.c_str(), &st) != 0 || !same_file(st, old.st)) {
                why = "it was replaced by another file while quavril worked";
                return false;
            }
            return true;
        }
    }
    if (errno == EEXIST) {
        why = shown(backup) + " appeared while quavril worked";
        return false;
    }
    if (!no_hard_links(errno)) {
        why = "cannot link " + shown(backup) + ": " + reason();
        return false;
    }
    std::string temp;
    Fd lock;
    Fd copy(make_temporary(backup, old.st.st_mode & 07777, temp, undo, lock));
    if (copy.get() < 0 || !copy_range(old.fd.get(), copy.get(), 0, old.st.st_size)) {
        why = "cannot write the backup " + shown(backup) + ": " + reason();
        return false;
    }
    if (!keep_metadata(copy.get(), old, why)) return false;
    if (fdatasync(copy.get()) != 0 || !copy.close()) {
        why = "cannot write the backup " + shown(backup) + ": " + reason();
        return false;
    }
    if (place_new(temp, backup, undo, why) != Placed::ok) {
        why = "cannot make the backup " + shown(backup) + ": " + why;
        return false;
    }
    return true;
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

void pause_a_little(long ms) {
    timespec t{0, ms * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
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
        why = S_ISDIR(file.st.st_mode) ? "it is a directory" : "not a regular file";
        return Opened::failed;
    }
    return Opened::ok;
}

bool read_file(const std::string &path, std::size_t max_size, Bytes &data, std::string &why) {
    OpenFile file;
    if (open_regular(path, file, why) != Opened::ok) return false;
    auto too_large = [&] {
        why = "larger than the " + std::to_string(max_size >> 20) + " MiB it may be";
        return false;
    };
    if (file.st.st_size > static_cast<off_t>(max_size))
        return too_large(), why += " (" + std::to_string(file.st.st_size) + " bytes)", false;
    // Room for the file as it is and one byte more, to see a file that grew since; a file
    // that did grows in steps, never past the cap and one byte.
    data.resize(static_cast<std::size_t>(file.st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        long n = read_at(file.fd.get(), data.data() + got, data.size() - got,
                         static_cast<std::int64_t>(got));
        if (n < 0) {
            why = reason();
            return false;
        }
        got += static_cast<std::size_t>(n);
        // The spare byte tells the end from growth. With a cap of 150 and a file of 100 bytes, the
        // buffer holds 101: reading 100 ends here, while a full 101 means the file grew, and the
        // buffer becomes 151. A total of 150 is then accepted and 151 refused.
        if (got < data.size()) break; // the end of the file
        if (got > max_size) return too_large();
        data.resize(std::min(max_size + 1, got * 2));
    }
    if (got > max_size) return too_large();
    data.resize(got);
    return true;
}

namespace {

// The WAD directory: the first word of the settings file (found as ini), blanks before and
// after it (a DOS line end among them) not counting. False with why.
bool wad_directory(std::string &ini, std::string &dir, std::string &why) {
    ini = settings_file();
    OpenFile settings;
    std::string problem;
    Opened opened = ini.empty() ? Opened::missing : open_regular(ini, settings, problem);
    if (opened == Opened::missing) {
        why = "no settings file qvface.ini here to name the WAD directory";
        return false;
    }
    if (opened == Opened::failed) {
        why = "cannot read the settings file " + shown(ini) + ": " + problem;
        return false;
    }
    char text[512];
    long n = read_at(settings.fd.get(), text, sizeof text, 0);
    dir.clear();
    for (long i = 0; i < n; i++) {
        bool blank = std::strchr(" \t\r\n\v\f", text[i]) != nullptr; // NUL too
        // Blanks before the word are skipped and the first one after it ends it: two spaces, then
        // wads and a DOS line end, give wads.
        if (blank && !dir.empty()) break;
        if (!blank) dir += text[i];
    }
    if (dir.empty()) why = shown(ini) + " names no WAD directory";
    return !dir.empty();
}

} // namespace

bool find_iwad(std::string &path, std::string &why) {
    std::string ini, dir;
    if (!wad_directory(ini, dir, why)) return false;
    std::vector<std::string> iwads;
    for (const std::string &name : names_in(dir)) {
        if (name.size() < 5 || upper_ascii(name.substr(name.size() - 4)) != ".WAD") continue;
        std::string file = dir == "." ? name : dir + "/" + name;
        OpenFile wad;
        std::string skip;
        char id[4];
        if (open_regular(file, wad, skip) == Opened::ok && read_at(wad.fd.get(), id, 4, 0) == 4 &&
            std::memcmp(id, "IWAD", 4) == 0)
            iwads.push_back(file);
    }
    if (iwads.size() == 1) {
        path = iwads[0];
        return true;
    }
    if (iwads.empty()) {
        why = "no IWAD file in " + shown(dir) + " (named by " + shown(ini) + ")";
    } else {
        why = "more than one IWAD file in " + shown(dir) + ":";
        for (const std::string &f : iwads)
            why += " " + shown(f);
    }
    return false;
}

Opened open_for_change(const std::string &path, const std::string &name, OpenFile &wad,
                       std::string &why) {
    for (;;) {
        Opened opened = open_regular(path, wad, why);
        // An empty name held for a new file by a stopped run (its user may not read it).
        if (opened == Opened::failed &&
            take_left_over(path, true, "an empty file holding the name"))
            continue;
        if (opened != Opened::ok) return opened;
        // Waiting in short steps, not in a blocking call, so that the run's own timers and
        // signals stay as they were; after a second the user is told why nothing happens.
        long waited = 0, step = 1;
        bool told = false;
        while (flock(wad.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                why = "cannot lock it: " + reason();
                return Opened::failed;
            }
            if (waited >= 1000 && !told) {
                std::fprintf(stderr, "quavril: waiting for another change of %s to finish\n",
                             shown(name).c_str());
                told = true;
            }
            pause_a_little(step);
            waited += step;
            step = std::min(step * 2, 20L);
        }
        // The run before may have put its new file in place while this one waited: then that
        // file is the one to change.
        struct stat now;
        if (lstat(path.c_str(), &now) != 0) {
            if (errno == ENOENT) continue;
            why = reason();
            return Opened::failed;
        }
        if (!S_ISREG(now.st_mode)) {
            why = "it was replaced by something that is not a regular file";
            return Opened::failed;
        }
        if (!same_file(now, wad.st) || fstat(wad.fd.get(), &wad.st) != 0) continue;
        // An empty name that a stopped run held for a new file: this run holds its lock, so no
        // run is making that file now.
        if (!looks_held(wad.st) || unlink(path.c_str()) != 0) return Opened::ok;
        tell_removed(path, "an empty file holding the name");
    }
}

void remove_leftovers(const std::string &path) {
    std::string base = base_of(path), backup = base + ".bak";
    for (const std::string &name : names_in(directory_of(path))) {
        bool temporary = is_temporary_of(name, base) || is_temporary_of(name, backup);
        std::string file = beside(path, name);
        if (temporary) take_left_over(file, false, "a temporary file");
        if (name == backup) take_left_over(file, true, "an empty file holding the name");
    }
}

bool may_write(const std::string &path, std::string &why) {
    // The effective user and group, as open() would judge them; a read-only or immutable file
    // and a read-only file system all say no here.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    why = reason();
    return false;
}

namespace {

// Writes a new file at path, never over one that is there: the bytes that write puts into the
// descriptor, flushed, then put in place and the directory flushed.
Placed put_new_file(const std::string &path, const std::function<bool(int)> &write,
                    std::string &why) {
    Undo undo;
    std::string temp;
    Fd lock;
    Fd out(make_temporary(path, creation_mode(), temp, undo, lock));
    if (out.get() < 0 || !write(out.get()) || fdatasync(out.get()) != 0 || !out.close()) {
        why = reason();
        return Placed::failed;
    }
    Placed placed = place_new(temp, path, undo, why);
    if (placed != Placed::ok) return placed;
    undo.keep();
    sync_directory(directory_of(path));
    return Placed::ok;
}

} // namespace

Placed replace_wad(const std::string &path, const OpenFile *old, const Plan &plan,
                   std::string &why) {
    if (!old)
        return put_new_file(
            path, [&](int fd) { return write_plan(fd, nullptr, plan); }, why);
    Undo undo;
    std::string backup = path + ".bak";
    bool need_backup = false;
    struct stat st;
    if (lstat(backup.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = shown(backup) + " is there but is not a regular file";
            return Placed::failed;
        }
    } else if (errno == ENOENT) {
        need_backup = true;
    } else {
        why = "cannot look at " + shown(backup) + ": " + reason();
        return Placed::failed;
    }

    std::string temp;
    Fd lock;
    Fd out(make_temporary(path, old->st.st_mode & 07777, temp, undo, lock));
    if (out.get() < 0) {
        why = reason();
        return Placed::failed;
    }
    if (!keep_metadata(out.get(), *old, why)) return Placed::failed;
    if (!write_plan(out.get(), old, plan) || fdatasync(out.get()) != 0 || !out.close()) {
        why = reason();
        return Placed::failed;
    }
    if (need_backup && !keep_backup(backup, *old, path, undo, why)) return Placed::failed;
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || !same_file(now, old->st)) {
        why = "it was replaced by another file while quavril worked";
        return Placed::failed;
    }
    {
        Blocked blocked;
        if (rename(temp.c_str(), path.c_str()) != 0) {
            why = reason();
            return Placed::failed;
        }
        undo.keep();
    }
    sync_directory(directory_of(path));
    return Placed::ok;
}

bool write_new_file(const std::string &path, const Bytes &data, std::string &why) {
    return write_new_file(
        path, [&](int fd) { return write_all(fd, data.data(), data.size()); }, why);
}

bool write_new_file(const std::string &path, const std::function<bool(int)> &write,
                    std::string &why) {
    return put_new_file(path, write, why) == Placed::ok;
}

} // namespace quavril
