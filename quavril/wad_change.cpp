#include "wad_change.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "attributes.h"
#include "files.h"
#include "io.h"
#include "lock.h"
#include "new_file.h"
#include "text.h"
#include "undo.h"

namespace quavril {

std::string backup_name(const std::string &path) {
    return path + ".bak";
}

namespace {

// The file's data and metadata flushed to disk. False with why.
bool flushed(int fd, std::string &why) {
    if (fsync(fd) == 0) return true;
    why = reason();
    return false;
}

// The file behind the name that the kernel opened as wad, found from what was opened and
// checked to be that file: the path its changes are made beside. False when the name no longer
// names the opened file.
bool real_path(const OpenFile &wad, const std::string &path, std::string &real) {
    char buf[PATH_MAX];
#if defined(__linux__)
    std::string proc = "/proc/self/fd/" + std::to_string(wad.fd.get());
    ssize_t n = readlink(proc.c_str(), buf, sizeof buf - 1);
    if (n > 0 && buf[0] == '/') {
        real.assign(buf, static_cast<std::size_t>(n));
    } else
#endif
        if (realpath(path.c_str(), buf)) {
        real = buf;
    } else {
        return false;
    }
    struct stat now;
    return lstat(real.c_str(), &now) == 0 && S_ISREG(now.st_mode) && same_file(now, wad.st);
}

// The new file at fd gets what the old one is beyond its bytes, after its last write (a write
// drops the set-ID bits and the capabilities): owner and group first, since a change of owner
// drops the capabilities too; then the extended attributes, ACL and capabilities among them;
// then the mode. Where one cannot be kept, nothing changes.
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
    // A mode that is right already is not set again: some file systems (FAT through FUSE)
    // refuse every mode change.
    mode_t mode = old.st.st_mode & 07777;
    errno = 0;
    if (fstat(fd, &st) != 0) {
        why = reason();
        return false;
    }
    if ((st.st_mode & 07777) != mode &&
        (fchmod(fd, mode) != 0 || fstat(fd, &st) != 0 || (st.st_mode & 07777) != mode)) {
        why = "the new file cannot keep the mode of the old one" +
              (errno ? ": " + reason() : std::string());
        return false;
    }
    return true;
}

std::string user_name(uid_t uid) {
    const passwd *pw = getpwuid(uid);
    return pw ? shown(pw->pw_name) : "user " + std::to_string(uid);
}

// Whether the old file needs a backup: not when a backup is there (backup_is_sound has judged
// it). False with why.
bool needs_backup(const std::string &backup, bool &need, std::string &why) {
    struct stat st;
    need = lstat(backup.c_str(), &st) != 0;
    if (!need || errno == ENOENT) return true;
    why = "cannot look at " + shown(backup) + ": " + reason();
    return false;
}

// The old file kept whole as backup: a hard link to it, or where the file system has no hard
// links, a flushed copy, then put in place as every new file is.
bool keep_backup(const std::string &backup, const OpenFile &old, const std::string &path,
                 Undo &undo, std::string &why) {
    {
        Blocked blocked;
        if (link(path.c_str(), backup.c_str()) == 0) {
            undo.add(backup);
            struct stat st;
            if (lstat(backup.c_str(), &st) != 0) {
                why = "cannot look at the new backup " + shown(backup) + ": " + reason();
                return false;
            }
            if (!same_file(st, old.st)) {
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
    NewFile copy;
    std::string problem;
    if (!copy.open(backup, 0600, undo, problem)) {
        why = "cannot write the backup " + shown(backup) + ": " + problem;
        return false;
    }
    if (!copy_range(old.fd.get(), copy.fd(), 0, old.st.st_size)) {
        why = "cannot write the backup " + shown(backup) + ": " + reason();
        return false;
    }
    if (!keep_metadata(copy.fd(), old, why)) return false;
    if (!flushed(copy.fd(), problem)) {
        why = "cannot write the backup " + shown(backup) + ": " + problem;
        return false;
    }
    Placed placed = copy.place(backup, undo, problem);
    if (placed != Placed::ok) {
        why = placed == Placed::exists ? shown(backup) + " appeared while quavril worked"
                                       : "cannot make the backup " + shown(backup) + ": " + problem;
        return false;
    }
    // The backup's name on disk before the WAD's rename, which a power cut could keep alone.
    if (!sync_directory(directory_of(backup))) {
        why = "cannot flush the backup " + shown(backup) + " to disk: " + reason();
        return false;
    }
    return true;
}

// The planned bytes into fd. False with why.
bool write_plan(int fd, const OpenFile *old, const Plan &plan, std::string &why) {
    bool ok = write_all(fd, plan.header.data(), plan.header.size());
    for (const Piece &piece : plan.pieces)
        ok = ok && (piece.song ? write_all(fd, plan.song->data(), plan.song->size())
                               : copy_range(old->fd.get(), fd, piece.offset, piece.size));
    ok = ok && write_all(fd, plan.directory.data(), plan.directory.size());
    if (!ok) why = reason();
    return ok;
}

// The new file of the plan in place of the old WAD at path (the real file, open and locked as
// old), which is never written, only replaced: first kept as its backup unless one is there,
// then the new file, flushed, renamed over it if the name still names it; then the directory
// is flushed. On failure (not_written) nothing is changed and nothing this run made is left;
// not_durable when the change is made but its directory could not be flushed.
Status replace_wad(const std::string &path, const OpenFile &old, const Plan &plan,
                   std::string &why) {
    std::string backup = backup_name(path);
    bool need_backup;
    if (!needs_backup(backup, need_backup, why)) return not_written;
    Undo undo;
    NewFile out;
    if (!out.open(path, 0600, undo, why) || !write_plan(out.fd(), &old, plan, why) ||
        !keep_metadata(out.fd(), old, why) || !flushed(out.fd(), why))
        return not_written;
    if (need_backup && !keep_backup(backup, old, path, undo, why)) return not_written;
    if (!out.replace(path, old.st, undo, why)) return not_written;
    return directory_flushed(path, why);
}

// A new PWAD of the plan at path. exists when another file appeared there meanwhile; when it
// is made, durable tells whether its directory was flushed (why says when not).
Placed make_new_wad(const std::string &path, const Plan &plan, Status &durable, std::string &why) {
    remove_leftovers(path);
    Undo undo;
    NewFile out;
    if (!out.open(path, 0666, undo, why) || !write_plan(out.fd(), nullptr, plan, why) ||
        !flushed(out.fd(), why))
        return Placed::failed;
    Placed placed = out.place(path, undo, why);
    if (placed != Placed::ok) return placed;
    undo.keep();
    durable = directory_flushed(path, why);
    return Placed::ok;
}

// Whether a backup at its name belongs to another user than the WAD's owner, who may have put
// it there to pass it off as the old file; why names it as the user would (shown_backup).
bool foreign_backup(const std::string &backup, const OpenFile &old, const std::string &shown_backup,
                    const std::string &name, std::string &why) {
    struct stat st;
    if (lstat(backup.c_str(), &st) != 0 || st.st_uid == old.st.st_uid) return false;
    why = shown_backup + " belongs to " + user_name(st.st_uid) +
          ", not to the WAD's owner; move it away to let the tool back up " + name;
    return true;
}

bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool too_large(const Plan &plan, const std::string &name, std::string &why) {
    if (plan_lumps(plan) > max_lumps) {
        why = shown(name) + " would hold more than the " + std::to_string(max_lumps) +
              " lumps this tool reads (nothing was changed)";
        return true;
    }
    if (plan_size(plan) <= INT32_MAX) return false;
    why = shown(name) + " would grow past the 2 GiB a WAD can hold";
    return true;
}

// ---- The steps of a change: each done, or its status with the reason in its own words ----

// A step that finds the WAD's name taken by another file meanwhile sets again: the change then
// starts over on that file.

// The plan the planner makes of the WAD (null: a new PWAD), within what a WAD can hold.
Status plan_for(const Planner &planner, const Wad *wad, const std::string &path, Plan &plan,
                std::string &why) {
    if (Status s = planner(wad, plan, why); s != done) return s;
    return too_large(plan, path, why) ? bad_input : done;
}

// No file at path: a new PWAD of the plan.
Status create_wad(const std::string &path, const Planner &planner, Made &made, bool &again,
                  std::string &why) {
    std::string name = shown(path), problem;
    Plan plan;
    if (Status s = plan_for(planner, nullptr, path, plan, why); s != done) return s;
    Status durable = done;
    Placed placed = make_new_wad(path, plan, durable, problem);
    again = placed == Placed::exists;
    if (again) return not_written;
    if (placed == Placed::failed) {
        why = "cannot write " + name + ": " + problem + " (nothing was created)";
        return not_written;
    }
    made = Made::created;
    if (durable != done) why = name + " is made, but " + problem;
    return durable;
}

// Whether the old file has names other than its own and its backup (which a run stopped between
// the backup and the new file's rename leaves as a second name of the WAD).
bool other_names(const OpenFile &old, const std::string &real) {
    struct stat backup;
    bool backup_is_it = lstat(backup_name(real).c_str(), &backup) == 0 && same_file(backup, old.st);
    return old.st.st_nlink > (backup_is_it ? 2u : 1u);
}

// The one change of the WAD at a time: its lock, waited for only so long.
Status lock_wad(const OpenFile &old, const std::string &path, std::string &why) {
    std::string problem;
    Locked locked = lock_waiting(old.fd.get(), path, problem);
    if (locked == Locked::ok) return done;
    if (locked == Locked::failed)
        why = "cannot lock " + shown(path) + ": " + problem + "; nothing was changed";
    else
        why = "cannot change " + shown(path) + ": " +
              (locked == Locked::cannot ? "its file system cannot lock files (" + problem + ")"
                                        : problem) +
              "; nothing was changed";
    return not_written;
}

// The user's right to change the real file, judged as open() would judge a write by the
// effective user and group: a read-only or immutable file and a read-only file system say no.
Status may_change(const std::string &real, const std::string &path, std::string &why) {
    if (faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0) return done;
    why = "may not change " + shown(path) + ": " + reason() + " (nothing was changed)";
    return not_written;
}

// The backup beside the real file is the WAD owner's regular file, or none. The user's own path
// names it, unless the WAD's name is itself a link.
Status backup_is_sound(const std::string &real, const std::string &path, const OpenFile &old,
                       std::string &why) {
    std::string shown_backup = shown(backup_name(is_link(path) ? real : path));
    if (foreign_backup(backup_name(real), old, shown_backup, shown(path), why)) return not_written;
    struct stat st;
    if (lstat(backup_name(real).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = "cannot write " + shown(path) + ": " + shown_backup +
              " is there but is not a regular file (the old file is unchanged)";
        return not_written;
    }
    return done;
}

// The WAD open as old at path changed as the plan says.
Status change_existing(const std::string &path, OpenFile &old, const Planner &planner, Made &made,
                       bool &again, std::string &why) {
    std::string name = shown(path), problem, real;
    if (Status s = lock_wad(old, path, why); s != done) return s;
    again = !real_path(old, path, real) || fstat(old.fd.get(), &old.st) != 0;
    if (again) return not_written;
    remove_leftovers(real);
    remove_leftovers(backup_name(real));
    Wad wad;
    if (!read_wad(reader_of(old.fd.get()), old.st.st_size, wad, problem)) {
        why = name + ": " + problem;
        return bad_input;
    }
    if (Status s = may_change(real, path, why); s != done) return s;
    if (Status s = backup_is_sound(real, path, old, why); s != done) return s;
    Plan plan;
    if (Status s = plan_for(planner, &wad, path, plan, why); s != done) return s;
    bool others = other_names(old, real); // as found, before this run's backup is made
    Status replaced = replace_wad(real, old, plan, problem);
    if (replaced == not_written) {
        why = "cannot write " + name + ": " + problem + " (the old file is unchanged)";
        return not_written;
    }
    if (others)
        std::fprintf(stderr, "quavril: %s has other names (hard links), which keep the old file\n",
                     name.c_str());
    made = Made::changed;
    if (replaced != done) why = name + " is changed, but " + problem;
    return replaced;
}

} // namespace

Status change_wad_file(const std::string &path, const Planner &planner, Made &made,
                       std::string &why) {
    // Another run may put its new file in place (or make the new PWAD) while this one waits
    // for the lock: then that file is the one to change.
    for (int attempt = 0; attempt < 100; attempt++) {
        OpenFile old;
        std::string problem;
        Opened opened = open_regular(path, old, problem);
        if (opened == Opened::failed) {
            why = "cannot read " + shown(path) + ": " + problem;
            return bad_input;
        }
        bool again = false;
        Status s = opened == Opened::missing
                       ? create_wad(path, planner, made, again, why)
                       : change_existing(path, old, planner, made, again, why);
        if (!again) return s;
    }
    why = "cannot change " + shown(path) + ": it keeps being replaced by other files";
    return not_written;
}

} // namespace quavril
