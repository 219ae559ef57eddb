// The ZRLE decoder: one zlib stream for the whole connection, inflated as the 64 x 64 tiles
// of each rectangle need it; raw, solid, packed-palette and run-length tiles.
#include "core/log.h"
#include "core/pixels.h"
#include "encodings/decoder.h"
#include "io/bytes.h"
#include "io/inflate.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The most inflated bytes the parse of one tile can read, whatever they hold, with 4-byte
// CPIXELs: the subencoding, a palette of 127, and a run of one pixel each with a one-byte
// length (a longer run takes fewer bytes a pixel, and no run may pass the tile's end).
// The data buffer holds this much and 4 bytes more past the inflated data's end, so a
// tile is parsed without a bounds check on every byte: a parse that went past the end is
// refused once the tile is done.
constexpr size_t kMostTileBytes = 1 + 127 * 4 + kZrleTileSize * kZrleTileSize * (4 + 1);
constexpr size_t kTileDataSize = 256 * 1024;
constexpr size_t kTileBufferSize = kTileDataSize + kMostTileBytes + 4;
// Inflated bytes after the last tile are dropped, up to this many: a server has none to
// send, and beyond it the data is a bomb, not a flush.
constexpr size_t kMostLeftover = 1 << 20;

// What ZRLE keeps for a session, made at its first rectangle: the connection's one stream
// and the buffer its tiles are inflated into.
struct ZrleState {
    VncInflater *stream;  // the zlib stream
    uint8_t *tiles;       // kTileBufferSize bytes, cleared: a parser may read past the data into it
};

// Frees a ZRLE state, all of it or what of it was made.
void freeState(ZrleState *state) {
    vncFreeInflater(state->stream);
    free(state->tiles);
    delete state;
}

// The session's ZRLE state; null when memory runs out (it is made again at the next try).
ZrleState *zrleState(VncSession *session) {
    void **slot = vncEncodingState(session, kEncodingZRLE);
    if (*slot != nullptr)
        return static_cast<ZrleState *>(*slot);
    auto *state = new (std::nothrow) ZrleState();
    if (state == nullptr)
        return nullptr;
    state->stream = vncMakeInflater();
    state->tiles = static_cast<uint8_t *>(calloc(kTileBufferSize, 1));
    if (state->stream == nullptr || state->tiles == nullptr) {
        freeState(state);
        return nullptr;
    }
    *slot = state;
    return state;
}

// Four pixels of one colour, for vector stores.
using Quad = uint32_t __attribute__((vector_size(16)));

// A run tile's pixels one row after another, and the eight a run's last store may reach past.
constexpr size_t kTileLineSize = kZrleTileSize * kZrleTileSize + 8;

