// Files: reading songs and WADs whole or opened, and writing new files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bytes.h"
#include "fd.h"
#include "status.h"

namespace quavril {

// A file opened for reading, and what it was when opened.
struct OpenFile {
    Fd fd;
    struct stat st {};
};

enum class Opened { ok, missing, failed };

// Opens a regular file for reading without waiting on it: a FIFO or a device is refused, not
// waited on. The kernel follows links as its rules let this user. missing when there is no such
// file (a link to nothing is failed, naming its target); failed with the reason in why.
Opened open_regular(const std::string &path, OpenFile &file, std::string &why);

// Reads a regular file whole (a MUS song, a MIDI file), refusing one larger than max_size
// before reading it. False with why.
bool read_file(const std::string &path, std::size_t max_size, Bytes &data, std::string &why);

// The names in the directory dir, sorted; none where it cannot be read.
std::vector<std::string> names_in(const std::string &dir);

// Writes a new file at path, never over an existing one: the bytes that write puts into the new
// file's descriptor (false with errno), flushed. Temporary files that stopped runs left for
// that name are removed first. not_written (nothing made) or not_durable (made, its directory
// not flushed) with why.
Status write_new_file(const std::string &path, const std::function<bool(int)> &write,
                      std::string &why);
Status write_new_file(const std::string &path, const Bytes &data, std::string &why);

// After a new file took the name path: its directory flushed, or not_durable with why.
Status directory_flushed(const std::string &path, std::string &why);

} // namespace quavril
