// The CopyRect decoder: a framebuffer region copied to the rectangle's place.
#include "core/pixels.h"
#include "encodings/decoder.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <cstring>

int vncDecodeCopyRect(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    uint8_t data[kCopyRectSize];  // src-x u16, src-y u16
    if (!vncReadOrLog(reader, data, kCopyRectSize, "Error on copyrect data. Got %i of %i bytes.\n"))
        return 0;
    // The source goes out whole into the target before the commit writes the destination,
    // so overlapping regions move correctly. Where the source reaches past the framebuffer,
    // the target (the scratch surface) keeps the pixels the last decoder wrote there.
    SDL_Rect source = {int16_t(getU16(data)), int16_t(getU16(data + 2)), rect->w, rect->h};
    SDL_Rect origin = {0, 0, 0, 0};
    // A scratch surface that no decoder has written yet (made for this rectangle, or kept
    // from rectangles that wrote nothing) holds zeros wherever the source does not reach:
    // its store may hold anything, so it is cleared when the source is clipped.
    bool covered = source.x >= 0 && source.y >= 0 && source.x + source.w <= session->fbWidth &&
                   source.y + source.h <= session->fbHeight;
    size_t targetBytes = size_t(target->pitch) * size_t(target->h);
    if (session->internals->scratchUndefined && !covered && targetBytes > 0)
        memset(target->pixels, 0, targetBytes);
    SDL_mutexP(session->mutex);
    vncCopySurface(session->framebuffer, &source, target, &origin, ~0u);
    SDL_mutexV(session->mutex);
    return 1;
}
