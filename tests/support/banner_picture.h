// The banner as the tests expect it on a screen: its texts drawn by hand, '#' for the ink
// and '.' for the bar, over the view's bottom 12 rows from its left edge, and the comparison
// of a screen with such a picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr int kBannerRows = 12;
constexpr uint32_t kBannerBarRgb = 0x181818;
constexpr uint32_t kBannerInkRgb = 0xFFFFFF;

// "link lost", its margins included.
extern const char *const kLinkLostBanner[kBannerRows];
// "reconnecting...", which a try's count follows.
extern const char *const kReconnectingBanner[kBannerRows];
// "not encrypted": a session in the clear, for its first seconds.
extern const char *const kNotEncryptedBanner[kBannerRows];

// The first pixel of the 320 x 240 view's bottom rows that differs from picture, as rgbAt(x,
// y) reads the screen (0xRRGGBB); "" when none does. Right of the picture the bar goes on to
// the view's edge when wholeBar; otherwise nothing there is looked at.
std::string bannerDifference(const std::function<uint32_t(int, int)> &rgbAt,
                             const char *const picture[kBannerRows], bool wholeBar);
