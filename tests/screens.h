// The program's screens as the tests and benchmarks know them, each fact named once: where
// each wait shows itself, and the song preview's key and wording.
#pragma once

#include <string>

#include "list_view.h"
#include "pty_harness.h"
#include "status_row.h"

// The places where the program waits for the user, in the order a run meets them.
enum class Wait { warning, song_picker, mission_picker, confirmation, pwad_prompt };

// Where each wait shows itself: its text at its place, and in the lists the highlight drawn.
struct Landmark {
    Wait wait;
    const char *name;
    int x, y;
    const char *text;
    bool lit; // a list: waiting once its first entry is highlighted
};
inline const Landmark landmarks[] = {
    {Wait::warning, "the warning", 25, 18, "Press any key to continue...", false},
    {Wait::song_picker, "the song picker", 31, 5, "Select .MUS File", true},
    {Wait::mission_picker, "the mission picker", 30, 5, "    Select Mission", true},
    {Wait::confirmation, "the confirmation", 25, 17, "Is this correct (y/n)? ", false},
    {Wait::pwad_prompt, "the PWAD prompt", 20, 10, "PWAD name ('*' for none) : ", false},
};

inline const Landmark &landmark(Wait w) {
    for (const Landmark &l : landmarks)
        if (l.wait == w) return l;
    return landmarks[0];
}

// The wait's screen is there (in a list, the highlight may be anywhere).
inline bool showing(const Pty &pty, Wait w) {
    const Landmark &l = landmark(w);
    return pty.text(l.x, l.y, static_cast<int>(std::string(l.text).size())) == l.text;
}

// The wait's screen is there and ready for a key: a list with its first entry lit.
inline bool waiting_at(const Pty &pty, Wait w) {
    return showing(pty, w) && (!landmark(w).lit || lit(pty, 0));
}

// The wait's name, for messages.
inline const char *name(Wait w) {
    return landmark(w).name;
}

// Waits until the run shows the wait's screen, ready for a key; false after the deadline.
inline bool wait_until_at(Pty &pty, Wait w, double seconds = 20) {
    return pty.wait_for([&] { return waiting_at(pty, w); }, seconds);
}

// The song preview: the key that plays (and stops) the highlighted song, and the status row
// while it plays.
inline const char play_key[] = " ";

inline std::string playing_line(const std::string &song, const std::string &at,
                                const std::string &length) {
    return std::string(playing_word) + " " + song + " " + at + " of " + length;
}

// The start of the status row's text while song plays, at any second.
inline std::string playing_start(const std::string &song) {
    return std::string(playing_word) + " " + song + " ";
}
