// New files put in place beside their final name, never over a file that is there. Written
// unnamed where the file system can (O_TMPFILE) and then linked to the name, so a run killed
// half way leaves nothing; else written under a temporary name of the tool's own and given the
// final name by a rename that never replaces, a hard link, or, where there is neither (FAT), a
// rename after looking that the name is free, under a lock of the directory that every run of
// the tool takes to name a file there. No placeholder file is ever made.
#pragma once

#include <string>

#include <sys/stat.h>

#include "fd.h"
#include "undo.h"

namespace quavril {

enum class Placed { ok, exists, failed };

class NewFile {
  public:
    NewFile() = default;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    // A temporary name still held goes while the file is locked, before the lock does, so
    // that no other run sees it unlocked and takes it for a stopped run's leftover.
    ~NewFile();
    // Opens a new file for writing beside path, of mode (less the umask); false with why.
    bool open(const std::string &path, mode_t mode, Undo &undo, std::string &why);
    int fd() const { return fd_.get(); }
    // Gives the written and flushed file the name path, never over a file that is there:
    // exists when one is. Not ok with why.
    Placed place(const std::string &path, Undo &undo, std::string &why);
    // Puts the written and flushed file in place of the file at path, if that name still names
    // the file old: the change is then done, and undo keeps everything. False with why.
    bool replace(const std::string &path, const struct stat &old, Undo &undo, std::string &why);

  private:
    bool name_it(const std::string &path, std::string &why); // why only for a lock kept
    Fd fd_;
    std::string dir_, temp_; // temp_ is empty while the file has no name
    Undo *undo_ = nullptr;   // where temp_ is recorded
};

// Whether two stats are of one file.
bool same_file(const struct stat &a, const struct stat &b);

// The directory of path, and its last part.
std::string directory_of(const std::string &path);
std::string base_of(const std::string &path);

// Removes the temporary files for the name path that runs stopped by kill -9 left: only files in
// the tool's own naming (".NAME.quavril-" and six letters or digits), of this user, that no run
// holds. One line on standard error for each file removed.
void remove_leftovers(const std::string &path);

// Flushes the directory's entries to disk. False with errno.
bool sync_directory(const std::string &dir);

} // namespace quavril
