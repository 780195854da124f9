// Moving bytes between files: every write finished, and runs of a file copied in the kernel
// where the system can (Linux's copy_file_range), else through a buffer. These stand in for
// the system's calls and fail as they do, with errno; everything above them in the tool gives
// a result and the reason why.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavril {

// Writes all len bytes of data to fd. False with errno.
bool write_all(int fd, const std::uint8_t *data, std::size_t len);

// Reads up to len bytes of fd from offset, as many as there are: fewer only at the end of the
// file. The count, or -1 with errno.
long read_at(int fd, void *data, std::size_t len, std::int64_t offset);

// read_at on fd, for a reader that is handed a way to read and knows no descriptor.
inline auto reader_of(int fd) {
    return [fd](void *data, std::size_t len, std::int64_t offset) {
        return read_at(fd, data, len, offset);
    };
}

// Appends size bytes of from, starting at offset, to to. False with errno.
bool copy_range(int from, int to, std::int64_t offset, std::int64_t size);

} // namespace quavril
