/*
 * Opens the synthesizer library and GLib with dlopen and looks up each listed function by name,
 * into a static table that later calls reuse.
 */
#include "synth_library.h"

#include <dlfcn.h>

namespace quavril {

namespace {

// The libraries by the names the build found (their sonames), so that the ones it was built
// against are the ones loaded.
bool load(const char *file, void *&handle, std::string &why) {
    // RTLD_NOW makes an unresolved symbol fail here, with a reason, and not at a call in the
    // middle of a song.
    handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) why = std::string("cannot load the synthesizer library: ") + dlerror();
    return handle != nullptr;
}

// F is deduced from the table's member, so each symbol is cast to the type its header declares.
template <typename F> bool find(void *handle, const char *name, F &call, std::string &why) {
    call = reinterpret_cast<F>(dlsym(handle, name));
    if (!call) why = std::string("the synthesizer library has no ") + name;
    return call != nullptr;
}

} // namespace

const SynthLibrary *synth_library(std::string &why) {
    static SynthLibrary library;
    // Stays false after a failure, so the next call loads and looks up everything again.
    static bool loaded = false;
    if (loaded) return &library;
    void *synth, *glib;
    if (!load(QUAVRIL_SYNTH_SONAME, synth, why) || !load(QUAVRIL_GLIB_SONAME, glib, why))
        return nullptr;
#define QUAVRIL_FIND_SYNTH(name)                                                                   \
    if (!find(synth, #name, library.name, why)) return nullptr;
#define QUAVRIL_FIND_GLIB(name)                                                                    \
    if (!find(glib, #name, library.name, why)) return nullptr;
    QUAVRIL_SYNTH_CALLS(QUAVRIL_FIND_SYNTH)
    QUAVRIL_GLIB_CALLS(QUAVRIL_FIND_GLIB)
#undef QUAVRIL_FIND_SYNTH
#undef QUAVRIL_FIND_GLIB
    loaded = true;
    return &library;
}

} // namespace quavril
