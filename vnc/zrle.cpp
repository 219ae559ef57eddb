// The ZRLE decoder: one zlib stream for the whole connection, inflated as the 64 x 64 tiles
// of each rectangle need it; raw, solid, packed-palette and run-length tiles.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <algorithm>
#include <cstring>

namespace {

// The most inflated bytes one tile can take with 4-byte CPIXELs: the subencoding, a palette
// of 127, and a run of one pixel each with a one-byte length (longer runs take fewer
// bytes per pixel). The tiles are parsed from a buffer that holds at least this much
// whenever the stream still has it.
constexpr size_t kMostTileBytes = 1 + 127 * 4 + kZrleTileSize * kZrleTileSize * (4 + 1);
constexpr size_t kTileDataSize = 128 * 1024;
// Inflated bytes after the last tile are dropped, up to this many: a server has none to
// send, and beyond it the data is a bomb, not a flush.
constexpr size_t kMostLeftover = 1 << 20;

// The rectangle's inflated data: [start, end) of the data buffer is inflated and not yet
// parsed.
struct TileData {
    VncCompressedInput input;
    uint8_t *buffer;
    size_t start;
    size_t end;
};

// One tile's parse from [p, end). Returns the bytes it used, or 0 when the tile is bad or
// the data ends inside it.
template <int size> class TileParser {
  public:
    TileParser(const uint8_t *data, const uint8_t *end, uint32_t *origin, int pitch, int tw, int th)
        : p_(data), end_(end), origin_(origin), pitch_(pitch), tw_(tw), th_(th) {}

    size_t parse() {
        if (!has(1))
            return 0;
        uint8_t subencoding = *p_++;
        bool done = false;
        if (subencoding == kZrleRaw)
            done = raw();
        else if (subencoding == kZrleSolid)
            done = solid();
        else if (subencoding <= kZrleLargestPackedPalette)
            done = packed(subencoding);
        else if (subencoding == kZrlePlainRle)
            done = plainRuns();
        else if (subencoding >= kZrlePaletteRle)
            done = paletteRuns(subencoding - kZrlePlainRle);
        return done ? size_t(p_ - start_) : 0;
    }

  private:
    bool has(size_t count) const { return size_t(end_ - p_) >= count; }

    bool raw() {
        if (!has(size_t(tw_) * size_t(th_) * size))
            return false;
        for (int y = 0; y < th_; y++) {
            uint32_t *row = origin_ + y * pitch_;
            for (int x = 0; x < tw_; x++, p_ += size)
                row[x] = vncCompactPixel<size>(p_);
        }
        return true;
    }

    bool solid() {
        if (!has(size))
            return false;
        vncFillPixels(origin_, pitch_, tw_, th_, vncCompactPixel<size>(p_));
        p_ += size;
        return true;
    }

    bool readPalette(int count) {
        if (!has(size_t(count) * size))
            return false;
        for (int i = 0; i < count; i++, p_ += size)
            palette_[i] = vncCompactPixel<size>(p_);
        return true;
    }

    // Indices of 1, 2 or 4 bits, the leftmost pixel in the high bits, each row on a fresh byte.
    bool packed(int count) {
        if (!readPalette(count))
            return false;
        int bits = count == 2 ? 1 : count <= 4 ? 2 : 4;
        int rowBytes = (tw_ * bits + 7) / 8;
        if (!has(size_t(rowBytes) * size_t(th_)))
            return false;
        uint8_t mask = uint8_t((1 << bits) - 1);
        for (int y = 0; y < th_; y++, p_ += rowBytes) {
            uint32_t *row = origin_ + y * pitch_;
            for (int x = 0; x < tw_; x++) {
                int bit = x * bits;
                int index = p_[bit >> 3] >> (8 - bits - (bit & 7)) & mask;
                if (index >= count)
                    return false;
                row[x] = palette_[index];
            }
        }
        return true;
    }

    // A run length: bytes summed, plus one, while they are 255; never past the tile's end.
    bool runLength(int *run) {
        int length = 1;
        for (;;) {
            if (!has(1))
                return false;
            uint8_t b = *p_++;
            length += b;
            if (length > left_)
                return false;
            if (b != kZrleRunContinues)
                break;
        }
        *run = length;
        return true;
    }

    // Paints run pixels from the tile's current position on, across rows.
    void paintRun(int run, uint32_t colour) {
        left_ -= run;
        while (run > 0) {
            int n = std::min(run, tw_ - x_);
            vncFillPixels(origin_ + y_ * pitch_ + x_, pitch_, n, 1, colour);
            run -= n;
            x_ += n;
            if (x_ == tw_) {
                x_ = 0;
                y_++;
            }
        }
    }

    bool plainRuns() {
        left_ = tw_ * th_;
        while (left_ > 0) {
            if (!has(size))
                return false;
            uint32_t colour = vncCompactPixel<size>(p_);
            p_ += size;
            int run = 0;
            if (!runLength(&run))
                return false;
            paintRun(run, colour);
        }
        return true;
    }

    bool paletteRuns(int count) {
        if (!readPalette(count))
            return false;
        left_ = tw_ * th_;
        while (left_ > 0) {
            if (!has(1))
                return false;
            uint8_t b = *p_++;
            int index = b & ~kZrleRunFlag;
            if (index >= count)
                return false;
            int run = 1;
            if ((b & kZrleRunFlag) && !runLength(&run))
                return false;
            paintRun(run, palette_[index]);
        }
        return true;
    }

    const uint8_t *p_;
    const uint8_t *const end_;
    const uint8_t *const start_ = p_;
    uint32_t *const origin_;
    const int pitch_, tw_, th_;
    int left_ = 0;       // pixels of the tile that runs have not painted yet
    int x_ = 0, y_ = 0;  // where the next run starts
    uint32_t palette_[127];
};

// Logs a failure of vncInflate for the rectangle's length.
void logInflateFailure(VncSession *session, int result, int got, uint32_t length) {
    if (result == 0)
        vncLogSessionError(session, "Error on ZRLE data. Got %i of %i bytes.\n", got, int(length));
    else
        vncLogSessionError(session, "ZRLE data could not be inflated.\n");
}

// Inflates until the unparsed data holds a whole tile at most, or the input is used up.
int refill(VncSession *session, TileData *data) {
    if (data->end - data->start >= kMostTileBytes)
        return 1;
    memmove(data->buffer, data->buffer + data->start, data->end - data->start);
    data->end -= data->start;
    data->start = 0;
    size_t produced = 0;
    int got = 0;
    int result = vncInflate(session, &data->input, data->buffer + data->end, kTileDataSize - data->end,
                            &produced, &got);
    data->end += produced;
    if (result != 1) {
        logInflateFailure(session, result, got, data->input.length);
        return 0;
    }
    return 1;
}

// After the last tile: the rest of the rectangle's bytes go through the stream too (the
// server's flush among them), and what they inflate to is dropped.
int drain(VncSession *session, TileData *data) {
    size_t leftover = data->end - data->start;
    for (;;) {
        size_t produced = 0;
        int got = 0;
        int result = vncInflate(session, &data->input, data->buffer, kTileDataSize, &produced, &got);
        if (result != 1) {
            logInflateFailure(session, result, got, data->input.length);
            return 0;
        }
        leftover += produced;
        if (leftover > kMostLeftover) {
            vncLogSessionError(session, "ZRLE data could not be inflated.\n");
            return 0;
        }
        if (produced < kTileDataSize)
            return 1;
    }
}

template <int size> int decodeTiles(VncSession *session, const SDL_Rect *rect, TileData *data) {
    SDL_Surface *scratch = session->scratch;
    int pitch = scratch->pitch / 4;
    for (int ty = 0; ty < rect->h; ty += kZrleTileSize) {
        int th = std::min(kZrleTileSize, rect->h - ty);
        for (int tx = 0; tx < rect->w; tx += kZrleTileSize) {
            if (!refill(session, data))
                return 0;
            TileParser<size> tile(data->buffer + data->start, data->buffer + data->end,
                                  vncPixelAt(scratch, tx, ty), pitch, std::min(kZrleTileSize, rect->w - tx),
                                  th);
            size_t used = tile.parse();
            if (used == 0) {
                vncLogSessionError(session, "Bad ZRLE tile.\n");
                return 0;
            }
            data->start += used;
        }
    }
    return 1;
}

}  // namespace

int vncDecodeZRLE(VncSession *session, const SDL_Rect *rect) {
    uint8_t field[4];  // length, U32
    if (!vncReceiveOrLog(session, field, 4, "Error on ZRLE length. Got %i of %i bytes.\n"))
        return 0;
    uint32_t length = getU32(field);
    if (length > uint64_t(rect->w) * rect->h * 4 + 1048576) {
        vncLogSessionError(session, "ZRLE data too long: %u\n", length);
        return 0;
    }
    VncInternals *in = session->internals;
    TileData data = {{&in->zrleStream, length, 0}, vncDataBuffer(session, kTileDataSize), 0, 0};
    if (data.buffer == nullptr || !vncMakeZStream(&in->zrleStream)) {
        vncLogSessionError(session, "ZRLE data could not be inflated.\n");
        return 0;
    }
    int decoded = in->compactPixelBytes == 3 ? decodeTiles<3>(session, rect, &data)
                                             : decodeTiles<4>(session, rect, &data);
    if (!decoded || !drain(session, &data))
        return 0;
    vncCommitRect(session, rect);
    return 1;
}
