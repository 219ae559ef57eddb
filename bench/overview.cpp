// bench-overview: the overview's redraw of updates, as the viewer does it during the
// overview, on the backdrop of a 1920 x 1080 desktop, 32-bit (the format of a 24-bit X
// screen) or 16-bit (5:6:5, as many small screens are): whole-desktop updates, or small ones
// spread over it. Run under callgrind with --toggle-collect=updateOverview* it gives
// instructions per updated pixel; alone, times.
#include "overview.h"
#include "net.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kAreaWidth = 320;
constexpr int kAreaHeight = 240;
// A small update: a 192 x 108 terminal's worth, a hundredth of the desktop.
constexpr int kSmallWidth = 192;
constexpr int kSmallHeight = 108;

// A desktop that is neither flat nor noise: a gradient with text-like stripes, so the sums
// see every channel value.
void paint(SDL_Surface *backdrop) {
    for (int y = 0; y < backdrop->h; y++)
        for (int x = 0; x < backdrop->w; x++) {
            auto r = uint8_t(x * 255 / kWidth), g = uint8_t(y * 255 / kHeight);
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
        fprintf(stderr, "usage: bench-overview full|small UPDATES [32|16]\n");
        return 2;
    }
    const int updates = atoi(argv[2]);
    SDL_Surface *backdrop = bits == 32
                                ? SDL_CreateRGBSurface(0, kWidth, kHeight, 32, 0xFF0000, 0xFF00, 0xFF, 0)
                                : SDL_CreateRGBSurface(0, kWidth, kHeight, 16, 0xF800, 0x07E0, 0x001F, 0);
    if (backdrop == nullptr) {
        fprintf(stderr, "bench-overview: no backdrop\n");
        return 1;
    }
    paint(backdrop);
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
    printf("bits=%d\n", bits);
    printf("updates=%d\n", updates);
    printf("pixels=%" PRIu64 "\n", pixels);
    printf("seconds=%.6f\n", wall);
    printf("cpu_seconds=%.6f\n", cpu);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wall / 1e6);
    printf("picture_sum=%" PRIu64 "\n", pictureSum(overview.picture));
    hideOverview(&overview);
    SDL_FreeSurface(backdrop);
    return 0;
}
