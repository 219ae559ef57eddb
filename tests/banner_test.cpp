// The banner over the view's bottom rows: its bar, its glyphs as drawn by hand, characters
// outside its font, and text longer than the view is wide.
#include "banner.h"
#include "banner_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A 320 x 240 surface of bits per pixel, filled with a colour the banner never draws.
struct Screen {
    SDL_Surface *surface;
    explicit Screen(int bits) {
        surface = bits == 16 ? SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0)
                             : SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0x00, 0x80, 0x00));
    }
    ~Screen() { SDL_FreeSurface(surface); }
    uint32_t rgb(int x, int y) const {
        const auto *row = static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch;
        uint32_t pixel = surface->format->BytesPerPixel == 2 ? reinterpret_cast<const uint16_t *>(row)[x]
                                                             : reinterpret_cast<const uint32_t *>(row)[x];
        uint8_t r, g, b;
        SDL_GetRGB(pixel, surface->format, &r, &g, &b);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    std::string differenceFrom(const char *const picture[kBannerRows], bool wholeBar) const {
        return bannerDifference([this](int x, int y) { return rgb(x, y); }, picture, wholeBar);
    }
};

}  // namespace

TEST(Banner, DrawsItsTextOnADarkBarOverTheBottomTwelveRows) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        Screen screen(bits);
        const uint32_t background = screen.rgb(0, 0);
        drawBanner(screen.surface, 320, 240, "link lost");
        EXPECT_EQ(screen.differenceFrom(kLinkLostBanner, true), "");
        for (int x : {0, 160, 319})
            EXPECT_EQ(screen.rgb(x, 227), background) << "above the bar, at " << x;
    }
}

// Bytes outside printable ASCII (a server's reason may hold any) show as '?'; a text wider
// than the view ends at its last whole cell, 52 of them, with the bar's margin after it.
TEST(Banner, ShowsOtherBytesAsAQuestionMarkAndCutsWhatDoesNotFit) {
    Screen questions(32), others(32);
    drawBanner(questions.surface, 320, 240, "??");
    drawBanner(others.surface, 320, 240, "\x01\xE9");
    for (int y = 228; y < 240; y++)
        for (int x = 0; x < 20; x++)
            ASSERT_EQ(others.rgb(x, y), questions.rgb(x, y)) << x << ", " << y;

    Screen wide(32);
    drawBanner(wide.surface, 320, 240, std::string(60, 'H').c_str());
    // 'H': a column of ink at its left and right edge, from the bar's third row on.
    EXPECT_EQ(wide.rgb(2 + 6 * 51, 230), kBannerInkRgb) << "the 52nd glyph";
    EXPECT_EQ(wide.rgb(2 + 6 * 51 + 4, 236), kBannerInkRgb);
    for (int x = 2 + 6 * 52; x < 320; x++)
        for (int y = 228; y < 240; y++)
            ASSERT_EQ(wide.rgb(x, y), kBannerBarRgb) << "past the last glyph at " << x << ", " << y;
}
