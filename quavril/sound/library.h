// Shared libraries loaded when they are needed and not before: those of the synthesizers,
// which linked in would slow the start of every run of the tool. By the sonames the build
// found, so that the libraries it was built against are the ones loaded.
#pragma once

#include <string>

#include <dlfcn.h>

namespace quavril {

// The library, loaded and kept for the rest of the run; nullptr with why.
inline void *load_library(const char *soname, const char *what, std::string &why) {
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) why = std::string("cannot load the ") + what + ": " + dlerror();
    return handle;
}

// The library's function called name as call; false with why.
template <typename F>
bool find_call(void *handle, const char *name, const char *what, F &call, std::string &why) {
    call = reinterpret_cast<F>(dlsym(handle, name));
    if (!call) why = std::string("the ") + what + " has no " + name;
    return call != nullptr;
}

} // namespace quavril
