// bench-zoom: the half-size view's redraw of updates, as the viewer does it at -zoom 2, on the
// 2000 x 1080 backdrop of a desktop, 32-bit (the format of a 24-bit X screen) or 16-bit
// (5:6:5, as many small screens are): updates of the whole 640 x 480 in view, or small ones
// spread over it. Run under callgrind with --toggle-collect=updateZoom* it gives
// instructions per desktop pixel redrawn; alone, times.
#include "zoom.h"
#include "net.h"
#include "redraw.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int kBackdropWidth = 2000;
constexpr int kBackdropHeight = 1080;
// The part in view, at an odd place, so that its boxes do not start on even columns of the
// backdrop.
constexpr SDL_Rect kPart = {501, 301, 640, 480};
// A small update: a 64 x 48 terminal line's worth, a hundredth of the view.
constexpr int kSmallWidth = 64;
constexpr int kSmallHeight = 48;

}  // namespace

int main(int argc, char **argv) {
    bool small = false;
    int updates = 0, bits = 32;
    if (!benchRedrawArguments(argc, argv, "bench-zoom", &small, &updates, &bits))
        return 2;
    SDL_Surface *backdrop = benchRedrawBackdrop(kBackdropWidth, kBackdropHeight, bits);
    if (backdrop == nullptr) {
        fprintf(stderr, "bench-zoom: no backdrop\n");
        return 1;
    }
    ZoomView zoom{};
    if (!showZoom(&zoom, backdrop, &kPart)) {
        fprintf(stderr, "bench-zoom: no picture\n");
        return 1;
    }
    uint64_t pixels = 0;
    double wall = benchWallSeconds(), cpu = benchCpuSeconds();
    for (int i = 0; i < updates; i++) {
        SDL_Rect rect = kPart;
        if (small) {
            // Spread over the view, at offsets that fall anywhere in a box.
            rect.x = Sint16(kPart.x + i * 397 % (kPart.w - kSmallWidth));
            rect.y = Sint16(kPart.y + i * 211 % (kPart.h - kSmallHeight));
            rect.w = kSmallWidth;
            rect.h = kSmallHeight;
        }
        updateZoom(&zoom, &rect);
        pixels += uint64_t(rect.w) * rect.h;
    }
    wall = benchWallSeconds() - wall;
    cpu = benchCpuSeconds() - cpu;
    benchRedrawReport(bits, updates, pixels, wall, cpu, zoom.picture);
    hideZoom(&zoom);
    SDL_FreeSurface(backdrop);
    return 0;
}
