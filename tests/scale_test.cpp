// Box-average scaling: the fit, exact averages on small sources and on wide rows in 32, 24
// and 16 bits, boxes too large for the fast path, 1:1 for small sources, a partial redraw,
// and the mapping of rectangles and points between source and area.
#include "scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface *surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

Surface makeSurface(int width, int height, int bits, uint32_t r, uint32_t g, uint32_t b) {
    Surface surface(SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, bits, r, g, b, 0));
    EXPECT_NE(surface, nullptr);
    return surface;
}

// 32 bits with a channel in each of the first three bytes, on hosts of either byte order.
Surface makeSurface32(int width, int height) {
    constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return makeSurface(width, height, 32, little ? 0xFF : 0xFF000000, little ? 0xFF00 : 0xFF0000,
                       little ? 0xFF0000 : 0xFF00);
}

uint8_t *at(SDL_Surface *s, int x, int y) {
    return static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
}

std::vector<uint8_t> bytesAt(SDL_Surface *s, int x, int y) {
    uint8_t *p = at(s, x, y);
    return std::vector<uint8_t>(p, p + s->format->BytesPerPixel);
}

uint16_t wordAt(SDL_Surface *s, int x, int y) {
    uint16_t value;
    memcpy(&value, at(s, x, y), sizeof value);
    return value;
}

void fill(SDL_Surface *s, uint8_t byte) { memset(s->pixels, byte, size_t(s->pitch) * size_t(s->h)); }

// Byte k of each pixel (x, y) becomes value(x, y, k).
template <typename Value> void paintBytes(SDL_Surface *s, Value value) {
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            for (int k = 0; k < s->format->BytesPerPixel; k++)
                at(s, x, y)[k] = uint8_t(value(x, y, k));
}

// The fit of all of source into target's area, after redrawing all of it there.
ScaleFit scaleAll(SDL_Surface *source, SDL_Surface *target) {
    ScaleFit fit;
    fitScale(&fit, source->w, source->h, target->w, target->h);
    SDL_Rect all = {0, 0, Uint16(source->w), Uint16(source->h)};
    scaleRect(&fit, source, target, &all);
    return fit;
}

// The 7 x 5 source of the average tests, byte by byte in memory.
uint8_t sourceByte(int x, int y, int k) {
    switch (k) {
    case 0:
        return uint8_t(10 * x + y);
    case 1:
        return 255;  // a box of 255s stays 255: no lane overflows
    case 2:
        return uint8_t((x * 37 + y * 91) % 256);
    default:
        return uint8_t(x * y * 13 % 256);
    }
}

}  // namespace

TEST(ScaleFit, KeepsTheAspectAndCentres) {
    struct {
        int width, height, areaWidth, areaHeight;
        SDL_Rect picture;
    } cases[] = {
        {1920, 1080, 320, 240, {0, 30, 320, 180}},  // wider than the area: bars above and below
        {2560, 1440, 320, 240, {0, 30, 320, 180}},
        {1024, 768, 320, 240, {0, 0, 320, 240}},   // the area's own aspect
        {300, 500, 320, 240, {88, 0, 144, 240}},   // taller: bars left and right
        {400, 100, 320, 240, {0, 80, 320, 80}},    // wider than the area, lower than it
        {321, 240, 320, 240, {0, 0, 320, 239}},    // one column too many: 239.25 rows, rounded down
        {5000, 10, 320, 240, {0, 119, 320, 1}},    // a side never shrinks below one pixel
        {200, 150, 320, 240, {60, 45, 200, 150}},  // fits: 1:1, centred
        {320, 240, 320, 240, {0, 0, 320, 240}},    // exactly the area
        {1, 1, 320, 240, {159, 119, 1, 1}},
        {7, 5, 3, 3, {0, 0, 3, 2}},  // odd sizes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ScaleFit fit;
        fitScale(&fit, c.width, c.height, c.areaWidth, c.areaHeight);
        EXPECT_EQ(fit.picture.x, c.picture.x);
        EXPECT_EQ(fit.picture.y, c.picture.y);
        EXPECT_EQ(fit.picture.w, c.picture.w);
        EXPECT_EQ(fit.picture.h, c.picture.h);
    }
}

