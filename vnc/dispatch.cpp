// Server message dispatch: one message per call, FramebufferUpdate rectangle framing and
// bounding, the scratch surface, the commit step and the update-rectangle union.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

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

void vncCommitLocked(VncSession *session, const SDL_Rect *rect) {
    SDL_Rect clipped = *rect;
    if (session->framebuffer != nullptr && session->scratch != nullptr)
        vncCopySurface(session->scratch, nullptr, session->framebuffer, &clipped);
    vncUniteUpdateRect(session, &clipped);
}

void vncCommitRect(VncSession *session, const SDL_Rect *rect) {
    SDL_mutexP(session->mutex);
    vncCommitLocked(session, rect);
    SDL_mutexV(session->mutex);
}

// A scratch surface of exactly the rectangle's size, kept while the size repeats.
static int prepareScratch(VncSession *session, int width, int height) {
    session->scratchFresh = 0;
    if (session->scratch != nullptr && session->scratch->w == width && session->scratch->h == height)
        return 1;
    if (session->scratch != nullptr) {
        SDL_FreeSurface(session->scratch);
        session->scratch = nullptr;
    }
    session->scratch = vncCreateScratch(session, width, height);
    if (session->scratch == nullptr) {
        vncLogSessionError(session, "Error creating scratchbuffer.\n");
        return 0;
    }
    session->scratchFresh = 1;
    return 1;
}

static int handleRectangle(VncSession *session, HextileColours *colours) {
    uint8_t header[kRectHeaderSize];
    int got = vncReceive(session, header, kRectHeaderSize);
    if (got != kRectHeaderSize) {
        vncLogSessionError(session, "Read error on server rectangle. Got %i instead of %i.result,\n", got,
                           kRectHeaderSize);
        return 0;
    }
    // Bound the origin and size by the framebuffer; the commit clips whatever still
    // reaches past its edges.
    uint16_t x = getU16(header), y = getU16(header + 2);
    uint16_t width = getU16(header + 4), height = getU16(header + 6);
    int32_t encoding = getS32(header + 8);
    if (x > session->fbWidth)
        x = 0;
    if (y > session->fbHeight)
        y = 0;
    // An empty rectangle carries no pixels (a server hides its cursor with a 0 x 0
    // one): it keeps its size, so nothing is read that the server did not send.
    if (width > session->fbWidth)
        width = 1;
    if (height > session->fbHeight)
        height = 1;
    SDL_Rect rect = {int16_t(x), int16_t(y), width, height};
    if (!prepareScratch(session, width, height))
        return 0;
    switch (encoding) {
    case kEncodingRaw:
        return vncDecodeRaw(session, &rect);
    case kEncodingCopyRect:
        return vncDecodeCopyRect(session, &rect);
    case kEncodingRRE:
        return vncDecodeRRE(session, &rect);
    case kEncodingCoRRE:
        return vncDecodeCoRRE(session, &rect);
    case kEncodingHextile:
        return vncDecodeHextile(session, &rect, colours);
    case kEncodingZRLE:
        vncLogSessionError(session, "ZRLE encoding - ignored.\n");
        return 0;
    case kEncodingCursor:
        return vncDecodeCursor(session, &rect);
    default:
        // Unknown encodings and pseudo-encodings carry nothing this client reads.
        return 1;
    }
}

static int handleFramebufferUpdate(VncSession *session) {
    uint8_t header[kUpdateHeaderSize];
    int got = vncReceive(session, header, kUpdateHeaderSize);
    if (got != kUpdateHeaderSize) {
        vncLogSessionError(session, "Read error on server update. Got %i instead of %i.\n", got,
                           kUpdateHeaderSize);
        return 0;
    }
    // Hextile colours carry over between the rectangles of one update only.
    HextileColours colours = {0, 0};
    int count = getU16(header + 1);
    for (int i = 0; i < count; i++)
        if (!handleRectangle(session, &colours))
            return 0;
    return 1;
}

static int handleColourMap(VncSession *session) {
    // The client asks for true colour, so the entries are read and dropped.
    uint8_t header[kColourMapHeaderSize];
    int got = vncReceive(session, header, kColourMapHeaderSize);
    if (got != kColourMapHeaderSize) {
        vncLogSessionError(session, "Read error on server colormap. Got %i instead of %i.\n", got,
                           kColourMapHeaderSize);
        return 0;
    }
    int count = getU16(header + 3);
    for (int i = 0; i < count; i++) {
        got = vncReceive(session, session->workBuffer, kColourMapEntrySize);
        if (got != kColourMapEntrySize) {
            vncLogSessionError(session, "Read error on server colormap color. Got %i instead of %i.\n", got,
                               kColourMapEntrySize);
            return 0;
        }
    }
    return 1;
}

static int handleCutText(VncSession *session) {
    uint8_t header[kCutTextHeaderSize];
    int got = vncReceive(session, header, kCutTextHeaderSize);
    if (got != kCutTextHeaderSize) {
        vncLogSessionError(session, "Read error on server text. Got %i instead of %i.\n", got,
                           kCutTextHeaderSize);
        return 0;
    }
    // The text is not used; a stream that ends inside it is left to the next read.
    uint32_t remaining = getU32(header + 3);
    while (remaining > 0) {
        int piece = int(std::min<uint32_t>(remaining, kWorkBufferSize));
        got = vncReceive(session, session->workBuffer, piece);
        if (got <= 0)
            break;
        remaining -= uint32_t(got);
    }
    return 1;
}

int vncProcessMessage(VncSession *session) {
    uint8_t type;
    if (vncReceive(session, &type, 1) != 1)
        return 0;
    switch (type) {
    case kMsgFramebufferUpdate:
        return handleFramebufferUpdate(session);
    case kMsgSetColourMapEntries:
        return handleColourMap(session);
    case kMsgBell:
        return 1;
    case kMsgServerCutText:
        return handleCutText(session);
    default:
        vncLogSessionError(session, "Unknown message error: message=%u\n", unsigned(type));
        return 0;
    }
}