// One tile's parse from p, which has kMostTileBytes readable after it. Returns the bytes
// it used, or 0 when the tile is bad; the caller refuses a parse that used more than the
// inflated data holds.
template <int size> class TileParser {
  public:
    TileParser(const uint8_t *data, uint32_t *line, uint32_t *origin, ptrdiff_t pitch, ptrdiff_t tw,
               ptrdiff_t th)
        : p_(data), line_(tw == pitch ? origin : line), origin_(origin), pitch_(pitch), tw_(tw), th_(th) {}

    size_t parse() {
        const uint8_t *start = p_;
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
        return done ? size_t(p_ - start) : 0;
    }

  private:
    // A CPIXEL; a 3-byte one is one load of 4, which may reach one byte past the data.
    static uint32_t pixel(const uint8_t *p) {
        uint32_t word;
        memcpy(&word, p, 4);
        return size == 3 ? word & kVncFirstThreeBytes : word;
    }

    bool raw() {
        for (ptrdiff_t y = 0; y < th_; y++, p_ += tw_ * size) {
            uint32_t *row = origin_ + y * pitch_;
            if (size == 3)
                vncExpandCompactPixels(row, p_, size_t(tw_));
            else
                vncCopyRows(reinterpret_cast<uint8_t *>(row), 0, p_, 0, int(tw_) * 4, 1);
        }
        return true;
    }

    bool solid() {
        vncFillPixels(origin_, int(pitch_), int(tw_), int(th_), pixel(p_));
        p_ += size;
        return true;
    }

    void readPalette(int count) {
        for (int i = 0; i < count; i++, p_ += size)
            palette_[i] = pixel(p_);
    }

    // Packed indices of 1, 2 or 4 bits, the leftmost pixel in the high bits, each row on a fresh
    // byte whose unused low bits mean nothing. One bit: each half byte to its four pixels by a
    // table; every index is a colour.
    bool bitRows() {
        VncBitPixels table;
        vncMakeBitPixels(&table, palette_[0], palette_[1]);
        ptrdiff_t rowBytes = (tw_ + 7) / 8;
        for (ptrdiff_t y = 0; y < th_; y++, p_ += rowBytes)
            vncExpandBitRow(origin_ + y * pitch_, p_, int(tw_), &table);
        return true;
    }

    // Two bits: each half byte to its two pixels by a table; with three colours no index is 3.
    bool pairRows(int count) {
        if (count == 3)
            palette_[3] = 0;  // what index 3 paints before the tile is refused
        VncPairPixels table;
        vncMakePairPixels(&table, palette_);
        ptrdiff_t rowBytes = (tw_ + 3) / 4;
        unsigned threes = 0;
        for (ptrdiff_t y = 0; y < th_; y++, p_ += rowBytes)
            threes |= vncExpandPairRow(origin_ + y * pitch_, p_, int(tw_), &table);
        return count == 4 || threes == 0;
    }

    // Four bits: each byte's two pixels from the palette; the indices seen are checked
    // against the count once the tile is done.
    bool nibbleRows(int count) {
        for (int i = count; i < 16; i++)
            palette_[i] = 0;  // what an index past the colours paints before the tile is refused
        unsigned seen = 0;    // bit i: index i came
        ptrdiff_t whole = tw_ / 2;
        for (ptrdiff_t y = 0; y < th_; y++) {
            uint32_t *row = origin_ + y * pitch_;
            for (ptrdiff_t i = 0; i < whole; i++) {
                unsigned b = p_[i];
                seen |= 1u << (b >> 4) | 1u << (b & 15);
                row[2 * i] = palette_[b >> 4];
                row[2 * i + 1] = palette_[b & 15];
            }
            p_ += whole;
            if (tw_ & 1) {
                unsigned left = unsigned(*p_++) >> 4;
                seen |= 1u << left;
                row[tw_ - 1] = palette_[left];
            }
        }
        return seen >> count == 0;
    }

    bool packed(int count) {
        readPalette(count);
        if (count == 2)
            return bitRows();
        if (count <= 4)
            return pairRows(count);
        return nibbleRows(count);
    }

    // A run length: bytes summed, plus one, while they are 255; never past the left pixels.
    // 0 when it would pass them.
    ptrdiff_t runLength(ptrdiff_t left) {
        ptrdiff_t length = 1;
        for (;;) {
            uint8_t b = *p_++;
            length += b;
            if (length > left)
                return 0;
            if (b != kZrleRunContinues)
                return length;
        }
    }

    // Runs are painted into a line of the tile's pixels, row after row with nothing between,
    // and the rows are then copied into place: a run needs no care where a row ends. A tile
    // as wide as the scratch surface is such a line already. Eight pixels are stored at a
    // time; those past the run are painted again by the runs after it, or fall into the
    // spare end of the line or of the scratch store.
    static uint32_t *paintRun(uint32_t *at, ptrdiff_t run, Quad colours) {
        for (ptrdiff_t done = 0; done < run; done += 8) {
            memcpy(at + done, &colours, sizeof colours);
            memcpy(at + done + 4, &colours, sizeof colours);
        }
        return at + run;
    }

    void placeRuns() const {
        if (line_ == origin_)
            return;
        vncCopyRows(reinterpret_cast<uint8_t *>(origin_), int(pitch_) * 4,
                    reinterpret_cast<const uint8_t *>(line_), int(tw_) * 4, int(tw_) * 4, int(th_));
    }

    bool plainRuns() {
        uint32_t *at = line_;
        for (ptrdiff_t left = tw_ * th_; left > 0;) {
            uint32_t colour = pixel(p_);
            p_ += size;
            ptrdiff_t run = runLength(left);
            if (run == 0)
                return false;
            at = paintRun(at, run, Quad{colour, colour, colour, colour});
            left -= run;
        }
        placeRuns();
        return true;
    }

    bool paletteRuns(int count) {
        readPalette(count);
        for (int i = 0; i < count; i++)
            quads_[i] = Quad{palette_[i], palette_[i], palette_[i], palette_[i]};
        uint32_t *at = line_;
        for (ptrdiff_t left = tw_ * th_; left > 0;) {
            uint8_t b = *p_++;
            int index = b & ~kZrleRunFlag;
            if (index >= count)
                return false;
            ptrdiff_t run = b & kZrleRunFlag ? runLength(left) : 1;
            if (run == 0)
                return false;
            at = paintRun(at, run, quads_[index]);
            left -= run;
        }
        placeRuns();
        return true;
    }

    const uint8_t *p_;
    uint32_t *const line_;  // kTileLineSize pixels for run tiles
    uint32_t *const origin_;
    const ptrdiff_t pitch_, tw_, th_;  // not of the pixels' type: stores of pixels cannot alias them
    uint32_t palette_[127];
    Quad quads_[127];  // each palette colour four times, for runs
};

