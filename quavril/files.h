// Files: reading songs, finding the game's WAD, and the safe change of a WAD with its backup.
#pragma once

#include <functional>
#include <string>

#include <sys/stat.h>

#include "bytes.h"
#include "wad.h"

namespace quavril {

// A file descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd);
    bool close(); // reports what a close can tell of a failed write

  private:
    int fd_;
};

// A file opened for reading, and what it was when opened.
struct OpenFile {
    Fd fd;
    struct stat st {};
};

enum class Opened { ok, missing, failed };

// Opens a regular file for reading without waiting on it: a FIFO or a device is refused, not
// waited on. missing when there is no such file; failed with the reason in why.
Opened open_regular(const std::string &path, OpenFile &file, std::string &why);

// Reads a regular file whole (a MUS song, a MIDI file), refusing one larger than max_size
// before reading it. False with why.
bool read_file(const std::string &path, std::size_t max_size, Bytes &data, std::string &why);

// The game's main WAD: the one .WAD file whose header says IWAD, in the directory that the
// first word of the settings file names. The settings file is opened as any other input: a FIFO or
// a device is refused at once. False with the reason in why.
bool find_iwad(std::string &path, std::string &why);

// Opens the WAD at path for a change, holding the one lock that lets a single change of it go
// on at a time. When another run holds it, this waits, saying so once (as name) after a second;
// when the name then names another file, the one that run left, that one is opened and locked.
Opened open_for_change(const std::string &path, const std::string &name, OpenFile &wad,
                       std::string &why);

// Removes the temporary files and held names beside the WAD at path that runs stopped by
// kill -9 left behind: only files of this user, in the tool's own naming, that no run holds.
// Called while holding the WAD's lock; one line on standard error for each file removed.
void remove_leftovers(const std::string &path);

// Whether the user may change path, judged as an ordinary write to it would be. False with why.
bool may_write(const std::string &path, std::string &why);

enum class Placed { ok, exists, failed };

// Writes the new file of the plan in place of the WAD at path, whose old file is open and locked
// as old (null for a new file). The old file is never written, only replaced: it is first kept
// as path + ".bak" (a hard link, or a whole flushed copy where links are not possible) unless a
// backup is there already. The new file is a flushed temporary file in the same directory, with
// the old one's mode, owner, group, extended attributes and ACL, renamed over the old one if the
// name still names it; then the directory is flushed. On failure nothing is changed, no
// temporary file is left and a backup this run made is removed: failed with why, or exists when
// a new file was to be made and another appeared at path meanwhile.
Placed replace_wad(const std::string &path, const OpenFile *old, const Plan &plan,
                   std::string &why);

// Writes data as a new file at path, never over an existing one. False with why.
bool write_new_file(const std::string &path, const Bytes &data, std::string &why);

// The same for bytes that write puts into the new file's descriptor (false with errno).
bool write_new_file(const std::string &path, const std::function<bool(int)> &write,
                    std::string &why);

} // namespace quavril
