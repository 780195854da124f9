#include "io.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

// The kernel's copy is Linux's alone; QVFACE_PORTABLE builds the buffered copy everywhere.
#if defined(__linux__) && !defined(QVFACE_PORTABLE)
#define HAVE_COPY_FILE_RANGE 1
#endif

namespace quavril {

bool write_all(int fd, const std::uint8_t *data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

long read_at(int fd, void *data, std::size_t len, std::int64_t offset) {
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, static_cast<char *>(data) + got, len - got,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

namespace {

// Through a buffer: pread and write.
bool copy_buffered(int from, int to, off_t at, std::int64_t size) {
    constexpr std::int64_t chunk = 1 << 20;
    std::vector<std::uint8_t> buf(size > 0 ? static_cast<std::size_t>(std::min(size, chunk)) : 0);
    while (size > 0) {
        long n = read_at(from, buf.data(), static_cast<std::size_t>(std::min(size, chunk)), at);
        if (n <= 0) {
            if (n == 0) errno = EIO; // the old file shrank under us
            return false;
        }
        if (!write_all(to, buf.data(), static_cast<std::size_t>(n))) return false;
        at += n;
        size -= n;
    }
    return true;
}

} // namespace

bool copy_range(int from, int to, std::int64_t offset, std::int64_t size) {
    off_t at = offset;
#if HAVE_COPY_FILE_RANGE
    // The kernel copies whole pages of the new file; the pieces of pages at either end go
    // through the buffer. Two copies that meet inside a page make the flush to disk far slower.
    constexpr std::int64_t page = 4096;
    off_t out = lseek(to, 0, SEEK_CUR);
    std::int64_t head = out < 0 ? size : std::min(size, (page - out % page) % page);
    if (!copy_buffered(from, to, at, head)) return false;
    at += head;
    size -= head;
    std::int64_t body = size / page * page;
    while (body > 0) {
        ssize_t n = copy_file_range(from, &at, to, nullptr, static_cast<std::size_t>(body), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break; // this pair of files cannot: the buffer does it
        if (n <= 0) {
            if (n == 0) errno = EIO; // the old file shrank under us
            return false;
        }
        body -= n;
        size -= n;
    }
#endif
    return copy_buffered(from, to, at, size);
}

} // namespace quavril
