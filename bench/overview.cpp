// bench-overview: the overview's redraw of updates, as the viewer does it during the
// overview, on the backdrop of a 1920 x 1080 desktop, 32-bit (the format of a 24-bit X
// screen) or 16-bit (5:6:5, as many small screens are): whole-desktop updates, or small ones
// spread over it. Run under callgrind with --toggle-collect=updateOverview* it gives
// instructions per updated pixel; alone, times.
#include "overview.h"
#include "net.h"
#include "redraw.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kAreaWidth = 320;
constexpr int kAreaHeight = 240;
// A small update: a 192 x 108 terminal's worth, a hundredth of the desktop.
constexpr int kSmallWidth = 192;
constexpr int kSmallHeight = 108;

}  // namespace

int main(int argc, char **argv) {
    bool small = false;
    int updates = 0, bits = 32;
    if (!benchRedrawArguments(argc, argv, "bench-overview", &small, &updates, &bits))
        return 2;
    SDL_Surface *backdrop = benchRedrawBackdrop(kWidth, kHeight, bits);
    if (backdrop == nullptr) {
        fprintf(stderr, "bench-overview: no backdrop\n");
        return 1;
    }
    Overview overview{};
    if (!showOverview(&overview, backdrop, kWidth, kHeight, kAreaWidth, kAreaHeight, 0)) {
        fprintf(stderr, "bench-overview: no overview\n");
        return 1;
    }
    uint64_t pixels = 0;
    double wall = benchWallSeconds(), cpu = benchCpuSeconds();
    for (int i = 0; i < updates; i++) {
        SDL_Rect rect = {0, 0, kWidth, kHeight};
        if (small) {
            // Spread over the desktop, at offsets that fall anywhere in a box.
            rect.x = Sint16(i * 397 % (kWidth - kSmallWidth));
            rect.y = Sint16(i * 211 % (kHeight - kSmallHeight));
            rect.w = kSmallWidth;
            rect.h = kSmallHeight;
        }
        updateOverview(&overview, backdrop, &rect);
        pixels += uint64_t(rect.w) * rect.h;
    }
    wall = benchWallSeconds() - wall;
    cpu = benchCpuSeconds() - cpu;
    benchRedrawReport(bits, updates, pixels, wall, cpu, overview.picture);
    hideOverview(&overview);
    SDL_FreeSurface(backdrop);
    return 0;
}
