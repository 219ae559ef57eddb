// bench-overview: the overview's redraw of updates, as the viewer does it during the
// overview, on a 32-bit backdrop of a 1920 x 1080 desktop (the format of a 24-bit X
// screen): whole-desktop updates, or small ones spread over it. Run under callgrind with
// --toggle-collect=updateOverview* it gives instructions per updated pixel; alone, times.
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
// see every byte value.
void paint(SDL_Surface *backdrop) {
    for (int y = 0; y < backdrop->h; y++) {
        auto *row =
            reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(backdrop->pixels) + y * backdrop->pitch);
        for (int x = 0; x < backdrop->w; x++) {
            uint32_t r = uint32_t(x * 255 / kWidth), g = uint32_t(y * 255 / kHeight);
            uint32_t b = (x / 3 + y / 7) % 5 == 0 ? 0xFF : 0x20;
            row[x] = r << 16 | g << 8 | b;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    bool small = argc == 3 && strcmp(argv[1], "small") == 0;
    if (argc != 3 || (!small && strcmp(argv[1], "full") != 0) || atoi(argv[2]) <= 0) {
        fprintf(stderr, "usage: bench-overview full|small UPDATES\n");
        return 2;
    }
    const int updates = atoi(argv[2]);
    SDL_Surface *backdrop = SDL_CreateRGBSurface(0, kWidth, kHeight, 32, 0xFF0000, 0xFF00, 0xFF, 0);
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
    // What the picture holds, so that the redraws cannot be left out.
    uint64_t sum = 0;
    const SDL_Surface *picture = overview.picture;
    for (int y = 0; y < picture->h; y++)
        for (int x = 0; x < picture->w; x++)
            sum += static_cast<const uint32_t *>(picture->pixels)[y * picture->pitch / 4 + x];
    printf("updates=%d\n", updates);
    printf("pixels=%" PRIu64 "\n", pixels);
    printf("seconds=%.6f\n", wall);
    printf("cpu_seconds=%.6f\n", cpu);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wall / 1e6);
    printf("picture_sum=%" PRIu64 "\n", sum);
    hideOverview(&overview);
    SDL_FreeSurface(backdrop);
    return 0;
}
