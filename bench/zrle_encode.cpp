// The ZRLE encoder: each 64 x 64 tile in the smallest of its five forms, all tiles of a
// rectangle through the connection's one deflate stream, flushed at the rectangle's end.
#include "compress.h"
#include "rfbproto.h"

#include <algorithm>

namespace {
using Bytes = std::vector<uint8_t>;

// Turns a rectangle into ZRLE by cutting it into tiles, and for each one gathering pixels, palette
// and runs, pricing the possible forms from them and writing the cheapest. The tile bytes collect
// in one buffer, which is deflated once and appended behind the rectangle header and its length.
// The pricing and the writing must agree on run lengths, index widths and row padding, or the
// choice would no longer be the smallest.
constexpr int kMaxRlePalette = 255 - kZrlePlainRle;  // subencodings 130..255: 2..127 colours

// Lowest byte first, dropping the top one: 0x00332211 becomes 11 22 33.
void putCompactPixel(Bytes &out, uint32_t p) {
    for (int i = 0; i < kCompactPixelSize; i++)
        out.push_back(uint8_t(p >> (8 * i)));
}

// A run length: (run - 1) / 255 bytes of 255, then (run - 1) % 255.
void putRunLength(Bytes &out, int run) {
    // Zero still writes a byte, because a byte below 255 ends the length: a run of 255 gives 254,
    // and a run of 256 gives 255, 0.
    for (int rest = run - 1; rest >= 0; rest -= 255)
        out.push_back(uint8_t(std::min(rest, 255)));
}
size_t runLengthBytes(int run) { return size_t((run - 1) / 255 + 1); }

// The bits one packed-palette index takes.
int indexBits(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : 4; }

struct Run {
    uint32_t colour;
    int length;
};

// One tile: its pixels in raster order, its colours in order of first appearance (counted
// up to one past the palette RLE limit) and its runs, which go on from row to row.
struct Tile {
    int w, h;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> palette;
    std::vector<Run> runs;

