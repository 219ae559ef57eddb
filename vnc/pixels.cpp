// The clipped surface copy that stands in for SDL_BlitSurface between same-format surfaces.
#include "pixels.h"

// Clips a copy first to the source surface, then to the destination's clip rectangle, moving both
// corners together so that each pixel keeps its counterpart. dstRect supplies only a position; its
// width and height are ignored on entry and overwritten with the area left.
void vncCopySurface(SDL_Surface *src, const SDL_Rect *srcRect, SDL_Surface *dst, SDL_Rect *dstRect,
                    uint32_t keep) {
    // The clipping follows SDL_UpperBlit step by step, so the clipped rectangle handed
    // to the update union is the one SDL would have produced.
    int srcX = 0, srcY = 0, width = src->w, height = src->h;
    if (srcRect != nullptr) {
        srcX = srcRect->x;
        width = srcRect->w;
        if (srcX < 0) {
            // A source x of -5 with width 20 becomes x 0 and width 15, and the destination moves
            // right by 5.
            width += srcX;
            dstRect->x = int16_t(dstRect->x - srcX);
            srcX = 0;
        }
        if (src->w - srcX < width)
            width = src->w - srcX;
        srcY = srcRect->y;
        height = srcRect->h;
        if (srcY < 0) {
            height += srcY;
            dstRect->y = int16_t(dstRect->y - srcY);
            srcY = 0;
        }
        if (src->h - srcY < height)
            height = src->h - srcY;
    }
    const SDL_Rect &clip = dst->clip_rect;
    int over = clip.x - dstRect->x;
    if (over > 0) {
        width -= over;
        dstRect->x = int16_t(dstRect->x + over);
        srcX += over;
    }
    // Uses the x and width already cut on the left: x 90, width 20 and a clip of 0 to 100 give 10
    // over.
    over = dstRect->x + width - clip.x - clip.w;
    if (over > 0)
        width -= over;
    over = clip.y - dstRect->y;
    if (over > 0) {
        height -= over;
        dstRect->y = int16_t(dstRect->y + over);
        srcY += over;
    }
    over = dstRect->y + height - clip.y - clip.h;
    if (over > 0)
        height -= over;
    // Clipping can leave a negative size, which the uint16_t casts below would wrap: -1 would
    // become 65535.
    if (width <= 0 || height <= 0) {
        dstRect->w = dstRect->h = 0;
        return;
    }
    dstRect->w = uint16_t(width);
    dstRect->h = uint16_t(height);
    auto *to = reinterpret_cast<uint8_t *>(vncPixelAt(dst, dstRect->x, dstRect->y));
    auto *from = reinterpret_cast<const uint8_t *>(vncPixelAt(src, srcX, srcY));
    if (keep == ~0u)
        vncCopyRows(to, dst->pitch, from, src->pitch, width * 4, height);
    else
        vncCopyRowsKeeping(to, dst->pitch, from, src->pitch, width * 4, height, keep);
}
