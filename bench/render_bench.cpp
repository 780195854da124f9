// What a frame costs: bytes sent to the terminal and time to build them.
#include <benchmark/benchmark.h>

#include "platform/render.h"

using namespace platform;

namespace {

// A busy screen: every cell a different glyph, colours changing every few cells.
void fill_busy(ScreenModel &m) {
    for (int i = 0; i < 25 * 80 - 1; i++) {
        m.textcolor(i / 3 % 16 | (i % 7 == 0 ? 128 : 0));
        m.textbackground(i / 5 % 8);
        m.put(static_cast<unsigned char>(32 + i % 224));
    }
}

void full_repaint(benchmark::State &state, bool truecolor) {
    ScreenModel m;
    fill_busy(m);
    Renderer r;
    TermStyle style;
    style.colours = truecolor ? platform::Colours::truecolor : platform::Colours::sixteen;
    static OutBuf out;
    for (auto _ : state) {
        r.invalidate();
        out.clear();
        r.frame(m, 0, style, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_FullRepaintBusyScreen(benchmark::State &state) {
    full_repaint(state, false);
}
void BM_FullRepaintBusyScreen24Bit(benchmark::State &state) {
    full_repaint(state, true);
}

void BM_TwoNamesChanged(benchmark::State &state) {
    ScreenModel m;
    m.textbackground(1);
    m.clrscr();
    Renderer r;
    TermStyle style;
    static OutBuf out;
    r.frame(m, 0, style, out);
    bool flip = false;
    for (auto _ : state) {
        // The picker's cursor moving down one entry: one name back to normal, the next lit.
        m.textcolor(10);
        m.textbackground(flip ? 15 : 1);
        m.gotoxy(2, 7);
        m.write("ABCDEFGH.MUS", 12);
        m.textbackground(flip ? 1 : 15);
        m.gotoxy(2, 8);
        m.write("IJKLMNOP.MUS", 12);
        flip = !flip;
        out.clear();
        r.frame(m, 0, style, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

} // namespace

BENCHMARK(BM_FullRepaintBusyScreen);
BENCHMARK(BM_FullRepaintBusyScreen24Bit);
BENCHMARK(BM_TwoNamesChanged);
BENCHMARK_MAIN();
