// The RRE and CoRRE decoders: a background, then solid sub-rectangles painted in order.
#include "core/pixels.h"
#include "encodings/decoder.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <algorithm>

// One body for both: an RRE sub-rectangle is pixel, x, y, width, height with 16-bit
// numbers (12 bytes); a CoRRE one has the same fields in single bytes (8 bytes).
template <int subrectSize> static void paintRectangles(SDL_Surface *target, const uint8_t *data, int count) {
    for (const uint8_t *p = data, *end = data + count * subrectSize; p < end; p += subrectSize) {
        if (subrectSize == kCoRRESubrectSize)
            vncFillRect(target, p[4], p[5], p[6], p[7], getPixel(p));
        else
            vncFillRect(target, int16_t(getU16(p + 4)), int16_t(getU16(p + 6)), getU16(p + 8), getU16(p + 10),
                        getPixel(p));
    }
}

template <int subrectSize>
static int decodeSubrects(VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    constexpr bool compact = subrectSize == kCoRRESubrectSize;
    uint8_t header[kRREHeaderSize];  // count u32, background pixel
    if (!vncReadOrLog(reader, header, kRREHeaderSize,
                      compact ? "Error on CoRRE header. Got %i of %i bytes.\n"
                              : "Error on RRE header. Got %i of %i bytes.\n"))
        return 0;
    uint32_t remaining = getU32(header);
    vncFillPixels(static_cast<uint32_t *>(target->pixels), target->pitch / 4, rect->w, rect->h,
                  getPixel(header + 4));
    while (remaining > 0) {
        // Sub-rectangles already buffered are painted where they lie; past them one is
        // read at a time, so a short stream fails with that read's figure.
        uint32_t buffered = uint32_t(vncReaderAvailable(reader)) / subrectSize;
        if (buffered > 0) {
            int count = int(std::min(remaining, buffered));
            paintRectangles<subrectSize>(target, vncReaderData(reader), count);
            vncReaderSkip(reader, count * subrectSize);
            remaining -= uint32_t(count);
            continue;
        }
        uint8_t subrect[subrectSize];
        if (!vncReadOrLog(reader, subrect, subrectSize,
                          compact ? "Error on CoRRE data. Got %i of %i bytes.\n"
                                  : "Error on RRE data. Got %i of %i bytes.\n"))
            return 0;
        paintRectangles<subrectSize>(target, subrect, 1);
        remaining--;
    }
    return 1;
}

int vncDecodeRRE(VncSession *, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    return decodeSubrects<kRRESubrectSize>(reader, rect, target);
}

int vncDecodeCoRRE(VncSession *, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    return decodeSubrects<kCoRRESubrectSize>(reader, rect, target);
}
