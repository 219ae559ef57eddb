// Server message dispatch: one message per call, FramebufferUpdate rectangle framing and
// bounding, the scratch surface, the reader and target handed to each decoder, the commit
// step and the update-rectangle union.
#include "core/internal.h"
#include "core/pixels.h"
#include "io/reader.h"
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

void vncCommitRect(VncSession *session, SDL_Surface *source, const SDL_Rect *rect, int copy) {
    SDL_Rect clipped = *rect;
    SDL_mutexP(session->mutex);
    if (session->framebuffer != nullptr)
        vncCopySurface(source, nullptr, session->framebuffer, &clipped,
                       copy == kVncCopyClearFourth ? kVncFirstThreeBytes : ~0u);
    vncUniteUpdateRect(session, &clipped);
    SDL_mutexV(session->mutex);
}

// A scratch surface of exactly the rectangle's size, kept while the size repeats. A kept
// surface keeps its state: it stays undefined until a decoder has written it, also when
// rectangles that write nothing (unknown encodings, pseudo-encodings) reuse it between.
static int prepareScratch(VncSession *session, int width, int height) {
    VncInternals *in = session->internals;
    if (session->scratch != nullptr && session->scratch->w == width && session->scratch->h == height)
        return 1;
    if (session->scratch != nullptr) {
        SDL_FreeSurface(session->scratch);
        session->scratch = nullptr;
    }
    in->scratchUndefined = 1;
    session->scratch = vncCreateSurfaceOn(session, &in->scratchStore, width, height);
    if (session->scratch == nullptr) {
        vncLogSessionError(session, "Error creating scratchbuffer.\n");
        return 0;
    }
    return 1;
}

// Bounds a rectangle's origin and size by the framebuffer; the commit clips whatever still
// reaches past its edges. A width or height above the framebuffer's is rewritten to 1 and
// the data is then read for that size: such a rectangle covers nothing that exists, and
// keeping the rewrite bounds the scratch surface by the framebuffer whatever a header
// says. An empty rectangle carries no pixels (a server hides its cursor with a 0 x 0
// one): it keeps its size, so nothing is read that the server did not send.
static SDL_Rect boundRect(const VncSession *session, uint16_t x, uint16_t y, uint16_t width,
                          uint16_t height) {
    if (x > session->fbWidth)
        x = 0;
    if (y > session->fbHeight)
        y = 0;
    if (width > session->fbWidth)
        width = 1;
    if (height > session->fbHeight)
        height = 1;
    return SDL_Rect{int16_t(x), int16_t(y), width, height};
}

// The decoder of a rectangle that the receiving thread decodes itself, on the wire and the
// scratch surface, and its commit.
static int decodeHere(VncSession *session, const VncEncoding *encoding, VncReader *wire,
                      const SDL_Rect *rect) {
    if (!encoding->decode(session, wire, rect, session->scratch))
        return 0;
    if (!(encoding->flags & kVncNoCommit))
        vncCommitRect(session, session->scratch, rect, kVncCopyAsIs);
    // A decoder writes all of its surface: only what it wrote in full is committed.
    session->internals->scratchUndefined = 0;
    return 1;
}

