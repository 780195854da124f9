#include "attributes.h"

#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include "text.h"

namespace quavril {

#if defined(__linux__)
namespace {

// What reading an attribute found: its value, that the file has none of that name (ENODATA,
// the only answer that says so), or a failure, with errno.
enum class Read { value, gone, failed };

Read attribute(int fd, const char *name, std::vector<char> &value) {
    for (;;) {
        ssize_t n = fgetxattr(fd, name, nullptr, 0);
        if (n < 0) return errno == ENODATA ? Read::gone : Read::failed;
        value.resize(static_cast<std::size_t>(n));
        n = fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return Read::value;
        }
        if (errno != ERANGE) return errno == ENODATA ? Read::gone : Read::failed;
    }
}

// The names of a file's extended attributes, each NUL-ended; empty where there are none or
// the file system keeps none.
bool attribute_names(int fd, std::vector<char> &names) {
    for (;;) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? names.clear(), true : false;
        names.resize(static_cast<std::size_t>(n));
        n = flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

} // namespace

bool keep_attributes(int from, int to, std::string &why) {
    std::vector<char> names, value, now;
    if (!attribute_names(from, names)) {
        why = "cannot read the extended attributes of the old file: " + reason();
        return false;
    }
    bool has_acl = false;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        has_acl = has_acl || std::strcmp(name, "system.posix_acl_access") == 0;
        Read read = attribute(from, name, value);
        if (read == Read::gone) continue; // gone since it was listed
        if (read == Read::failed) {
            why = "cannot read the old file's attribute " + shown(name) + ": " + reason();
            return false;
        }
        if (attribute(to, name, now) == Read::value && now == value) continue;
        if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
            why = "the new file cannot keep the old one's attribute " + shown(name) + ": " +
                  std::strerror(errno);
            return false;
        }
    }
    if (!has_acl && fgetxattr(to, "system.posix_acl_access", nullptr, 0) >= 0 &&
        fremovexattr(to, "system.posix_acl_access") != 0) {
        why = "cannot take away the ACL the new file got from its directory: " + reason();
        return false;
    }
    return true;
}
#else
bool keep_attributes(int, int, std::string &) {
    return true; // extended attributes are read here only where the system has Linux's calls
}
#endif

} // namespace quavril
