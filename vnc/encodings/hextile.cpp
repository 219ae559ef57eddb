// The Hextile decoder: 16 x 16 tiles, each raw or a background with solid sub-rectangles.
#include "core/log.h"
#include "core/pixels.h"
#include "encodings/decoder.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <algorithm>
#include <new>

// Tiles are decoded straight into their place in the target surface: the result is the
// same as building each in a 16 x 16 tile and blitting it, since the blit would clip the
// tile to exactly its tw x th part, but without a second copy of every pixel. Only a full
// raw tile goes through the session's tile surface, so that it is one read. A tile
// whose bytes are all available in the reader is parsed there; otherwise its fields are
// read one by one, so a short stream fails at the field it ends in, with that read's figure.

// What Hextile keeps for a session: the colours, which a tile may leave out and which then
// carry over from the tile before, across the rectangles of one update only.
struct HextileState {
    uint32_t background;  // the last background given; 0 at each update's start
    uint32_t foreground;  // the last foreground given; 0 at each update's start
};

struct TileArea {
    uint32_t *origin;  // the tile's top-left pixel in the target surface
    int pitch;         // target row length in pixels
    int tw, th;        // tile width and height, 1 to 16
};

static void fillBackground(const TileArea &area, uint32_t colour) {
    // Locals, not the struct's fields: the pixel stores could alias them otherwise.
    uint32_t *row = area.origin;
    int pitch = area.pitch, th = area.th;
    if (area.tw != kHextileTileSize) {
        vncFillPixels(row, pitch, area.tw, th, colour);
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
static void paintTileSubrects(const TileArea &area, const uint8_t *data, int count, uint32_t foreground) {
    uint32_t *origin = area.origin;
    int pitch = area.pitch, tw = area.tw, th = area.th;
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

static void paintAllSubrects(const TileArea &area, uint8_t subencoding, const uint8_t *data, int count,
                             uint32_t foreground) {
    if (subencoding & kHextileSubrectsColoured)
        paintTileSubrects<kHextileColouredSubrectSize>(area, data, count, foreground);
    else
        paintTileSubrects<kHextileSubrectSize>(area, data, count, foreground);
}

// Bytes of the fields after the subencoding byte: background, foreground, count.
static int fixedFieldBytes(uint8_t subencoding) {
    return (subencoding & kHextileBackgroundSpecified ? 4 : 0) +
           (subencoding & kHextileForegroundSpecified ? 4 : 0) + (subencoding & kHextileAnySubrects ? 1 : 0);
}

// The whole tile from available bytes; 0 (nothing consumed) when they do not hold it all.
static int decodeBufferedTile(HextileState *colours, VncReader *reader, const TileArea &area) {
    int buffered = vncReaderAvailable(reader);
    if (buffered <= 0)
        return 0;
    const uint8_t *data = vncReaderData(reader);
    uint8_t subencoding = data[0];
    if (subencoding & kHextileRaw) {
        int rowBytes = area.tw * kBytesPerPixel;
        if (buffered < 1 + rowBytes * area.th)
            return 0;
        vncCopyRows(reinterpret_cast<uint8_t *>(area.origin), area.pitch * 4, data + 1, rowBytes, rowBytes,
                    area.th);
        vncReaderSkip(reader, 1 + rowBytes * area.th);
        return 1;
    }
    int fixed = 1 + fixedFieldBytes(subencoding);
    if (buffered < fixed)
        return 0;
    int count = subencoding & kHextileAnySubrects ? data[fixed - 1] : 0;
    int size = subencoding & kHextileSubrectsColoured ? kHextileColouredSubrectSize : kHextileSubrectSize;
    if (buffered < fixed + count * size)
        return 0;
    const uint8_t *field = data + 1;
    if (subencoding & kHextileBackgroundSpecified) {
        colours->background = getPixel(field);
        field += 4;
    }
    fillBackground(area, colours->background);
    if (subencoding & kHextileForegroundSpecified)
        colours->foreground = getPixel(field);
    paintAllSubrects(area, subencoding, data + fixed, count, colours->foreground);
    vncReaderSkip(reader, fixed + count * size);
    return 1;
}

static int readRawTile(VncSession *session, VncReader *reader, const TileArea &area) {
    int count = area.tw * kBytesPerPixel * area.th;
    if (area.tw == kHextileTileSize && area.th == kHextileTileSize) {
        // A full tile is one read into the tile surface, whose rows are contiguous.
        SDL_Surface *surface = session->tile;
        if (!vncReadOrLog(reader, surface->pixels, count, "Error on pixel data. Got %i of %i bytes.\n"))
            return 0;
        vncCopyRows(reinterpret_cast<uint8_t *>(area.origin), area.pitch * 4,
                    static_cast<const uint8_t *>(surface->pixels), surface->pitch, kHextileTileSize * 4,
                    kHextileTileSize);
        return 1;
    }
    // An edge tile comes row by row; every row is read and the results summed.
    int total = 0;
    for (int r = 0; r < area.th; r++)
        total += vncRead(reader, area.origin + r * area.pitch, area.tw * kBytesPerPixel);
    if (total != count) {
        vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", total, count);
        return 0;
    }
    return 1;
}

static int readSubrects(VncReader *reader, uint8_t *data, int count, int size) {
    const char *format = size == kHextileColouredSubrectSize
                             ? "Error on Hextile color subrect data. Got %i of %i bytes.\n"
                             : "Error on Hextile subrect data. Got %i of %i bytes.\n";
    for (int i = 0; i < count; i++)
        if (!vncReadOrLog(reader, data + i * size, size, format))
            return 0;
    return 1;
}

// The tile field by field, for tiles that reach past the buffered bytes.
static int readTile(VncSession *session, HextileState *colours, VncReader *reader, const TileArea &area) {
    uint8_t subencoding;
    if (!vncReadOrLog(reader, &subencoding, 1, "Error on Hextile header. Got %i of %i bytes.\n"))
        return 0;
    if (subencoding & kHextileRaw)
        return readRawTile(session, reader, area);
    uint8_t field[4];
    if (subencoding & kHextileBackgroundSpecified) {
        if (!vncReadOrLog(reader, field, 4, "Error on Hextile background. Got %i of %i bytes.\n"))
            return 0;
        colours->background = getPixel(field);
    }
    fillBackground(area, colours->background);
    if (subencoding & kHextileForegroundSpecified) {
        if (!vncReadOrLog(reader, field, 4, "Error on Hextile foreground. Got %i of %i bytes.\n"))
            return 0;
        colours->foreground = getPixel(field);
    }
    if (!(subencoding & kHextileAnySubrects))
        return 1;
    uint8_t count;
    if (!vncReadOrLog(reader, &count, 1, "Error on Hextile subrects. Got %i of %i bytes.\n"))
        return 0;
    uint8_t data[255 * kHextileColouredSubrectSize];  // the count is one byte
    int size = subencoding & kHextileSubrectsColoured ? kHextileColouredSubrectSize : kHextileSubrectSize;
    if (!readSubrects(reader, data, count, size))
        return 0;
    paintAllSubrects(area, subencoding, data, count, colours->foreground);
    return 1;
}

int vncDecodeHextile(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    if (session->tile == nullptr)
        session->tile = vncCreateSurface(session, kHextileTileSize, kHextileTileSize, 0);
    // The colours are made with the tile surface, and a failure to make them is its failure.
    void **slot = vncEncodingState(session, kEncodingHextile);
    if (*slot == nullptr)
        *slot = new (std::nothrow) HextileState();
    auto *colours = static_cast<HextileState *>(*slot);
    if (session->tile == nullptr || colours == nullptr) {
        vncLogSessionError(session, "Error creating tilebuffer.\n");
        return 0;
    }
    for (int ty = 0; ty < rect->h; ty += kHextileTileSize) {
        for (int tx = 0; tx < rect->w; tx += kHextileTileSize) {
            TileArea area = {vncPixelAt(target, tx, ty), target->pitch / 4,
                             std::min(kHextileTileSize, rect->w - tx),
                             std::min(kHextileTileSize, rect->h - ty)};
            if (!decodeBufferedTile(colours, reader, area) && !readTile(session, colours, reader, area))
                return 0;
        }
    }
    return 1;
}

void vncStartHextileUpdate(void *state) { *static_cast<HextileState *>(state) = HextileState{}; }

void vncReleaseHextile(void *state) { delete static_cast<HextileState *>(state); }