static int handleRectangle(VncSession *session, VncReader *wire) {
    uint8_t header[kRectHeaderSize];
    if (!vncReadOrLog(wire, header, kRectHeaderSize,
                      "Read error on server rectangle. Got %i instead of %i.result,\n"))
        return 0;
    uint16_t x = getU16(header), y = getU16(header + 2);
    uint16_t width = getU16(header + 4), height = getU16(header + 6);
    // The encoding is looked at before the bounding: a rectangle that carries a size
    // (DesktopSize: the framebuffer's new size) is no area of the old framebuffer, so it is
    // neither bounded by it nor given a scratch surface.
    const VncEncoding *encoding = vncFindEncoding(getS32(header + 8));
    unsigned flags = encoding != nullptr ? encoding->flags : 0;
    // What the decode pool still holds comes first where this rectangle has a decoder of its
    // own: it may read the framebuffer, resize it, cover what the pool's jobs cover or change
    // the cursor, none of which may happen after a job before it that fails.
    if (encoding != nullptr && encoding->decode != nullptr && !vncPoolFinish(session))
        return 0;
    if (flags & kVncSizeOnly) {
        SDL_Rect size = {int16_t(x), int16_t(y), width, height};
        return encoding->decode == nullptr || encoding->decode(session, wire, &size, nullptr);
    }
    // Data parsed with the size the header gives (through a zlib stream that runs on
    // through every rectangle) cannot follow a rewritten size, so a size that cannot be is
    // refused.
    if ((flags & kVncExactSize) && (width > session->fbWidth || height > session->fbHeight)) {
        vncLogSessionError(session, "Rectangle larger than the framebuffer.\n");
        return 0;
    }
    SDL_Rect rect = boundRect(session, x, y, width, height);
    // A pooled rectangle is decoded on a surface of its lane, not on the scratch surface.
    if (encoding != nullptr && encoding->readJob != nullptr)
        return vncPoolRectangle(session, encoding, wire, &rect);
    if (!prepareScratch(session, rect.w, rect.h))
        return 0;
    // Unknown encodings, and pseudo-encodings without data, carry nothing this client reads.
    if (encoding == nullptr || encoding->decode == nullptr)
        return 1;
    return decodeHere(session, encoding, wire, &rect);
}

static int handleFramebufferUpdate(VncSession *session) {
    uint8_t header[kUpdateHeaderSize];
    if (!vncReceiveOrLog(session, header, kUpdateHeaderSize,
                         "Read error on server update. Got %i instead of %i.\n"))
        return 0;
    // Hextile colours carry over between the rectangles of one update only.
    session->internals->hextileBackground = session->internals->hextileForeground = 0;
    VncReader wire = vncWireReader(session);
    int count = getU16(header + 1);
    for (int i = 0; i < count; i++)
        if (!handleRectangle(session, &wire))
            return 0;
    // The decode pool's workers may still be decoding: their jobs are committed in wire
    // order while the next messages are read. What no worker took is decoded here, before
    // the thread waits for the server again.
    vncPoolLeaveNothing(session);
    session->internals->framebufferUpdates++;
    return 1;
}

static int handleColourMap(VncSession *session) {
    // The client asks for true colour, so the entries are read and dropped.
    uint8_t header[kColourMapHeaderSize];
    if (!vncReceiveOrLog(session, header, kColourMapHeaderSize,
                         "Read error on server colormap. Got %i instead of %i.\n"))
        return 0;
    int count = getU16(header + 3);
    for (int i = 0; i < count; i++)
        if (!vncReceiveOrLog(session, session->workBuffer, kColourMapEntrySize,
                             "Read error on server colormap color. Got %i instead of %i.\n"))
            return 0;
    return 1;
}

static int handleCutText(VncSession *session) {
    uint8_t header[kCutTextHeaderSize];
    if (!vncReceiveOrLog(session, header, kCutTextHeaderSize,
                         "Read error on server text. Got %i instead of %i.\n"))
        return 0;
    // The text is not used; a stream that ends inside it is left to the next read.
    uint32_t remaining = getU32(header + 3);
    while (remaining > 0) {
        int piece = int(std::min<uint32_t>(remaining, kWorkBufferSize));
        int got = vncReceive(session, session->workBuffer, piece);
        if (got <= 0)
            break;
        remaining -= uint32_t(got);
    }
    return 1;
}

static int handleMessage(VncSession *session) {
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

int vncProcessMessage(VncSession *session) {
    // A failure ends the stream where it is found in wire order: the jobs of the decode
    // pool before it are done first, and the first failure among them is the one logged.
    if (!handleMessage(session) || vncPoolFailed(session)) {
        vncPoolFinish(session);
        return 0;
    }
    return 1;
}
