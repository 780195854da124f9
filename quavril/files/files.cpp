/*
 * Reads input files whole within a size cap, and creates new ones that take their final name only
 * once complete. read_file goes through open_regular, takes the size found there as a first guess
 * and then checks what it really reads. Writing keeps a fixed order: leftovers removed, bytes
 * written, file flushed, name taken, directory flushed. A failure up to taking the name gives
 * not_written, a failed directory flush not_durable.
 */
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

#include "io.h"
#include "new_file.h"
#include "text.h"
#include "undo.h"

namespace quavril {

// readdir promises no order, hence the sort; "." and ".." stay in the result.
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

Opened open_regular(const std::string &path, OpenFile &file, std::string &why) {
    file.fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd.get() < 0) {
        why = reason();
        if (errno != ENOENT) return Opened::failed;
        // ENOENT also comes from a link whose target is gone. readlink succeeds only on a link,
        // which tells that case from an absent name.
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return Opened::missing;
        why = "it is a link to " + shown(std::string(target, static_cast<std::size_t>(n))) +
              ", which is not there";
        return Opened::failed;
    }
    // Asked of the descriptor, not the path, so type and size belong to the file that will be read
    // even if the name changes hands.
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
        // A full buffer means more may follow. A 10-byte file gets 11 bytes of room, so reading 10
        // ends the loop; if it has grown, 11 are read and the buffer becomes 22.
        if (got < data.size()) break; // the end of the file
        if (got > max_size) return too_large();
        data.resize(std::min(max_size + 1, got * 2));
    }
    if (got > max_size) return too_large();
    data.resize(got);
    return true;
}

Status write_new_file(const std::string &path, const std::function<bool(int)> &write,
                      std::string &why) {
    remove_leftovers(path);
    // Declared before out and so destroyed after it: the destructor of out may still call forget
    // on it.
    Undo undo;
    NewFile out;
    if (!out.open(path, 0666, undo, why)) return not_written;
    if (!write(out.fd()) || fsync(out.fd()) != 0) {
        why = reason(); // the writer's and the flush's, as the calls they make leave it
        return not_written;
    }
    if (out.place(path, undo, why) != Placed::ok) return not_written;
    undo.keep();
    return directory_flushed(path, why);
}

Status directory_flushed(const std::string &path, std::string &why) {
    if (sync_directory(directory_of(path))) return done;
    why = "its directory could not be flushed to disk (" + reason() +
          "), so a power cut may still take it away";
    return not_durable;
}

Status write_new_file(const std::string &path, const Bytes &data, std::string &why) {
    return write_new_file(
        path, [&](int fd) { return write_all(fd, data.data(), data.size()); }, why);
}

} // namespace quavril
