// The locks runs of the tool take: on a WAD while they change it, on a directory while they
// name a temporary file there. Any process that can open a file can lock it, another user's
// too, so no wait is for ever: after a second the user is told who holds the lock, and the
// wait gives up after QUAVRIL_LOCK_WAIT seconds (default_lock_wait unless set).
#pragma once

#include <string>

namespace quavril {

// The seconds a run waits for a lock where QUAVRIL_LOCK_WAIT sets none.
constexpr long default_lock_wait = 60;

enum class Locked { ok, held, cannot };

// An exclusive lock on fd, the file shown to the user as name. held when another process kept
// it for the whole wait, cannot when the file system cannot lock files; why then says so.
Locked lock_waiting(int fd, const std::string &name, std::string &why);

// The lock without any wait: false when another process holds it.
bool lock_at_once(int fd);

// Who holds a lock on the file open as fd, as the system tells ("process 1234 of user ann"),
// or "another process" where it does not.
std::string lock_holder(int fd);

} // namespace quavril
