/*
 * Closes the held descriptor; a negative value means there is none.
 */
#include "fd.h"

#include <unistd.h>

namespace quavril {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

} // namespace quavril
