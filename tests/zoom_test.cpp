// The half-size view's scaling: exact 2 x 2 averages in 32 and 16 bits at every row length
// the vector steps leave over, every rounding case of a box, the redraw of an update's boxes
// only, the part kept inside the backdrop, and a desktop's odd edge averaged with the backdrop.
#include "zoom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface *surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A pixel format by its masks: the tests' sources and pictures.
struct Format {
    const char *name;
    int bits;
    uint32_t r, g, b;
};
constexpr bool kLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
const Format kFormats[] = {
    {"32 bits, red in the first byte", 32, kLittle ? 0xFFu : 0xFF000000u, kLittle ? 0xFF00u : 0xFF0000u,
     kLittle ? 0xFF0000u : 0xFF00u},
    {"32 bits, blue in the first byte", 32, 0xFF0000, 0xFF00, 0xFF},
    {"16 bits, 5:6:5", 16, 0xF800, 0x07E0, 0x001F},
    {"16 bits, 5:5:5", 16, 0x7C00, 0x03E0, 0x001F},
    {"16 bits, blue on top, 5:6:5", 16, 0x001F, 0x07E0, 0xF800},
};

Surface makeSurface(const Format &f, int width, int height) {
    Surface surface(SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, f.bits, f.r, f.g, f.b, 0));
    EXPECT_NE(surface, nullptr);
    return surface;
}

uint32_t pixelAt(const SDL_Surface *s, int x, int y) {
    const uint8_t *p = static_cast<const uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    if (s->format->BytesPerPixel == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void setPixel(SDL_Surface *s, int x, int y, uint32_t value) {
    uint8_t *p = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    if (s->format->BytesPerPixel == 2) {
        auto v = uint16_t(value);
        memcpy(p, &v, 2);
    } else {
        memcpy(p, &value, 4);
    }
}

// What a box of four pixels must average to: each of the four bytes of a 32-bit pixel, each
// field of a 16-bit one, (sum + 2) / 4. Worked out here, field by field, from the masks.
uint32_t boxAverage(const SDL_PixelFormat *format, const uint32_t corners[4]) {
    if (format->BytesPerPixel == 4) {
        uint32_t value = 0;
        for (int k = 0; k < 4; k++) {
            uint32_t sum = 0;
            for (int n = 0; n < 4; n++)
                sum += corners[n] >> (8 * k) & 0xFF;
            value |= (sum + 2) / 4 << (8 * k);
        }
        return value;
    }
    uint32_t value = 0;
    for (uint32_t mask : {format->Rmask, format->Gmask, format->Bmask}) {
        const int shift = __builtin_ctz(mask);
        uint32_t sum = 0;
        for (int n = 0; n < 4; n++)
            sum += (corners[n] & mask) >> shift;
        value |= (sum + 2) / 4 << shift;
    }
    return value;
}

// The first picture pixel that is not its box's average, or "".
std::string firstWrongBox(const SDL_Surface *source, const SDL_Surface *picture, SDL_Rect boxes) {
    for (int y = boxes.y; y < boxes.y + boxes.h; y++)
        for (int x = boxes.x; x < boxes.x + boxes.w; x++) {
            const uint32_t corners[4] = {pixelAt(source, 2 * x, 2 * y), pixelAt(source, 2 * x + 1, 2 * y),
                                         pixelAt(source, 2 * x, 2 * y + 1),
                                         pixelAt(source, 2 * x + 1, 2 * y + 1)};
            const uint32_t want = boxAverage(source->format, corners);
            // The unused byte of a 32-bit pixel is averaged too, and counts for nothing.
            const uint32_t used = source->format->BytesPerPixel == 4
                                      ? source->format->Rmask | source->format->Gmask | source->format->Bmask
                                      : 0xFFFF;
            if ((pixelAt(picture, x, y) & used) != (want & used))
                return "box (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(pixelAt(picture, x, y)) + ", want " + std::to_string(want);
        }
    return "";
}

void fillRandom(SDL_Surface *s, uint32_t seed) {
    std::mt19937 random(seed);
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            setPixel(s, x, y, uint32_t(random()));
}

}  // namespace

// Every row length from one box to past two of the widest vector step, so that each way the
// steps leave boxes over is met, on rows of random pixels.
TEST(HalfSize, ExactAveragesAtEveryRowLength) {
    for (const Format &f : kFormats)
        for (int width = 1; width <= 20; width++) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << width << " boxes a row");
            Surface source = makeSurface(f, 2 * width, 6), picture = makeSurface(f, width, 3);
            fillRandom(source.get(), uint32_t(width * 31 + f.bits));
            ScaleFit fit;
            fitScale(&fit, 2 * width, 6, width, 3);
            ASSERT_EQ(fit.picture.w, width);
            const SDL_Rect all = {0, 0, Uint16(2 * width), 6};
            scaleRect(&fit, source.get(), picture.get(), &all);
            EXPECT_EQ(firstWrongBox(source.get(), picture.get(), {0, 0, Uint16(width), 3}), "");
        }
}