// 7 x 5 into 3 x 3: columns of 2, 2 and 3 source pixels, rows of 2 and 3, so boxes of 4, 6 and
// 9 pixels; averages rounded to the nearest (the first box's 5.5 gives 6).
TEST(ScaleRect, ExactAveragesOnOddBoxes32And24Bits) {
    const std::vector<std::vector<uint8_t>> expected[2] = {
        {{6, 255, 64, 3}, {26, 255, 138, 16}, {51, 255, 145, 33}},
        {{8, 255, 121, 20}, {28, 255, 110, 98}, {53, 255, 117, 138}},
    };
    for (int bits : {32, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        Surface source = bits == 32 ? makeSurface32(7, 5) : makeSurface(7, 5, 24, 0xFF0000, 0xFF00, 0xFF);
        Surface target = bits == 32 ? makeSurface32(3, 3) : makeSurface(3, 3, 24, 0xFF0000, 0xFF00, 0xFF);
        const int bytes = bits / 8;
        paintBytes(source.get(), sourceByte);
        fill(target.get(), 0xEE);
        scaleAll(source.get(), target.get());
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 3; i++) {
                std::vector<uint8_t> want(expected[j][size_t(i)].begin(),
                                          expected[j][size_t(i)].begin() + bytes);
                EXPECT_EQ(bytesAt(target.get(), i, j), want) << "box (" << i << ", " << j << ")";
            }
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(bytesAt(target.get(), i, 2), std::vector<uint8_t>(size_t(bytes), 0xEE))
                << "below the picture";
    }
}

// 16 bits, 5:6:5: each field is averaged as it is stored.
TEST(ScaleRect, ExactAveragesOfPackedFields) {
    Surface source = makeSurface(7, 5, 16, 0xF800, 0x07E0, 0x001F);
    Surface target = makeSurface(3, 3, 16, 0xF800, 0x07E0, 0x001F);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            // red (x + y) % 32, green (9x + 5y) % 64, blue 3xy % 32
            auto value = uint16_t((x + y) % 32 << 11 | (x * 9 + y * 5) % 64 << 5 | x * y * 3 % 32);
            memcpy(at(source.get(), x, y), &value, sizeof value);
        }
    scaleAll(source.get(), target.get());
    const uint16_t expected[2][3] = {{0x08E1, 0x1B24, 0x3608}, {0x2285, 0x34D1, 0x4411}};
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(wordAt(target.get(), i, j), expected[j][i]) << "box (" << i << ", " << j << ")";
}

// Rows wide enough for every step of the fast paths, side by side and one by one: 50 x 4
// into 10 x 2, boxes of 5 x 4.
TEST(ScaleRect, ExactAveragesAcrossWideRows) {
    Surface source32 = makeSurface32(50, 4), target32 = makeSurface32(10, 2);
    paintBytes(source32.get(), [](int x, int y, int k) { return (x * 13 + y * 29 + k * 71) % 256; });
    scaleAll(source32.get(), target32.get());
    const std::vector<uint8_t> expected32[10] = {
        {70, 141, 186, 103}, {135, 180, 97, 92},  {174, 104, 86, 157}, {124, 80, 151, 170},
        {74, 145, 164, 82},  {139, 184, 101, 96}, {178, 95, 90, 161},  {115, 84, 155, 162},
        {78, 149, 168, 86},  {143, 175, 93, 100},
    };
    Surface source16 = makeSurface(50, 4, 16, 0xF800, 0x07E0, 0x001F),
            target16 = makeSurface(10, 2, 16, 0xF800, 0x07E0, 0x001F);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 50; x++) {
            // red (x + 3y) % 32, green (5x + y) % 64, blue xy % 32
            auto value = uint16_t((x + 3 * y) % 32 << 11 | (5 * x + y) % 64 << 5 | x * y % 32);
            memcpy(at(source16.get(), x, y), &value, sizeof value);
        }
    scaleAll(source16.get(), target16.get());
    const uint16_t expected16[10] = {0x3983, 0x64AB, 0x8C8C, 0xB2EB, 0xBE0C,
                                     0x8251, 0x444A, 0x54E8, 0x7A8C, 0xA5AB};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(bytesAt(target32.get(), i, 0), expected32[i]) << "32 bits, box " << i;
        EXPECT_EQ(wordAt(target16.get(), i, 0), expected16[i]) << "16 bits, box " << i;
    }
}

// Boxes of 300 pixels: 255s would overflow a 16-bit sum, so they take the wide path.
TEST(ScaleRect, BoxesTooLargeForSixteenBitSums) {
    Surface source = makeSurface32(600, 1);
    Surface target = makeSurface32(2, 2);
    paintBytes(source.get(), [](int x, int, int k) {
        const int bytes[4] = {255, x < 300 ? 0 : 200, x % 2 == 1 ? 255 : 0, 0};  // the third: 127.5, up
        return bytes[k];
    });
    ScaleFit fit = scaleAll(source.get(), target.get());
    ASSERT_EQ(fit.picture.w, 2);
    ASSERT_EQ(fit.picture.h, 1);
    EXPECT_FALSE(fit.smallBoxes);
    EXPECT_EQ(bytesAt(target.get(), 0, 0), (std::vector<uint8_t>{255, 0, 128, 0}));
    EXPECT_EQ(bytesAt(target.get(), 1, 0), (std::vector<uint8_t>{255, 200, 128, 0}));
}

