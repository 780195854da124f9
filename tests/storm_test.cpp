// Thousands of random keys and bytes at the pickers and the prompts, with a fixed seed.
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

const VTermKey storm_keys[] = {
    VTERM_KEY_UP,  VTERM_KEY_DOWN,      VTERM_KEY_LEFT,     VTERM_KEY_RIGHT,    VTERM_KEY_HOME,
    VTERM_KEY_END, VTERM_KEY_PAGEUP,    VTERM_KEY_PAGEDOWN, VTERM_KEY_INS,      VTERM_KEY_DEL,
    VTERM_KEY_TAB, VTERM_KEY_BACKSPACE, VTERM_KEY_ENTER,    VTERM_KEY_KP_ENTER, VTERM_KEY_KP_5};

// Escape sequences of keys, and of no key, as terminals send them: CSI with parameters,
// SS3 with a modifier, the Linux console's function keys, a device report.
// Keypad Enter (ESC O M) is among them only when with_enter is set.
std::string random_sequence(std::mt19937 &rng, bool with_enter = true) {
    static const char *finals = "ABCDHFPQRSZ~~~~@`acu";
    switch (rng() % 8) {
    case 0:
        return std::string("\x1bO") + (rng() % 2 ? std::to_string(rng() % 9) : "") +
               "ABCDHFPQRSjxM"[rng() % (with_enter ? 13 : 12)];
    case 1: return std::string("\x1b[[") + "ABCDEF"[rng() % 6];
    case 2: return "\x1b[?" + std::to_string(rng() % 100) + ";" + std::to_string(rng() % 10) + "c";
    default: break;
    }
    std::string s = "\x1b[";
    int params = static_cast<int>(rng() % 4);
    for (int i = 0; i < params; i++) {
        if (i > 0) s += ';';
        s += std::to_string(rng() % 30);
    }
    return s + finals[rng() % 20];
}

std::string screen_text(const Pty &pty) {
    std::string s;
    for (int y = 1; y <= 25; y++)
        s += pty.row(y) + "\n";
    return s;
}

// Sends one piece of the storm.
void storm_step(Pty &pty, std::mt19937 &rng) {
    switch (rng() % 7) {
    case 0: pty.key(storm_keys[rng() % (sizeof storm_keys / sizeof storm_keys[0])]); break;
    case 1:
        pty.key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + rng() % 12)),
                static_cast<VTermModifier>(rng() % 8));
        break;
    case 2: pty.type(std::string(1, " yYnN*abzAZ09;HP.%"[rng() % 18])); break;
    case 3: { // a sequence cut in two writes
        std::string s = random_sequence(rng);
        size_t cut = 1 + rng() % (s.size() - 1);
        pty.send(s.substr(0, cut));
        pty.send(s.substr(cut));
        break;
    }
    case 4: { // UTF-8, whole or broken off
        static const char *chars[] = {
            "\xc3\xa9", "\xe2\x95\x90", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5",
            "\xc3",     "\xe2\x95",     "\x80",         "\xff"};
        pty.send(chars[rng() % 8]);
        break;
    }
    case 5: { // any control byte but ESC
        char c = static_cast<char>(rng() % 32);
        pty.send(std::string(1, c == 0x1b ? 0x1c : c));
        break;
    }
    default: { // random bytes
        std::string s;
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0; n--) {
            char c = static_cast<char>(rng() % 256);
            s += c == 0x1b ? '\x1d' : c;
        }
        pty.send(s);
        break;
    }
    }
}

TEST(Storm, RandomInputNeverBreaksTheProgramOrTheTerminal) {
    std::mt19937 rng(20261221);
    int ended[3] = {0, 0, 0}; // by the farewell, a fatal message, the tool
    for (int run = 0; run < 24; run++) {
        ToolDir dir;
        for (int i = 0; i < 150; i++)
            dir.write("S" + std::to_string(i) + ".MUS", "MUS\x1a");
        RunOptions o = dir.options();
        o.env = {"ESCDELAY=200"};
        Pty pty(o);
        ASSERT_TRUE(pty.wait_for([&] { return waiting_at(pty, Wait::warning); }));
        for (int i = 0; i < 300 && !pty.exited(); i++) {
            storm_step(pty, rng);
            if (i % 10 == 0) pty.pump();
        }
        // However it stands: an empty line ended at the PWAD prompt, "n" at the confirmation,
        // ESC in a picker.
        for (int round = 0; round < 6 && !pty.exited(); round++) {
            pty.send(std::string(130, '\x7f') + "\x04" + "n");
            pty.key(VTERM_KEY_ESCAPE);
            pty.signal(SIGCONT); // the tool, once started, may have been stopped by a Ctrl+Z
            pty.wait_for([&] { return pty.exited(); }, 3);
        }
        int status = pty.wait_exit();
        // Once the tool has the terminal, in its own modes, Ctrl+C and Ctrl+\ are signals for it.
        bool launched = dir.tool_ran() || pty.text(1, 4, 22) == "Running QUAVRIL.EXE...";
        // Once the terminal is handed over for the launch, Ctrl+C and Ctrl+\ are signals again,
        // for the tool; and the terminal, making the signal, throws away output not yet read, so
        // the launch screen itself may never be seen. The terminal's modes tell that it was
        // handed over.
        bool handed_over = launched || same_modes(pty.modes_before(), pty.modes_now());
        bool tools_signal = handed_over && (status == 128 + SIGINT || status == 128 + SIGQUIT);
        ASSERT_TRUE(status == 0 || status == 1 || status == 42 || tools_signal)
            << "run " << run << " ended with " << status << "\n"
            << screen_text(pty);
        ended[status == 0 ? 0 : status == 1 ? 1 : 2]++;
        if (tools_signal) continue; // the terminal was the tool's to give back
        if (launched) {
            // The terminal echoed the storm's bytes for the tool: only its modes tell.
            EXPECT_TRUE(same_modes(pty.modes_before(), pty.modes_now())) << "run " << run;
        } else {
            EXPECT_TRUE(terminal_given_back(pty)) << "run " << run;
        }
    }
    // The storm reached every way out.
    EXPECT_GT(ended[0], 0);
    EXPECT_GT(ended[2] + ended[1], 0);
}

TEST(Storm, EscapeSequencesNeverLeakIntoTheLineInput) {
    ToolDir dir;
    RunOptions o = dir.options();
    o.env = {"ESCDELAY=2000"}; // the two halves of a cut sequence always meet, however loaded the
                               // machine
    Pty pty(o);
    ASSERT_TRUE(reach(pty, Wait::pwad_prompt));
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; i++) {
        std::string s =
            i % 5 == 0 ? std::string("\x1b") + "aZ5!,"[rng() % 5] : random_sequence(rng, false);
        if (i % 2) {
            size_t cut = 1 + rng() % (s.size() - 1);
            pty.send(s.substr(0, cut));
            pty.send(s.substr(cut));
        } else {
            pty.send(s);
        }
        if (i % 50 == 0) pty.pump();
    }
    pty.type("*");
    ASSERT_TRUE(pty.wait_text(47, 10, "* ")) << pty.row(10) << "\n"
                                             << pty.row(11) << "\n"
                                             << pty.row(12);
    EXPECT_EQ(pty.text(47, 10, 34), "*" + std::string(33, ' '));
    pty.key(VTERM_KEY_ENTER);
    EXPECT_EQ(pty.wait_exit(), 42);
    std::string words = dir.record().substr(dir.path().size() + 1);
    EXPECT_EQ(words.compare(0, 10, "d_e1m1\n-s\n"), 0) << words; // no PWAD: nothing came before "*"
}

} // namespace
