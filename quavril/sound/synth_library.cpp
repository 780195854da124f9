/*
 * Loads the synthesizer library and GLib on demand and fills one static table with their
 * functions, handing out that same table from then on.
 */
#include "synth_library.h"

#include "library.h"

namespace quavril {

const SynthLibrary *synth_library(std::string &why) {
    static SynthLibrary library;
    // Set only after the last lookup succeeds, so a failed call is tried afresh next time and a
    // half-filled table is not returned.
    static bool loaded = false;
    if (loaded) return &library;
    const char what[] = "synthesizer library";
    void *synth = load_library(QUAVRIL_SYNTH_SONAME, what, why);
    void *glib = synth ? load_library(QUAVRIL_GLIB_SONAME, what, why) : nullptr;
    if (!glib) return nullptr;
#define QUAVRIL_FIND_SYNTH(name)                                                                   \
    if (!find_call(synth, #name, what, library.name, why)) return nullptr;
#define QUAVRIL_FIND_GLIB(name)                                                                    \
    if (!find_call(glib, #name, what, library.name, why)) return nullptr;
    QUAVRIL_SYNTH_CALLS(QUAVRIL_FIND_SYNTH)
    QUAVRIL_GLIB_CALLS(QUAVRIL_FIND_GLIB)
#undef QUAVRIL_FIND_SYNTH
#undef QUAVRIL_FIND_GLIB
    loaded = true;
    return &library;
}

} // namespace quavril
