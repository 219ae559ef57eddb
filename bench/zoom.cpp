// bench-zoom: the half-size view's redraw of updates, as the viewer does it at -zoom 2, on the
// 2000 x 1080 backdrop of a desktop, 32-bit (the format of a 24-bit X screen) or 16-bit
// (5:6:5, as many small screens are): updates of the whole 640 x 480 in view, or small ones
// spread over it. Run under callgrind with --toggle-collect=updateZoom* it gives
// instructions per desktop pixel redrawn; alone, times.
#include "zoom.h"
#include "net.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBackdropWidth = 2000;
constexpr int kBackdropHeight = 1080;
// The part in view, at an odd place, so that its boxes do not start on even columns of the
// backdrop.
constexpr SDL_Rect kPart = {501, 301, 640, 480};
// A small update: a 64 x 48 terminal line's worth, a hundredth of the view.
constexpr int kSmallWidth = 64;
constexpr int kSmallHeight = 48;

// A desktop that is neither flat nor noise: a gradient with text-like stripes, so the sums
// see every channel value.
void paint(SDL_Surface *backdrop) {
    for (int y = 0; y < backdrop->h; y++)
        for (int x = 0; x < backdrop->w; x++) {
            auto r = uint8_t(x * 255 / kBackdropWidth), g = uint8_t(y * 255 / kBackdropHeight);
            uint8_t b = (x / 3 + y / 7) % 5 == 0 ? 0xFF : 0x20;
            SDL_Rect pixel = {Sint16(x), Sint16(y), 1, 1};
            SDL_FillRect(backdrop, &pixel, SDL_MapRGB(backdrop->format, r, g, b));
        }
}

// What the picture holds, so that the redraws cannot be left out.
uint64_t pictureSum(const SDL_Surface *picture) {
    uint64_t sum = 0;
    for (int y = 0; y < picture->h; y++) {
        const uint8_t *row = static_cast<const uint8_t *>(picture->pixels) + y * picture->pitch;
        for (int x = 0; x < picture->w * picture->format->BytesPerPixel; x++)
            sum += row[x] * uint64_t(x + 1);
    }
    return sum;
}

}  // namespace

int main(int argc, char **argv) {
    bool small = argc >= 3 && strcmp(argv[1], "small") == 0;
    const int bits = argc == 4 ? atoi(argv[3]) : 32;
    if (argc < 3 || argc > 4 || (!small && strcmp(argv[1], "full") != 0) || atoi(argv[2]) <= 0 ||
        (bits != 32 && bits != 16)) {
        fprintf(stderr, "usage: bench-zoom full|small UPDATES [32|16]\n");
        return 2;
    }
    const int updates = atoi(argv[2]);
    SDL_Surface *backdrop =
        bits == 32 ? SDL_CreateRGBSurface(0, kBackdropWidth, kBackdropHeight, 32, 0xFF0000, 0xFF00, 0xFF, 0)
                   : SDL_CreateRGBSurface(0, kBackdropWidth, kBackdropHeight, 16, 0xF800, 0x07E0, 0x001F, 0);
    if (backdrop == nullptr) {
        fprintf(stderr, "bench-zoom: no backdrop\n");
        return 1;
    }
    paint(backdrop);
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
    printf("bits=%d\n", bits);
    printf("updates=%d\n", updates);
    printf("pixels=%" PRIu64 "\n", pixels);
    printf("seconds=%.6f\n", wall);
    printf("cpu_seconds=%.6f\n", cpu);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wall / 1e6);
    printf("picture_sum=%" PRIu64 "\n", pictureSum(zoom.picture));
    hideZoom(&zoom);
    SDL_FreeSurface(backdrop);
    return 0;
}
