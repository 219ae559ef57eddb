// The rich-cursor decoder: hotspot, cursor image and its transparency mask into the
// session's 32 x 32 cursor surface.
#include "core/log.h"
#include "core/pixels.h"
#include "encodings/decoder.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <algorithm>
#include <cstdlib>

constexpr int kCursorSize = 32;

// What a blit of the image to the cursor's top-left corner gives (its colour bits,
// clipped to 32 x 32), with each pixel's alpha then set from its mask bit, in one pass.
// Pixels the image does not cover keep their content.
static void paintCursor(SDL_Surface *cursor, SDL_Surface *image, const uint8_t *mask, int rowBytes) {
    uint32_t alpha = cursor->format->Amask;
    int rows = std::min(image->h, kCursorSize), columns = std::min(image->w, kCursorSize);
    for (int r = 0; r < rows; r++) {
        const uint32_t *from = vncPixelAt(image, 0, r);
        uint32_t *to = vncPixelAt(cursor, 0, r);
        const uint8_t *bits = mask + r * rowBytes;
        for (int c = 0; c < columns; c++) {
            bool shown = bits[c / 8] & (0x80 >> (c % 8));
            to[c] = (from[c] & ~alpha) | (shown ? alpha : 0);
        }
    }
}

// The image is read into the target, the scratch surface, and painted into the cursor
// surface from there; nothing is committed.
int vncDecodeCursor(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    session->cursorHotspot[0] = uint16_t(rect->x);
    session->cursorHotspot[1] = uint16_t(rect->y);
    int width = rect->w, height = rect->h;
    int count = width * kBytesPerPixel * height;
    if (!vncReadOrLog(reader, target->pixels, count, "Error on cursor data. Got %i of %i bytes.\n"))
        return 0;
    // Each mask row starts on a whole byte; the leftmost pixel is the top bit.
    int rowBytes = (width + 7) / 8;
    int maskSize = height * rowBytes;
    auto *mask = static_cast<uint8_t *>(malloc(size_t(maskSize > 0 ? maskSize : 1)));
    if (mask == nullptr) {
        vncLogSessionError(session, "Could not allocate cursor mask.\n");
        return 0;
    }
    if (!vncReadOrLog(reader, mask, maskSize, "Error on cursor mask. Got %i of %i bytes.\n")) {
        free(mask);
        return 0;
    }
    SDL_mutexP(session->mutex);
    if (session->cursor != nullptr)
        paintCursor(session->cursor, target, mask, rowBytes);
    SDL_mutexV(session->mutex);
    free(mask);
    return 1;
}
