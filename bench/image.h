// The generator's in-memory pictures: 32-bit pixel words as the client receives them
// (red in the low byte), rectangles, and the few operations every part needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct BenchRect {
    int x, y, w, h;
};

struct BenchImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // row by row, no padding

    uint32_t &at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const uint32_t &at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline uint32_t benchRgb(int r, int g, int b) {
    return uint32_t(std::clamp(r, 0, 255)) | uint32_t(std::clamp(g, 0, 255)) << 8 |
           uint32_t(std::clamp(b, 0, 255)) << 16;
}
inline int benchRed(uint32_t p) { return int(p & 0xFF); }
inline int benchGreen(uint32_t p) { return int(p >> 8 & 0xFF); }
inline int benchBlue(uint32_t p) { return int(p >> 16 & 0xFF); }

// The part of r inside a width x height area; w or h is 0 when nothing is left.
inline BenchRect benchClip(BenchRect r, int width, int height) {
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.w, width), y1 = std::min(r.y + r.h, height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

inline void benchMakeImage(BenchImage &image, int width, int height, uint32_t colour = 0) {
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height), colour);
}

inline void benchFill(BenchImage &image, BenchRect r, uint32_t colour) {
    r = benchClip(r, image.width, image.height);
    for (int y = r.y; y < r.y + r.h; y++)
        std::fill_n(&image.at(r.x, y), r.w, colour);
}

// Copies the source area to (dx, dy) as it was before the copy, also where the two overlap;
// both areas are clipped to the picture as a client's blit would.
inline void benchCopy(BenchImage &image, BenchRect source, int dx, int dy) {
    BenchRect s = benchClip(source, image.width, image.height);
    std::vector<uint32_t> saved(size_t(s.w) * size_t(s.h));
    for (int y = 0; y < s.h; y++)
        std::copy_n(&image.at(s.x, s.y + y), s.w, &saved[size_t(y) * size_t(s.w)]);
    BenchRect d =
        benchClip({dx + (s.x - source.x), dy + (s.y - source.y), s.w, s.h}, image.width, image.height);
    int offsetX = d.x - (dx + (s.x - source.x)), offsetY = d.y - (dy + (s.y - source.y));
    for (int y = 0; y < d.h; y++)
        std::copy_n(&saved[size_t(y + offsetY) * size_t(s.w) + size_t(offsetX)], d.w,
                    &image.at(d.x, d.y + y));
}

// Writes image as a binary PPM (P6); 1 on success.
inline int benchWritePpm(const BenchImage &image, const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    for (uint32_t p : image.pixels) {
        const uint8_t rgb[3] = {uint8_t(benchRed(p)), uint8_t(benchGreen(p)), uint8_t(benchBlue(p))};
        fwrite(rgb, 1, 3, file);
    }
    return fclose(file) == 0;
}
