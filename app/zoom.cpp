// The half-size view's picture: the part of the backdrop it shows, box-averaged 2 x 2 by the
// overview's scaling, and its redraw of an update.
#include "zoom.h"

#include <algorithm>

SDL_Rect zoomWithin(const SDL_Surface *backdrop, const SDL_Rect *part) {
    SDL_Rect within = *part;
    within.x = Sint16(std::max(0, std::min(int(part->x), backdrop->w - part->w)));
    within.y = Sint16(std::max(0, std::min(int(part->y), backdrop->h - part->h)));
    return within;
}

// A surface over the backdrop's own pixels at the part's origin: the scaling reads its source
// from the origin of the surface it is given.
static SDL_Surface *partOf(SDL_Surface *backdrop, const SDL_Rect *part) {
    const SDL_PixelFormat *format = backdrop->format;
    auto *pixels = static_cast<uint8_t *>(backdrop->pixels) + part->y * backdrop->pitch +
                   part->x * format->BytesPerPixel;
    return SDL_CreateRGBSurfaceFrom(pixels, part->w, part->h, format->BitsPerPixel, backdrop->pitch,
                                    format->Rmask, format->Gmask, format->Bmask, 0);
}

int showZoom(ZoomView *zoom, SDL_Surface *backdrop, const SDL_Rect *part) {
    const SDL_Rect shown = zoomWithin(backdrop, part);
    const int width = shown.w / kZoomFactor, height = shown.h / kZoomFactor;
    const SDL_PixelFormat *format = backdrop->format;
    const bool keep = zoom->picture != nullptr && zoom->backdrop == backdrop && zoom->picture->w == width &&
                      zoom->picture->h == height;
    if (!keep) {
        hideZoom(zoom);
        zoom->picture = SDL_CreateRGBSurface(0, width, height, format->BitsPerPixel, format->Rmask,
                                             format->Gmask, format->Bmask, 0);
        if (zoom->picture == nullptr)
            return 0;
        fitScale(&zoom->fit, shown.w, shown.h, width, height);
    }
    SDL_FreeSurface(zoom->source);
    zoom->source = partOf(backdrop, &shown);
    if (zoom->source == nullptr) {
        hideZoom(zoom);
        return 0;
    }
    zoom->backdrop = backdrop;
    zoom->shown = shown;
    const SDL_Rect all = {0, 0, shown.w, shown.h};
    scaleRect(&zoom->fit, zoom->source, zoom->picture, &all);
    return 1;
}

void updateZoom(ZoomView *zoom, const SDL_Rect *updated) {
    if (zoom->picture == nullptr)
        return;
    // The part of the update that the shown part holds, in the part's own coordinates.
    const SDL_Rect &shown = zoom->shown;
    const int left = std::max<int>(updated->x, shown.x), top = std::max<int>(updated->y, shown.y);
    const int right = std::min(updated->x + updated->w, shown.x + shown.w);
    const int bottom = std::min(updated->y + updated->h, shown.y + shown.h);
    if (right <= left || bottom <= top)
        return;
    const SDL_Rect inPart = {Sint16(left - shown.x), Sint16(top - shown.y), Uint16(right - left),
                             Uint16(bottom - top)};
    scaleRect(&zoom->fit, zoom->source, zoom->picture, &inPart);
}

void hideZoom(ZoomView *zoom) {
    SDL_FreeSurface(zoom->source);
    SDL_FreeSurface(zoom->picture);
    zoom->source = nullptr;
    zoom->picture = nullptr;
    zoom->backdrop = nullptr;
    zoom->fit = ScaleFit{};
    zoom->shown = SDL_Rect{0, 0, 0, 0};
}

void drawZoom(const ZoomView *zoom, SDL_Surface *screen) {
    SDL_Rect target = {0, 0, 0, 0};
    SDL_BlitSurface(zoom->picture, nullptr, screen, &target);
}