    // The colour must be in the palette; a missing one would yield the palette's size, which is no
    // valid index.
    int paletteIndex(uint32_t colour) const {
        return int(std::find(palette.begin(), palette.end(), colour) - palette.begin());
    }
};

// Clears the tile first, since the caller reuses one for the whole rectangle.
void analyse(const BenchImage &image, BenchRect t, Tile &tile) {
    tile.w = t.w;
    tile.h = t.h;
    tile.pixels.clear();
    tile.palette.clear();
    tile.runs.clear();
    for (int y = t.y; y < t.y + t.h; y++)
        for (int x = t.x; x < t.x + t.w; x++)
            tile.pixels.push_back(image.at(x, y));
    for (uint32_t p : tile.pixels) {
        if (!tile.runs.empty() && tile.runs.back().colour == p)
            tile.runs.back().length++;
        else
            tile.runs.push_back({p, 1});
        // The palette may grow to 128 entries and then stops. That size only tells choose that
        // there are too many colours; later ones are missing from it, so no indexed form may be
        // used.
        if (tile.palette.size() <= size_t(kMaxRlePalette) &&
            std::find(tile.palette.begin(), tile.palette.end(), p) == tile.palette.end())
            tile.palette.push_back(p);
    }
}

// The form with the fewest bytes before compression, as servers choose.
BenchZrleForm choose(const Tile &tile) {
    size_t colours = tile.palette.size();
    if (colours == 1)
        return kZrleFormSolid;
    size_t pixels = size_t(tile.w) * size_t(tile.h);
    BenchZrleForm best = kZrleFormRaw;
    // The subencoding byte is left out of every sum because each form has one.
    size_t bestBytes = pixels * kCompactPixelSize;
    auto consider = [&](BenchZrleForm form, size_t bytes) {
        // A tie keeps the form considered earlier, raw first.
        if (bytes < bestBytes) {
            best = form;
            bestBytes = bytes;
        }
    };
    size_t plain = 0, indexed = 0;
    for (const Run &run : tile.runs) {
        plain += kCompactPixelSize + runLengthBytes(run.length);
        // A single pixel is just its index, while a run of two takes an index and a length byte.
        indexed += run.length == 1 ? 1 : 1 + runLengthBytes(run.length);
    }
    consider(kZrleFormPlainRle, plain);
    if (colours <= size_t(kMaxRlePalette))
        consider(kZrleFormPaletteRle, colours * kCompactPixelSize + indexed);
    if (colours <= size_t(kZrleLargestPackedPalette)) {
        // Rows are padded to whole bytes: 5 pixels of 3 colours need 10 bits, so 2 bytes. A full
        // tile of two alternating colours costs 6 + 8 * 64 = 518 bytes here, against 12288 raw.
        size_t rowBytes = (size_t(tile.w) * size_t(indexBits(int(colours))) + 7) / 8;
        consider(kZrleFormPacked, colours * kCompactPixelSize + rowBytes * size_t(tile.h));
    }
    return best;
}

void putTile(const Tile &tile, BenchZrleForm form, Bytes &out) {
    switch (form) {
    case kZrleFormSolid:
        out.push_back(kZrleSolid);
        putCompactPixel(out, tile.palette[0]);
        break;
    case kZrleFormPacked: {
        int bits = indexBits(int(tile.palette.size()));
        // The palette size is itself the subencoding, 2 to 16, as choose has already taken one
        // colour as solid.
        out.push_back(uint8_t(tile.palette.size()));
        for (uint32_t c : tile.palette)
            putCompactPixel(out, c);
        for (int y = 0; y < tile.h; y++) {
            // Most significant bits first; each row starts on a fresh byte.
            int byte = 0, used = 0;
            for (int x = 0; x < tile.w; x++) {
                byte = byte << bits | tile.paletteIndex(tile.pixels[size_t(y) * size_t(tile.w) + size_t(x)]);
                used += bits;
                // Index widths of 1, 2 and 4 divide 8, so no index straddles two bytes.
                if (used == 8) {
                    out.push_back(uint8_t(byte));
                    byte = used = 0;
                }
            }
            // Moves a partial byte's indices to the top: after 5 two-bit indices, the last byte
            // holds 2 bits and shifts by 6.
            if (used > 0)
                out.push_back(uint8_t(byte << (8 - used)));
        }
        break;
    }
    case kZrleFormPlainRle:
        out.push_back(kZrlePlainRle);
        for (const Run &run : tile.runs) {
            putCompactPixel(out, run.colour);
            putRunLength(out, run.length);
        }
        break;
    case kZrleFormPaletteRle:
        // Two colours give 130, and 127 give 255.
        out.push_back(uint8_t(kZrlePlainRle + tile.palette.size()));
        for (uint32_t c : tile.palette)
            putCompactPixel(out, c);
        for (const Run &run : tile.runs) {
            int index = tile.paletteIndex(run.colour);
            if (run.length == 1) {
                out.push_back(uint8_t(index));
            } else {
                // Indices reach 126 at most, which leaves the top bit free for the flag.
                out.push_back(uint8_t(index | kZrleRunFlag));
                putRunLength(out, run.length);
            }
        }
        break;
    default:
        out.push_back(kZrleRaw);
        for (uint32_t p : tile.pixels)
            putCompactPixel(out, p);
    }
}
}  // namespace

// Rectangles must reach the client in the order they were encoded, because each continues the same
// deflate stream.
void benchEncodeZrle(Deflater &stream, const BenchImage &image, BenchRect r, Bytes &out,
                     BenchEncodeStats &stats) {
    Bytes tiles;
    Tile tile;
    for (int ty = 0; ty < r.h; ty += kZrleTileSize) {
        for (int tx = 0; tx < r.w; tx += kZrleTileSize) {
            // Tiles at the right and bottom edges shrink to fit: a width of 100 gives 64 and 36.
            BenchRect t = {r.x + tx, r.y + ty, std::min(kZrleTileSize, r.w - tx),
                           std::min(kZrleTileSize, r.h - ty)};
            analyse(image, t, tile);
            BenchZrleForm form = choose(tile);
            putTile(tile, form, tiles);
            stats.zrleTiles[form]++;
        }
    }
    // Deflated into a buffer of its own, since the length goes out ahead of the data and is known
    // only afterwards.
    Bytes data;
    benchDeflate(stream, tiles.data(), tiles.size(), data);
    benchPutRectHeader(out, r, kEncodingZRLE);
    uint32_t length = uint32_t(data.size());
    // Big-endian: 300 is written as 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(length >> shift));
    out.insert(out.end(), data.begin(), data.end());
}
