// Pixel work shared by the commit step and the decoders: fills and clipped copies written
// straight into the memory of the library's 32-bit surfaces, with SDL's clipping rules.
#pragma once

#include "internal.h"

#include <cstring>

// Address of pixel (x, y) of a 32-bit surface.
inline uint32_t *vncPixelAt(SDL_Surface *surface, int x, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch) + x;
}

// Fills width x height pixels from first, rows pitch pixels apart. The caller has clipped.
// Narrow areas (text strokes, one-pixel sub-rectangles) take a plain loop; wider rows go
// in blocks of one constant length, which the compiler turns into vector stores.
inline void vncFillPixels(uint32_t *first, int pitch, int width, int height, uint32_t colour) {
    if (width < 8) {
        for (; height > 0; height--, first += pitch)
            for (int i = 0; i < width; i++)
                first[i] = colour;
        return;
    }
    for (; height > 0; height--, first += pitch) {
        uint32_t *row = first;
        int left = width;
        for (; left >= 16; left -= 16, row += 16)
            for (int i = 0; i < 16; i++)
                row[i] = colour;
        for (; left >= 4; left -= 4, row += 4)
            for (int i = 0; i < 4; i++)
                row[i] = colour;
        for (; left > 0; left--)
            *row++ = colour;
    }
}

// Copies width x height pixels between surfaces' memory, rows toPitch and fromPitch pixels
// apart; the areas do not overlap. Blocks of one constant length are copied inline with
// vector moves: a library memcpy of a long row costs about one instruction per byte where
// it uses string instructions.
inline void vncCopyPixels(uint32_t *to, int toPitch, const uint32_t *from, int fromPitch, int width,
                          int height) {
    if (toPitch == width && fromPitch == width) {
        width *= height;
        height = 1;
    }
    for (; height > 0; height--, to += toPitch, from += fromPitch) {
        uint32_t *d = to;
        const uint32_t *s = from;
        int left = width;
        for (; left >= 16; left -= 16, d += 16, s += 16)
            memcpy(d, s, 64);
        for (; left >= 4; left -= 4, d += 4, s += 4)
            memcpy(d, s, 16);
        for (; left > 0; left--)
            *d++ = *s++;
    }
}

// SDL_FillRect on a 32-bit surface: {x, y, width, height} taken as an SDL rectangle (x and
// y signed 16-bit) is intersected with the clip rectangle and filled.
inline void vncFillRect(SDL_Surface *surface, int16_t x, int16_t y, uint16_t width, uint16_t height,
                        uint32_t colour) {
    const SDL_Rect &clip = surface->clip_rect;
    int left = x > clip.x ? x : clip.x;
    int right = x + width < clip.x + clip.w ? x + width : clip.x + clip.w;
    int top = y > clip.y ? y : clip.y;
    int bottom = y + height < clip.y + clip.h ? y + height : clip.y + clip.h;
    if (right <= left || bottom <= top)
        return;
    vncFillPixels(vncPixelAt(surface, left, top), surface->pitch / 4, right - left, bottom - top, colour);
}

// SDL_BlitSurface between two surfaces of the same 32-bit format without source alpha or
// colour key, where the blit is a plain copy: source is the whole of src or *srcRect,
// clipped to src and then to dst's clip rectangle; *dstRect gives the position and
// receives the clipped destination (width and height 0 when nothing lands).
void vncCopySurface(SDL_Surface *src, const SDL_Rect *srcRect, SDL_Surface *dst, SDL_Rect *dstRect);
