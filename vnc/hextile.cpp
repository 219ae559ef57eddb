// The Hextile decoder: 16 x 16 tiles, each raw or a background with solid sub-rectangles.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <algorithm>

// Tiles are decoded straight into their place in the scratch surface: the result is the
// same as building each in the tile surface and blitting it, since the blit would clip
// the tile to exactly its tw x th part, but without a second copy of every pixel. A tile
// whose bytes are all in the receive buffer is parsed there; otherwise its fields are read
// one by one, so a short stream fails at the field it ends in, with that read's figure.

struct TileArea {
    uint32_t *origin;  // the tile's top-left pixel in the scratch surface
    int pitch;         // scratch row length in pixels
    int tw, th;        // tile width and height, 1 to 16
};

static void fillBackground(const TileArea &tile, uint32_t colour) {
    // Locals, not the struct's fields: the pixel stores could alias them otherwise.
    uint32_t *row = tile.origin;
    int pitch = tile.pitch, th = tile.th;
    if (tile.tw != kHextileTileSize) {
        vncFillPixels(row, pitch, tile.tw, th, colour);
        return;
    }
    for (int r = 0; r < th; r++, row += pitch)
        for (int i = 0; i < kHextileTileSize; i++)
            row[i] = colour;
}

// Paints sub-rectangles clipped to the tile; a coloured one (six bytes) carries its pixel,
// a plain one (two bytes) takes the foreground. x-and-y: x in the high nibble, y in the
// low; width-and-height: width - 1 high, height - 1 low. Most are single pixels of text or
// pictures, stored without the fill's setup.
template <int size>
static void paintSubrects(const TileArea &tile, const uint8_t *data, int count, uint32_t foreground) {
    uint32_t *origin = tile.origin;
    int pitch = tile.pitch, tw = tile.tw, th = tile.th;
    for (const uint8_t *p = data, *end = data + count * size; p < end; p += size) {
        const uint8_t *geometry = p + size - kHextileSubrectSize;
        uint32_t colour = size == kHextileColouredSubrectSize ? getPixel(p) : foreground;
        int x = geometry[0] >> 4, y = geometry[0] & 15;
        if (geometry[1] == 0) {  // a single pixel: the common case in text and photos
            if (x < tw && y < th)
                origin[y * pitch + x] = colour;
            continue;
        }
        int w = std::min((geometry[1] >> 4) + 1, tw - x);
        int h = std::min((geometry[1] & 15) + 1, th - y);
        if (w <= 0 || h <= 0)
            continue;
        vncFillPixels(origin + y * pitch + x, pitch, w, h, colour);
    }
}

static void paintAllSubrects(const TileArea &tile, uint8_t subencoding, const uint8_t *data, int count,
                             uint32_t foreground) {
    if (subencoding & kHextileSubrectsColoured)
        paintSubrects<kHextileColouredSubrectSize>(tile, data, count, foreground);
    else
        paintSubrects<kHextileSubrectSize>(tile, data, count, foreground);
}

// Bytes of the fields after the subencoding byte: background, foreground, count.
static int fixedFieldBytes(uint8_t subencoding) {
    return (subencoding & kHextileBackgroundSpecified ? 4 : 0) +
           (subencoding & kHextileForegroundSpecified ? 4 : 0) + (subencoding & kHextileAnySubrects ? 1 : 0);
}

// The whole tile from buffered bytes; 0 (nothing consumed) when they do not hold it all.
static int decodeBufferedTile(VncSession *session, const TileArea &tile, HextileColours *colours) {
    int buffered = vncBufferedBytes(session);
    if (buffered <= 0)
        return 0;
    const uint8_t *in = vncBufferedData(session);
    uint8_t subencoding = in[0];
    if (subencoding & kHextileRaw) {
        int rowBytes = tile.tw * kBytesPerPixel;
        if (buffered < 1 + rowBytes * tile.th)
            return 0;
        vncCopyRows(reinterpret_cast<uint8_t *>(tile.origin), tile.pitch * 4, in + 1, rowBytes, rowBytes,
                    tile.th);
        vncConsume(session, 1 + rowBytes * tile.th);
        return 1;
    }
    int fixed = 1 + fixedFieldBytes(subencoding);
    if (buffered < fixed)
        return 0;
    int count = subencoding & kHextileAnySubrects ? in[fixed - 1] : 0;
    int size = subencoding & kHextileSubrectsColoured ? kHextileColouredSubrectSize : kHextileSubrectSize;
    if (buffered < fixed + count * size)
        return 0;
    const uint8_t *field = in + 1;
    if (subencoding & kHextileBackgroundSpecified) {
        colours->background = getPixel(field);
        field += 4;
    }
    fillBackground(tile, colours->background);
    if (subencoding & kHextileForegroundSpecified)
        colours->foreground = getPixel(field);
    paintAllSubrects(tile, subencoding, in + fixed, count, colours->foreground);
    vncConsume(session, fixed + count * size);
    return 1;
}

