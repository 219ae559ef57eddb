// The commit step that the dispatch and the decode pool share, and the update-rectangle
// union.
#include "core/commit.h"

#include "core/pixels.h"

#include <algorithm>

void vncUniteUpdateRect(VncSession *session, const SDL_Rect *rect) {
    SDL_Rect &update = session->updateRect;
    if (!session->fbUpdated) {
        update = *rect;
        session->fbUpdated = 1;
        return;
    }
    // Edges are 16-bit sums compared as signed numbers, as SDL rectangles hold them.
    int16_t left = std::min(update.x, rect->x);
    int16_t top = std::min(update.y, rect->y);
    int16_t right = std::max(int16_t(update.x + update.w), int16_t(rect->x + rect->w));
    int16_t bottom = std::max(int16_t(update.y + update.h), int16_t(rect->y + rect->h));
    update.x = left;
    update.y = top;
    update.w = uint16_t(right - left);
    update.h = uint16_t(bottom - top);
}

void vncCommitRect(VncSession *session, SDL_Surface *source, const SDL_Rect *rect, int copy) {
    SDL_Rect clipped = *rect;
    SDL_mutexP(session->mutex);
    if (session->framebuffer != nullptr)
        vncCopySurface(source, nullptr, session->framebuffer, &clipped,
                       copy == kVncCopyClearFourth ? kVncFirstThreeBytes : ~0u);
    vncUniteUpdateRect(session, &clipped);
    SDL_mutexV(session->mutex);
}
