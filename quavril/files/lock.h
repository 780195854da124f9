// The locks runs of the tool take: on a WAD while they change it, on a directory while they
// name a temporary file there. Any process that can open a file can lock it, another user's
// too, so no wait is for ever: after a second the user is told who holds the lock, and the
// wait gives up after QUAVRIL_LOCK_WAIT seconds (default_lock_wait unless set).
#pragma once

#include <string>

namespace quavril {

// The seconds a run waits for a lock where QUAVRIL_LOCK_WAIT sets none.
constexpr long default_lock_wait = 60;

// The wait that QUAVRIL_LOCK_WAIT's value (nullptr where it is not set) means, in milliseconds:
// seconds with an optional decimal point (whatever the locale), 0 to give up at once, at most a
// day. False, with why, for a value of any other form.
bool lock_wait_of(const char *setting, long &ms, std::string &why);

// held: another process kept it for the whole wait; cannot: the file system cannot lock files;
// failed: the lock failed for another reason (errno's, in why).
enum class Locked { ok, held, cannot, failed };

// An exclusive lock on fd, the file shown to the user as name, waited for at most what is left
// of the run's whole wait (QUAVRIL_LOCK_WAIT, across every lock it waits for); after a second of
// waiting in all the user is told who holds it. why says why where it is not ok.
Locked lock_waiting(int fd, const std::string &name, std::string &why);

// The lock without any wait: false when another process holds it.
bool lock_at_once(int fd);

// Who holds a lock on the file open as fd, as the system tells ("process 1234 of user ann"),
// or "another process" where it does not.
std::string lock_holder(int fd);

} // namespace quavril