// Logs why the inflated data ended early, when its input went wrong.
int inflateFailed(VncSession *session, const VncReader *tiles) {
    if (tiles->ending == kVncInflateCut)
        vncLogSessionError(session, "Error on ZRLE data. Got %i of %i bytes.\n", tiles->got,
                           int(tiles->length));
    else
        vncLogSessionError(session, "ZRLE data could not be inflated.\n");
    return 0;
}

template <int size>
int decodeTiles(VncSession *session, VncReader *tiles, const SDL_Rect *rect, SDL_Surface *target) {
    int pitch = target->pitch / 4;
    uint32_t line[kTileLineSize];
    for (int ty = 0; ty < rect->h; ty += kZrleTileSize) {
        int th = std::min(kZrleTileSize, rect->h - ty);
        for (int tx = 0; tx < rect->w; tx += kZrleTileSize) {
            // The most a tile can take, in one piece, unless the data ends first.
            size_t available = size_t(vncReaderEnsure(tiles, kMostTileBytes));
            if (tiles->ending != kVncInflateGoing)
                return inflateFailed(session, tiles);
            int tw = std::min(kZrleTileSize, rect->w - tx);
            size_t used =
                TileParser<size>(vncReaderData(tiles), line, vncPixelAt(target, tx, ty), pitch, tw, th)
                    .parse();
            if (used == 0 || used > available) {
                vncLogSessionError(session, "Bad ZRLE tile.\n");
                return 0;
            }
            vncReaderSkip(tiles, int(used));
        }
    }
    return 1;
}

}  // namespace

int vncDecodeZRLE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    uint8_t field[4];  // length, U32
    if (!vncReadOrLog(reader, field, 4, "Error on ZRLE length. Got %i of %i bytes.\n"))
        return 0;
    uint32_t length = getU32(field);
    if (length > uint64_t(rect->w) * rect->h * 4 + 1048576) {
        vncLogSessionError(session, "ZRLE data too long: %u\n", length);
        return 0;
    }
    ZrleState *state = zrleState(session);
    if (state == nullptr) {
        vncLogSessionError(session, "ZRLE data could not be inflated.\n");
        return 0;
    }
    // The tiles come from what the rectangle's bytes inflate to.
    VncReader tiles = vncInflaterReader(session, state->stream, reader, length, state->tiles, kTileDataSize);
    int decoded = session->internals->compactPixelBytes == 3 ? decodeTiles<3>(session, &tiles, rect, target)
                                                             : decodeTiles<4>(session, &tiles, rect, target);
    if (!decoded)
        return 0;
    // After the last tile the rest of the rectangle's bytes go through the stream too (the
    // server's flush among them), and what they inflate to is dropped.
    size_t leftover = vncReaderDrain(&tiles, kMostLeftover);
    if (tiles.ending != kVncInflateGoing)
        return inflateFailed(session, &tiles);
    if (leftover > kMostLeftover) {
        vncLogSessionError(session, "ZRLE data could not be inflated.\n");
        return 0;
    }
    return 1;
}

void vncReleaseZRLE(void *state) { freeState(static_cast<ZrleState *>(state)); }