TEST(ScaleRect, SmallSourceIsCopiedOneToOneAtTheCentre) {
    Surface source = makeSurface32(3, 2);
    Surface target = makeSurface32(5, 4);
    paintBytes(source.get(), [](int x, int y, int k) { return x * 50 + y * 7 + k; });
    fill(target.get(), 0xEE);
    scaleAll(source.get(), target.get());
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++) {
            bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(bytesAt(target.get(), x, y),
                      inside ? bytesAt(source.get(), x - 1, y - 1) : std::vector<uint8_t>(4, 0xEE))
                << "(" << x << ", " << y << ")";
        }
}

// 40 x 30 into 8 x 6, boxes of 5 x 5: a change of x 12..20 on row 7 touches the boxes of
// columns 2 to 4 in row 1, and only those are redrawn, as the whole redraw has them.
TEST(ScaleRect, AnUpdateRedrawsOnlyTheBoxesItTouches) {
    Surface source = makeSurface32(40, 30);
    paintBytes(source.get(), [](int x, int y, int k) { return x * 7 + y * 3 + k * 50; });
    Surface all = makeSurface32(8, 6);
    ScaleFit fit = scaleAll(source.get(), all.get());
    Surface part = makeSurface32(8, 6);
    fill(part.get(), 0xEE);
    SDL_Rect change = {12, 7, 9, 1};
    scaleRect(&fit, source.get(), part.get(), &change);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            bool touched = y == 1 && x >= 2 && x <= 4;
            EXPECT_EQ(bytesAt(part.get(), x, y),
                      touched ? bytesAt(all.get(), x, y) : std::vector<uint8_t>(4, 0xEE))
                << "(" << x << ", " << y << ")";
        }
    // A change outside the source redraws nothing.
    fill(part.get(), 0xEE);
    SDL_Rect outside = {40, 0, 10, 30};
    scaleRect(&fit, source.get(), part.get(), &outside);
    EXPECT_EQ(bytesAt(part.get(), 7, 5), std::vector<uint8_t>(4, 0xEE));
}

// The frame of a 320 x 240 view: the boxes its pixels fall in, past the picture's edge too.
TEST(ScaleMapping, RectanglesToTheBoxesTheyTouch) {
    struct {
        int width, height;
        SDL_Rect rect, expected;
    } cases[] = {
        {1920, 1080, {0, 0, 320, 240}, {0, 30, 54, 40}},          // 6 x 6 boxes: 320 ends inside box 53
        {1920, 1080, {1600, 840, 320, 240}, {266, 170, 54, 40}},  // the bottom-right corner
        {1920, 1080, {1900, 0, 320, 240}, {316, 30, 54, 40}},     // past the right edge
        {1920, 1080, {6, 6, 1, 1}, {1, 31, 1, 1}},                // one pixel: one box
        {1024, 768, {100, 50, 320, 240}, {31, 15, 101, 76}},      // boxes of 3.2: 31.25 to 131.25
        {200, 150, {0, 0, 320, 240}, {60, 45, 320, 240}},         // 1:1
        {200, 150, {10, 20, 0, 5}, {60, 45, 0, 0}},               // empty
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << " at " << c.rect.x << ", " << c.rect.y);
        ScaleFit fit;
        fitScale(&fit, c.width, c.height, 320, 240);
        SDL_Rect got = scaledRect(&fit, &c.rect);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.w, c.expected.w);
        EXPECT_EQ(got.h, c.expected.h);
    }
}

TEST(ScaleMapping, PointsBackToTheFirstPixelOfTheirBox) {
    struct {
        int width, height;
        int px, py;
        int x, y;
    } cases[] = {
        {1920, 1080, 0, 30, 0, 0},          {1920, 1080, 160, 120, 960, 540},
        {1920, 1080, 319, 209, 1914, 1074},  // the last box
        {1920, 1080, 100, 10, 600, 0},       // above the picture: its top edge
        {1920, 1080, -5, 230, 0, 1074},      // left of it and below: the bottom-left corner
        {1920, 1080, 400, 300, 1914, 1074},  // past the view's area
        {1024, 768, 33, 17, 105, 54},        // boxes of 3.2: 105.6 and 54.4 round down
        {200, 150, 60, 45, 0, 0},            // 1:1
        {200, 150, 259, 194, 199, 149},     {200, 150, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.px << ", " << c.py);
        ScaleFit fit;
        fitScale(&fit, c.width, c.height, 320, 240);
        int x = -1, y = -1;
        unscalePoint(&fit, c.px, c.py, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}
