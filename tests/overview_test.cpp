// The overview's picture on the backdrop colour, its redraw of an update, the frame of the
// viewport, clipped to the picture, and the viewport a press picks.
#include "overview.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kFrameRgb = 0xFF00FF;
constexpr uint32_t kBackdropRgb = 0xF00014;

SDL_Surface *makeSurface(int width, int height) {
    SDL_Surface *surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_NE(surface, nullptr);
    return surface;
}

uint32_t rgbAt(const SDL_Surface *s, int x, int y) {
    uint32_t pixel = static_cast<const uint32_t *>(s->pixels)[y * s->pitch / 4 + x];
    uint8_t r, g, b;
    SDL_GetRGB(pixel, s->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void fillRgb(SDL_Surface *s, SDL_Rect rect, uint32_t rgb) {
    SDL_FillRect(s, &rect, SDL_MapRGB(s->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
}

// A 40 x 20 framebuffer mirrored in a larger backdrop, scaled into an 8 x 6 area: boxes of
// 5 x 5, the picture 8 x 4 at (0, 1).
struct SmallOverview {
    SDL_Surface *backdrop = makeSurface(50, 30);
    Overview overview{};
    SmallOverview() {
        fillRgb(backdrop, {0, 0, 50, 30}, 0x123456);  // beyond the framebuffer: never shown
        fillRgb(backdrop, {0, 0, 40, 20}, 0x00FF00);
        Uint32 colour = SDL_MapRGB(backdrop->format, 0xF0, 0x00, 0x14);
        EXPECT_EQ(showOverview(&overview, backdrop, 40, 20, 8, 6, colour), 1);
    }
    ~SmallOverview() {
        hideOverview(&overview);
        SDL_FreeSurface(backdrop);
    }
};

}  // namespace

TEST(Overview, ShowsTheFramebufferScaledOnTheBackdropColour) {
    SmallOverview s;
    const SDL_Surface *picture = s.overview.picture;
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->w, 8);
    ASSERT_EQ(picture->h, 6);
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(rgbAt(picture, x, 0), kBackdropRgb) << x;
        for (int y = 1; y < 5; y++)
            EXPECT_EQ(rgbAt(picture, x, y), 0x00FF00u) << x << ", " << y;
        EXPECT_EQ(rgbAt(picture, x, 5), kBackdropRgb) << x;
    }
    // A blue 5 x 5 at (12, 7) covers 9, 6, 6 and 4 pixels of the four 5 x 5 boxes around
    // it, at (2, 2), (3, 2), (2, 3) and (3, 3) of the area: only they are redrawn, each the
    // average of its blue and green pixels.
    fillRgb(s.backdrop, {12, 7, 5, 5}, 0x0000FF);
    SDL_Rect updated = {12, 7, 5, 5};
    updateOverview(&s.overview, s.backdrop, &updated);
    for (int y = 1; y < 5; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t want = 0x00FF00;
            if (x == 2 && y == 2)
                want = 0x00A35C;  // green 255 * 16 / 25 = 163.2, blue 255 * 9 / 25 = 91.8
            else if ((x == 3 && y == 2) || (x == 2 && y == 3))
                want = 0x00C23D;  // 6 blue: 193.8 and 61.2
            else if (x == 3 && y == 3)
                want = 0x00D629;  // 4 blue: 214.2 and 40.8
            EXPECT_EQ(rgbAt(s.overview.picture, x, y), want) << x << ", " << y;
        }
    hideOverview(&s.overview);
    EXPECT_EQ(s.overview.picture, nullptr);
    hideOverview(&s.overview);  // twice is safe
}

// The frame is one pixel wide, on the boxes the viewport's pixels fall in; what lies outside
// the picture is clipped, and the screen beyond the picture is not touched.
TEST(Overview, FrameMarksTheViewportClippedToThePicture) {
    struct {
        const char *name;
        SDL_Rect viewport;  // in framebuffer coordinates
        SDL_Rect frame;     // on the screen, before clipping
    } cases[] = {
        {"inside", {5, 0, 25, 20}, {1, 1, 5, 4}},
        {"past the right edge", {30, 0, 25, 20}, {6, 1, 5, 4}},
        {"past the bottom edge", {0, 10, 10, 20}, {0, 3, 2, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SmallOverview s;
        SDL_Surface *screen = makeSurface(12, 10);
        fillRgb(screen, {0, 0, 12, 10}, 0x777777);
        drawOverview(&s.overview, screen, &c.viewport);
        const SDL_Rect &f = c.frame;
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 12; x++) {
                bool inFrame = x >= f.x && x < f.x + f.w && y >= f.y && y < f.y + f.h;
                bool edge = inFrame && (x == f.x || x == f.x + f.w - 1 || y == f.y || y == f.y + f.h - 1);
                uint32_t want = x >= 8 || y >= 6 ? 0x777777u  // beyond the picture: untouched
                                : edge           ? kFrameRgb
                                                 : rgbAt(s.overview.picture, x, y);
                EXPECT_EQ(rgbAt(screen, x, y), want) << x << ", " << y;
            }
        SDL_FreeSurface(screen);
    }
}

TEST(Overview, APressCentresTheViewportOnItsPointWithinTheFramebuffer) {
    struct {
        int width, height;  // the framebuffer
        int px, py;         // the press
        Sint16 x, y;        // the viewport's new origin
    } cases[] = {
        {1920, 1080, 160, 120, 800, 420},   // (960, 540) at the view's centre
        {1920, 1080, 0, 30, 0, 0},          // the top-left corner: kept at 0
        {1920, 1080, 319, 209, 1600, 840},  // the bottom-right: kept within 1920 x 1080
        {1920, 1080, -10, 500, 0, 840},     // outside: the nearest edge point, (0, 1074)
        {1920, 1080, 100, 5, 440, 0},       // above the picture: (600, 0)
        {300, 500, 160, 120, 0, 130},       // narrower than the view: x stays 0
        {200, 150, 150, 100, 0, 0},         // smaller than the view, shown 1:1
        {1024, 768, 33, 17, 0, 0},          // (105, 54): both less than half the view
        {1024, 768, 250, 200, 640, 520},    // (800, 640): centred
        {1024, 768, 319, 239, 704, 528},    // (1020, 764): at the right and bottom limits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.px << ", " << c.py);
        Overview overview{};
        fitScale(&overview.fit, c.width, c.height, 320, 240);
        SDL_Rect viewport = {7, 7, 320, 240};
        pickViewport(&overview, c.px, c.py, &viewport);
        EXPECT_EQ(viewport.x, c.x);
        EXPECT_EQ(viewport.y, c.y);
        EXPECT_EQ(viewport.w, 320);
        EXPECT_EQ(viewport.h, 240);
    }
}