// Every combination of four corner values that a box's rounding can meet: the lowest, the
// highest, and values on both sides of each carry, in every byte or field at once.
TEST(HalfSize, EveryRoundingOfABox) {
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        const bool bytes = f.bits == 32;
        const std::vector<uint32_t> levels = bytes ? std::vector<uint32_t>{0, 1, 2, 3, 127, 128, 254, 255}
                                                   : std::vector<uint32_t>{0, 1, 2, 3, 15, 16, 30, 31};
        const int count = int(levels.size());
        const int boxes = count * count * count * count;  // 4096: one row of 64 x 64
        Surface source = makeSurface(f, 128, 128), picture = makeSurface(f, 64, 64);
        for (int box = 0; box < boxes; box++) {
            const int bx = box % 64, by = box / 64;
            for (int corner = 0, rest = box; corner < 4; corner++, rest /= count) {
                const uint32_t level = levels[size_t(rest % count)];
                // The same level in every byte, or in every field (within its width).
                uint32_t value = 0;
                if (bytes) {
                    value = level * 0x01010101u;
                } else {
                    for (uint32_t mask : {f.r, f.g, f.b})
                        value |= (level << __builtin_ctz(mask)) & mask;
                }
                setPixel(source.get(), 2 * bx + corner % 2, 2 * by + corner / 2, value);
            }
        }
        ScaleFit fit;
        fitScale(&fit, 128, 128, 64, 64);
        const SDL_Rect all = {0, 0, 128, 128};
        scaleRect(&fit, source.get(), picture.get(), &all);
        EXPECT_EQ(firstWrongBox(source.get(), picture.get(), {0, 0, 64, 64}), "");
    }
}

// An update redraws the boxes it touches, whole, and nothing else; its part outside the
// shown part of the backdrop counts for nothing.
TEST(HalfSize, AnUpdateRedrawsOnlyTheBoxesItTouchesInThePart) {
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        Surface backdrop = makeSurface(f, 100, 60);
        fillRandom(backdrop.get(), 7);
        ZoomView zoom{};
        const SDL_Rect part = {11, 5, 64, 48};
        ASSERT_EQ(showZoom(&zoom, backdrop.get(), &part), 1);
        ASSERT_NE(zoom.picture, nullptr);
        ASSERT_EQ(zoom.picture->w, 32);
        ASSERT_EQ(zoom.picture->h, 24);
        EXPECT_EQ(zoom.shown.x, 11);
        // What the picture shows is the part's boxes from (11, 5) on.
        Surface shown = makeSurface(f, 64, 48);
        SDL_Rect from = part, to = {0, 0, 0, 0};
        SDL_BlitSurface(backdrop.get(), &from, shown.get(), &to);
        EXPECT_EQ(firstWrongBox(shown.get(), zoom.picture, {0, 0, 32, 24}), "");

        // Changed pixels, then an update of (20, 10) 5 x 3 and one wholly outside: only the boxes
        // of part columns 9..13 and rows 5..7, (4..6, 2..3) of the picture, are redrawn.
        fillRandom(backdrop.get(), 8);
        const SDL_Rect updated = {20, 10, 5, 3}, outside = {80, 0, 20, 60};
        updateZoom(&zoom, &updated);
        updateZoom(&zoom, &outside);
        SDL_Rect again = part;
        to = {0, 0, 0, 0};
        SDL_BlitSurface(backdrop.get(), &again, shown.get(), &to);
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 32; x++) {
                const bool redrawn = x >= 4 && x <= 6 && y >= 2 && y <= 3;
                const std::string wrong =
                    firstWrongBox(shown.get(), zoom.picture, {Sint16(x), Sint16(y), 1, 1});
                EXPECT_EQ(wrong.empty(), redrawn) << x << ", " << y;
            }
        hideZoom(&zoom);
        EXPECT_EQ(zoom.picture, nullptr);
        hideZoom(&zoom);  // twice is safe
    }
}

// The shown part stays inside the backdrop: a place past its right or bottom edge, or before
// its origin, moves in as little as it takes.
TEST(HalfSize, ThePartStaysInsideTheBackdrop) {
    Surface backdrop = makeSurface(kFormats[0], 2000, 1080);
    struct {
        SDL_Rect part;
        Sint16 x, y;
    } cases[] = {
        {{0, 0, 640, 480}, 0, 0},           {{1360, 600, 640, 480}, 1360, 600},
        {{1361, 601, 640, 480}, 1360, 600}, {{30000, 5, 640, 480}, 1360, 5},
        {{-4, -1, 640, 480}, 0, 0},
    };
    for (const auto &c : cases) {
        const SDL_Rect within = zoomWithin(backdrop.get(), &c.part);
        EXPECT_EQ(within.x, c.x) << c.part.x;
        EXPECT_EQ(within.y, c.y) << c.part.y;
        EXPECT_EQ(within.w, 640);
        EXPECT_EQ(within.h, 480);
    }
}

// A desktop of odd width mirrored in a larger backdrop: the boxes across its right edge are
// half desktop and half backdrop colour, and beyond it all backdrop colour.
TEST(HalfSize, ADesktopsOddEdgeIsAveragedWithTheBackdrop) {
    const Format &f = kFormats[1];  // 0xRRGGBB words
    Surface backdrop = makeSurface(f, 40, 20);
    SDL_FillRect(backdrop.get(), nullptr, 0xF00014);
    SDL_Rect desktop = {0, 0, 25, 20};
    SDL_FillRect(backdrop.get(), &desktop, 0x00FF00);
    ZoomView zoom{};
    const SDL_Rect part = {10, 0, 20, 20};
    ASSERT_EQ(showZoom(&zoom, backdrop.get(), &part), 1);
    EXPECT_EQ(pixelAt(zoom.picture, 6, 3) & 0xFFFFFF, 0x00FF00u);  // columns 22 and 23
    // 24 and 25: red (2 x 240 + 2) / 4, green (2 x 255 + 2) / 4, blue (2 x 20 + 2) / 4.
    EXPECT_EQ(pixelAt(zoom.picture, 7, 3) & 0xFFFFFF, 0x78800Au);
    EXPECT_EQ(pixelAt(zoom.picture, 8, 3) & 0xFFFFFF, 0xF00014u);  // 26 and 27
    hideZoom(&zoom);
}
