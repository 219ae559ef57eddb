// The overview's picture, its frame and the viewport a press picks.
#include "overview.h"

#include <algorithm>

// Magenta: against pure white it keeps 3.1:1 and against black 6.7:1, above the 3:1 that a
// mark needs to be seen, and no single colour keeps much more against both (4.6:1 at best).
// Of the colours that do, it is the hue desktops use least: text, windows and photos are
// seldom magenta, and the overview turns text into grey, from which a saturated hue stands
// out. It is also far in hue from the dark red backdrop around the picture.
constexpr uint8_t kFrameRed = 0xFF;
constexpr uint8_t kFrameGreen = 0x00;
constexpr uint8_t kFrameBlue = 0xFF;

int showOverview(Overview *overview, SDL_Surface *backdrop, int width, int height, int areaWidth,
                 int areaHeight, Uint32 backdropColour) {
    hideOverview(overview);
    // The scaling divides by the framebuffer's sides.
    if (width < 1 || height < 1)
        return 0;
    const SDL_PixelFormat *format = backdrop->format;
    overview->picture = SDL_CreateRGBSurface(0, areaWidth, areaHeight, format->BitsPerPixel, format->Rmask,
                                             format->Gmask, format->Bmask, 0);
    if (overview->picture == nullptr)
        return 0;
    SDL_FillRect(overview->picture, nullptr, backdropColour);
    fitScale(&overview->fit, width, height, areaWidth, areaHeight);
    const SDL_Rect all = {0, 0, Uint16(width), Uint16(height)};
    scaleRect(&overview->fit, backdrop, overview->picture, &all);
    return 1;
}

void updateOverview(Overview *overview, const SDL_Surface *backdrop, const SDL_Rect *updated) {
    if (overview->picture != nullptr)
        scaleRect(&overview->fit, backdrop, overview->picture, updated);
}

void hideOverview(Overview *overview) {
    SDL_FreeSurface(overview->picture);
    overview->picture = nullptr;
    overview->fit = ScaleFit{};
}

// rect clipped to the w x h at the origin; w or h 0 when nothing is left.
static SDL_Rect clipToArea(int x, int y, int w, int h, int areaWidth, int areaHeight) {
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + w, areaWidth), bottom = std::min(y + h, areaHeight);
    if (right <= left || bottom <= top)
        return SDL_Rect{0, 0, 0, 0};
    return SDL_Rect{Sint16(left), Sint16(top), Uint16(right - left), Uint16(bottom - top)};
}

void drawOverview(const Overview *overview, SDL_Surface *screen, const SDL_Rect *viewport) {
    SDL_Rect target = {0, 0, 0, 0};
    SDL_BlitSurface(overview->picture, nullptr, screen, &target);
    const SDL_Rect frame = scaledRect(&overview->fit, viewport);
    const int w = overview->picture->w, h = overview->picture->h;
    const Uint32 colour = SDL_MapRGB(screen->format, kFrameRed, kFrameGreen, kFrameBlue);
    const int right = frame.x + frame.w - 1, bottom = frame.y + frame.h - 1;
    SDL_Rect edges[] = {
        clipToArea(frame.x, frame.y, frame.w, 1, w, h),  // top
        clipToArea(frame.x, bottom, frame.w, 1, w, h),   // bottom
        clipToArea(frame.x, frame.y, 1, frame.h, w, h),  // left
        clipToArea(right, frame.y, 1, frame.h, w, h),    // right
    };
    for (SDL_Rect &edge : edges)
        if (edge.w > 0)
            SDL_FillRect(screen, &edge, colour);
}

// The origin that centres a view of `size` on `point`, kept within [0, extent - size].
static Sint16 centredOrigin(int point, int size, int extent) {
    return Sint16(std::max(0, std::min(point - size / 2, extent - size)));
}

void pickViewport(const Overview *overview, int px, int py, SDL_Rect *viewport) {
    int x = 0, y = 0;
    unscalePoint(&overview->fit, px, py, &x, &y);
    viewport->x = centredOrigin(x, viewport->w, overview->fit.sourceWidth);
    viewport->y = centredOrigin(y, viewport->h, overview->fit.sourceHeight);
}
