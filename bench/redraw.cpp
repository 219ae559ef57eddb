// The redraw benchmarks' arguments, backdrop and figures.
#include "redraw.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Weights each byte by its place in the row, so bytes that trade places within a row change the
// sum: 1, 2 gives 5 but 2, 1 gives 4.
uint64_t pictureSum(const SDL_Surface *picture) {
    uint64_t sum = 0;
    for (int y = 0; y < picture->h; y++) {
        // Rows are stepped by pitch, while the inner loop stops at the last pixel's byte, so row
        // padding never enters the sum.
        const uint8_t *row = static_cast<const uint8_t *>(picture->pixels) + y * picture->pitch;
        for (int x = 0; x < picture->w * picture->format->BytesPerPixel; x++)
            sum += row[x] * uint64_t(x + 1);
    }
    return sum;
}

}  // namespace

// On failure *small and *bits have still been written, but *updates has not.
int benchRedrawArguments(int argc, char **argv, const char *name, bool *small, int *updates, int *bits) {
    *small = argc >= 3 && strcmp(argv[1], "small") == 0;
    *bits = argc == 4 ? atoi(argv[3]) : 32;
    // The argc tests come first so that argv[2] is read only when present; atoi turns non-numeric
    // text into 0, which is refused too.
    if (argc < 3 || argc > 4 || (!*small && strcmp(argv[1], "full") != 0) || atoi(argv[2]) <= 0 ||
        (*bits != 32 && *bits != 16)) {
        fprintf(stderr, "usage: %s full|small UPDATES [32|16]\n", name);
        return 0;
    }
    *updates = atoi(argv[2]);
    return 1;
}

// The caller owns the returned surface.
SDL_Surface *benchRedrawBackdrop(int width, int height, int bits) {
    SDL_Surface *backdrop = bits == 32
                                ? SDL_CreateRGBSurface(0, width, height, 32, 0xFF0000, 0xFF00, 0xFF, 0)
                                : SDL_CreateRGBSurface(0, width, height, 16, 0xF800, 0x07E0, 0x001F, 0);
    if (backdrop == nullptr)
        return nullptr;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            auto r = uint8_t(x * 255 / width), g = uint8_t(y * 255 / height);
            // Cells 3 wide and 7 high, one in five bright: x 3, y 28 gives 1 + 4 = 5, hence 0xFF.
            uint8_t b = (x / 3 + y / 7) % 5 == 0 ? 0xFF : 0x20;
            SDL_Rect pixel = {Sint16(x), Sint16(y), 1, 1};
            SDL_FillRect(backdrop, &pixel, SDL_MapRGB(backdrop->format, r, g, b));
        }
    return backdrop;
}

void benchRedrawReport(int bits, int updates, uint64_t pixels, double wallSeconds, double cpuSeconds,
                       const SDL_Surface *picture) {
    printf("bits=%d\n", bits);
    printf("updates=%d\n", updates);
    printf("pixels=%" PRIu64 "\n", pixels);
    printf("seconds=%.6f\n", wallSeconds);
    printf("cpu_seconds=%.6f\n", cpuSeconds);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wallSeconds / 1e6);
    // The times arrive as arguments, so this summing is not counted in them.
    printf("picture_sum=%" PRIu64 "\n", pictureSum(picture));
}
