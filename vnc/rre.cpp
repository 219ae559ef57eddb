// The RRE and CoRRE decoders: a background, then solid sub-rectangles painted in order.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <algorithm>

// Sub-rectangles read in one call when the receive buffer already holds them.
constexpr uint32_t kSubrectBatch = 128;

// One body for both: an RRE sub-rectangle is pixel, x, y, width, height with 16-bit
// numbers (12 bytes); a CoRRE one has the same fields in single bytes (8 bytes).
template <int subrectSize> static int decodeSubrects(VncSession *session, const SDL_Rect *rect) {
    constexpr bool compact = subrectSize == kCoRRESubrectSize;
    uint8_t header[kRREHeaderSize];  // count u32, background pixel
    int got = vncReceive(session, header, kRREHeaderSize);
    if (got != kRREHeaderSize) {
        vncLogSessionError(session,
                           compact ? "Error on CoRRE header. Got %i of %i bytes.\n"
                                   : "Error on RRE header. Got %i of %i bytes.\n",
                           got, kRREHeaderSize);
        return 0;
    }
    SDL_Surface *scratch = session->scratch;
    uint32_t remaining = getU32(header);
    vncFillPixels(static_cast<uint32_t *>(scratch->pixels), scratch->pitch / 4, rect->w, rect->h,
                  getPixel(header + 4));
    uint8_t batch[kSubrectBatch * subrectSize];
    while (remaining > 0) {
        // A short stream shows up in a read of a single sub-rectangle, which gives the
        // failure its figure; a batch is taken only from bytes already buffered.
        uint32_t buffered = uint32_t(vncBufferedBytes(session)) / subrectSize;
        uint32_t count = std::max<uint32_t>(1, std::min({remaining, buffered, kSubrectBatch}));
        int want = int(count) * subrectSize;
        got = vncReceive(session, batch, want);
        if (got != want) {
            vncLogSessionError(session,
                               compact ? "Error on CoRRE data. Got %i of %i bytes.\n"
                                       : "Error on RRE data. Got %i of %i bytes.\n",
                               got, subrectSize);
            return 0;
        }
        for (const uint8_t *p = batch; p < batch + want; p += subrectSize) {
            if (compact)
                vncFillRect(scratch, p[4], p[5], p[6], p[7], getPixel(p));
            else
                vncFillRect(scratch, int16_t(getU16(p + 4)), int16_t(getU16(p + 6)), getU16(p + 8),
                            getU16(p + 10), getPixel(p));
        }
        remaining -= count;
    }
    vncCommitRect(session, rect);
    return 1;
}

int vncDecodeRRE(VncSession *session, const SDL_Rect *rect) {
    return decodeSubrects<kRRESubrectSize>(session, rect);
}

int vncDecodeCoRRE(VncSession *session, const SDL_Rect *rect) {
    return decodeSubrects<kCoRRESubrectSize>(session, rect);
}
