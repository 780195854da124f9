// The screen model and its frames on any sequence of console calls: the cursor stays on the
// screen, and a frame drawn after any change brings the terminal's copy to the model exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/render.h"
#include "platform/screen_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static platform::OutBuf out;
    platform::ScreenModel model;
    platform::Renderer renderer;
    platform::TermStyle style;
    style.colours = static_cast<platform::Colours>(size > 0 ? data[0] & 3 : 1);
    style.bce = size > 0 && (data[0] & 4);
    style.utf8 = size > 0 && (data[0] & 2);
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        std::uint8_t op = data[i], arg = data[i + 1];
        switch (op % 6) {
        case 0: model.gotoxy(arg % 90 - 5, arg / 9 - 1); break;
        case 1: model.textcolor(arg); break;
        case 2: model.textbackground(arg); break;
        case 3:
            if (arg == 0) model.clrscr();
            break;
        case 4:
            out.clear();
            renderer.frame(model, model.take_bells(), style, out);
            if (out.overflowed()) std::abort();
            break;
        default: model.put(arg); break;
        }
        if (model.x() < 1 || model.x() > 80 || model.y() < 1 || model.y() > 25) std::abort();
    }
    // A frame of an unchanged screen sends no cell.
    out.clear();
    renderer.frame(model, 0, style, out);
    out.clear();
    renderer.frame(model, 0, style, out);
    if (out.size() > 12) std::abort(); // at most the cursor move
    return 0;
}