static int readRawTile(VncSession *session, const TileArea &tile) {
    int count = tile.tw * kBytesPerPixel * tile.th;
    if (tile.tw == kHextileTileSize && tile.th == kHextileTileSize) {
        // A full tile is one read into the tile surface, whose rows are contiguous.
        SDL_Surface *surface = session->tile;
        int got = vncReceive(session, surface->pixels, count);
        if (got != count) {
            vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", got, count);
            return 0;
        }
        vncCopyRows(reinterpret_cast<uint8_t *>(tile.origin), tile.pitch * 4,
                    static_cast<const uint8_t *>(surface->pixels), surface->pitch, kHextileTileSize * 4,
                    kHextileTileSize);
        return 1;
    }
    // An edge tile comes row by row; every row is read and the results summed.
    int total = 0;
    for (int r = 0; r < tile.th; r++)
        total += vncReceive(session, tile.origin + r * tile.pitch, tile.tw * kBytesPerPixel);
    if (total != count) {
        vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", total, count);
        return 0;
    }
    return 1;
}

static int readSubrects(VncSession *session, uint8_t *data, int count, int size) {
    for (int i = 0; i < count; i++) {
        int got = vncReceive(session, data + i * size, size);
        if (got == size)
            continue;
        if (size == kHextileColouredSubrectSize)
            vncLogSessionError(session, "Error on Hextile color subrect data. Got %i of %i bytes.\n", got,
                               size);
        else
            vncLogSessionError(session, "Error on Hextile subrect data. Got %i of %i bytes.\n", got, size);
        return 0;
    }
    return 1;
}

// The tile field by field, for tiles that reach past the buffered bytes.
static int readTile(VncSession *session, const TileArea &tile, HextileColours *colours) {
    uint8_t subencoding;
    int got = vncReceive(session, &subencoding, 1);
    if (got != 1) {
        vncLogSessionError(session, "Error on Hextile header. Got %i of %i bytes.\n", got, 1);
        return 0;
    }
    if (subencoding & kHextileRaw)
        return readRawTile(session, tile);
    uint8_t field[4];
    if (subencoding & kHextileBackgroundSpecified) {
        if ((got = vncReceive(session, field, 4)) != 4) {
            vncLogSessionError(session, "Error on Hextile background. Got %i of %i bytes.\n", got, 4);
            return 0;
        }
        colours->background = getPixel(field);
    }
    fillBackground(tile, colours->background);
    if (subencoding & kHextileForegroundSpecified) {
        if ((got = vncReceive(session, field, 4)) != 4) {
            vncLogSessionError(session, "Error on Hextile foreground. Got %i of %i bytes.\n", got, 4);
            return 0;
        }
        colours->foreground = getPixel(field);
    }
    if (!(subencoding & kHextileAnySubrects))
        return 1;
    uint8_t count;
    if ((got = vncReceive(session, &count, 1)) != 1) {
        vncLogSessionError(session, "Error on Hextile subrects. Got %i of %i bytes.\n", got, 1);
        return 0;
    }
    uint8_t data[255 * kHextileColouredSubrectSize];  // the count is one byte
    int size = subencoding & kHextileSubrectsColoured ? kHextileColouredSubrectSize : kHextileSubrectSize;
    if (!readSubrects(session, data, count, size))
        return 0;
    paintAllSubrects(tile, subencoding, data, count, colours->foreground);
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
    for (int ty = 0; ty < rect->h; ty += kHextileTileSize) {
        for (int tx = 0; tx < rect->w; tx += kHextileTileSize) {
            TileArea tile = {vncPixelAt(scratch, tx, ty), scratch->pitch / 4,
                             std::min(kHextileTileSize, rect->w - tx),
                             std::min(kHextileTileSize, rect->h - ty)};
            if (!decodeBufferedTile(session, tile, colours) && !readTile(session, tile, colours))
                return 0;
        }
    }
    vncCommitRect(session, rect);
    return 1;
}
