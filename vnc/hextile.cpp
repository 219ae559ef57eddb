// The Hextile decoder: 16 x 16 tiles, each raw or a background with solid sub-rectangles.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <algorithm>

// Tiles are decoded straight into their place in the scratch surface: the result is the
// same as building each in the tile surface and blitting it, as the blit would clip the
// tile to exactly its tw x th part, without a second copy of every pixel. The tile
// surface still receives full raw tiles, which arrive as one contiguous read.

static int readRawTile(VncSession *session, uint32_t *origin, int pitch, int tw, int th) {
    int count = tw * kBytesPerPixel * th;
    SDL_Surface *tile = session->tile;
    if (tw == kHextileTileSize && th == kHextileTileSize) {
        bool direct = pitch * 4 == tile->pitch;
        uint8_t *target = direct ? reinterpret_cast<uint8_t *>(origin) : static_cast<uint8_t *>(tile->pixels);
        int got = vncReceive(session, target, count);
        if (got != count) {
            vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", got, count);
            return 0;
        }
        if (!direct)
            for (int r = 0; r < th; r++)
                memcpy(origin + r * pitch, target + r * tile->pitch, size_t(tw) * 4);
        return 1;
    }
    // An edge tile comes row by row; every row is read and the results summed.
    int total = 0;
    for (int r = 0; r < th; r++)
        total += vncReceive(session, origin + r * pitch, tw * kBytesPerPixel);
    if (total != count) {
        vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", total, count);
        return 0;
    }
    return 1;
}

static int readSubrects(VncSession *session, uint8_t *data, int count, int size) {
    // One read per sub-rectangle unless the buffer already holds all that is left, so a
    // short stream fails at the sub-rectangle it ends in, with that read's figure.
    int done = 0;
    while (done < count) {
        int chunk = vncBufferedBytes(session) >= (count - done) * size ? count - done : 1;
        int got = vncReceive(session, data + done * size, chunk * size);
        if (got != chunk * size) {
            if (size == kHextileColouredSubrectSize)
                vncLogSessionError(session, "Error on Hextile color subrect data. Got %i of %i bytes.\n", got,
                                   size);
            else
                vncLogSessionError(session, "Error on Hextile subrect data. Got %i of %i bytes.\n", got, size);
            return 0;
        }
        done += chunk;
    }
    return 1;
}

// Paints sub-rectangles clipped to the tw x th tile; a coloured one (six bytes) carries its
// pixel, a plain one (two bytes) takes the foreground. x-and-y: x in the high nibble, y in
// the low; width-and-height: width - 1 high, height - 1 low. Most are a pixel or two of
// text, so the loop is kept bare.
template <int size>
static void paintSubrects(const uint8_t *data, int count, uint32_t foreground, uint32_t *origin, int pitch,
                          int tw, int th) {
    for (const uint8_t *p = data, *end = data + count * size; p < end; p += size) {
        const uint8_t *geometry = p + size - kHextileSubrectSize;
        uint32_t colour = size == kHextileColouredSubrectSize ? getPixel(p) : foreground;
        int x = geometry[0] >> 4, y = geometry[0] & 15;
        int w = std::min((geometry[1] >> 4) + 1, tw - x);
        int h = std::min((geometry[1] & 15) + 1, th - y);
        if (w <= 0 || h <= 0)
            continue;
        uint32_t *row = origin + y * pitch + x;
        do {
            int i = 0;
            do
                row[i] = colour;
            while (++i < w);
            row += pitch;
        } while (--h > 0);
    }
}

static int decodeTile(VncSession *session, uint32_t *origin, int pitch, int tw, int th,
                      HextileColours *colours) {
    uint8_t subencoding;
    int got = vncReceive(session, &subencoding, 1);
    if (got != 1) {
        vncLogSessionError(session, "Error on Hextile header. Got %i of %i bytes.\n", got, 1);
        return 0;
    }
    if (subencoding & kHextileRaw)
        return readRawTile(session, origin, pitch, tw, th);

    // background (4), foreground (4) and sub-rectangle count (1), each when flagged:
    // one read when all are buffered, otherwise one read per field for exact failures.
    uint8_t fixed[9];
    int need = (subencoding & kHextileBackgroundSpecified ? 4 : 0) +
               (subencoding & kHextileForegroundSpecified ? 4 : 0) + (subencoding & kHextileAnySubrects ? 1 : 0);
    bool batched = need > 0 && vncBufferedBytes(session) >= need;
    if (batched)
        vncReceive(session, fixed, need);
    uint8_t *field = fixed;
    if (subencoding & kHextileBackgroundSpecified) {
        if (!batched && (got = vncReceive(session, field, 4)) != 4) {
            vncLogSessionError(session, "Error on Hextile background. Got %i of %i bytes.\n", got, 4);
            return 0;
        }
        colours->background = getPixel(field);
        field += 4;
    }
    vncFillPixels(origin, pitch, tw, th, colours->background);
    if (subencoding & kHextileForegroundSpecified) {
        if (!batched && (got = vncReceive(session, field, 4)) != 4) {
            vncLogSessionError(session, "Error on Hextile foreground. Got %i of %i bytes.\n", got, 4);
            return 0;
        }
        colours->foreground = getPixel(field);
        field += 4;
    }
    if (!(subencoding & kHextileAnySubrects))
        return 1;
    if (!batched && (got = vncReceive(session, field, 1)) != 1) {
        vncLogSessionError(session, "Error on Hextile subrects. Got %i of %i bytes.\n", got, 1);
        return 0;
    }
    int count = *field;
    bool coloured = subencoding & kHextileSubrectsColoured;
    int size = coloured ? kHextileColouredSubrectSize : kHextileSubrectSize;
    uint8_t data[255 * kHextileColouredSubrectSize];
    if (!readSubrects(session, data, count, size))
        return 0;
    if (coloured)
        paintSubrects<kHextileColouredSubrectSize>(data, count, colours->foreground, origin, pitch, tw, th);
    else
        paintSubrects<kHextileSubrectSize>(data, count, colours->foreground, origin, pitch, tw, th);
    return 1;
}

int vncDecodeHextile(VncSession *session, const SDL_Rect *rect, HextileColours *colours) {
    if (session->tile == nullptr) {
        session->tile = vncCreateSurface(session, kHextileTileSize, kHextileTileSize, 0);
        if (session->tile == nullptr) {
            vncLogSessionError(session, "Error creating tilebuffer.\n");
            return 0;
        }
    }
    SDL_Surface *scratch = session->scratch;
    int pitch = scratch->pitch / 4;
    for (int ty = 0; ty < rect->h; ty += kHextileTileSize) {
        int th = std::min(kHextileTileSize, rect->h - ty);
        for (int tx = 0; tx < rect->w; tx += kHextileTileSize) {
            int tw = std::min(kHextileTileSize, rect->w - tx);
            if (!decodeTile(session, vncPixelAt(scratch, tx, ty), pitch, tw, th, colours))
                return 0;
        }
    }
    vncCommitRect(session, rect);
    return 1;
}
