// The CopyRect decoder: a framebuffer region copied to the rectangle's place.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <cstring>

int vncDecodeCopyRect(VncSession *session, const SDL_Rect *rect) {
    uint8_t data[kCopyRectSize];  // src-x u16, src-y u16
    if (!vncReceiveOrLog(session, data, kCopyRectSize, "Error on copyrect data. Got %i of %i bytes.\n"))
        return 0;
    // The source goes out whole into the scratch surface before the destination is
    // written, so overlapping regions move correctly; one hold covers both, so the
    // viewer never sees the framebuffer in between. Where the source reaches past the
    // framebuffer, the scratch surface keeps the pixels the last decoder wrote there.
    SDL_Rect source = {int16_t(getU16(data)), int16_t(getU16(data + 2)), rect->w, rect->h};
    SDL_Rect origin = {0, 0, 0, 0};
    // A scratch surface that no decoder has written yet (made for this rectangle, or kept
    // from rectangles that wrote nothing) holds zeros wherever the source does not reach:
    // its store may hold anything, so it is cleared when the source is clipped.
    bool covered = source.x >= 0 && source.y >= 0 && source.x + source.w <= session->fbWidth &&
                   source.y + source.h <= session->fbHeight;
    size_t scratchBytes = size_t(session->scratch->pitch) * size_t(session->scratch->h);
    if (session->internals->scratchUndefined && !covered && scratchBytes > 0)
        memset(session->scratch->pixels, 0, scratchBytes);
    SDL_mutexP(session->mutex);
    vncCopySurface(session->framebuffer, &source, session->scratch, &origin);
    vncCommitLocked(session, rect);
    SDL_mutexV(session->mutex);
    return 1;
}
