// The banner: one line of text over the view's bottom rows, on a dark bar the view's full
// width, in a bitmap font of its own; it is drawn on the screen only, never into the backdrop.
#pragma once

#include <SDL.h>

// The rows of the view the banner covers, from its bottom edge.
constexpr int kBannerHeight = 12;
// Room for a banner's text and its terminator; what does not fit the view's width is cut.
constexpr int kBannerTextSize = 128;

// Draws text on the bar over the bottom kBannerHeight rows of the view of width x height at
// the screen's origin: white glyphs, 5 x 9 in cells 6 pixels wide, from 2 pixels in and 2
// rows down, as many as fit; a character outside printable ASCII shows as '?'.
void drawBanner(SDL_Surface *screen, int width, int height, const char *text);
