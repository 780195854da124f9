// Files: reading songs, finding the game's WAD, and the safe change of a WAD with its backup.
#pragma once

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

// Reads a file whole (a song, a MIDI file), refusing one larger than max_size before reading
// it. False with why.
bool read_song(const std::string &path, std::size_t max_size, Bytes &data, std::string &why);

// The game's main WAD: the one .WAD file whose header says IWAD, in the directory that the
// first word of the settings file names. False with the reason in why.
bool find_iwad(std::string &path, std::string &why);

// Whether the user may change path, judged as an ordinary write to it would be. False with why.
bool may_write(const std::string &path, std::string &why);

// Writes the new file of the plan in place of the WAD at path, whose old file is open as old
// (null for a new file). The old file is never written, only replaced: it is first kept as
// path + ".bak" (a hard link, or a flushed copy where links are not possible) unless a backup is
// there already. The new file is a flushed temporary file in the same directory, with the old
// one's mode, owner and group, renamed over the old one if the name still names it; then the
// directory is flushed. On failure nothing is changed, no temporary file is left and a backup
// this run made is removed; false with why.
bool replace_wad(const std::string &path, const OpenFile *old, const Plan &plan, std::string &why);

// Writes data as a new file at path, never over an existing one. exists tells why it failed.
bool write_new_file(const std::string &path, const Bytes &data, bool &exists, std::string &why);

} // namespace quavril
