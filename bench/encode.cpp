// Damage tracking, the five encoders without zlib, and the frame loop that drives them all.
#include "encode.h"

#include "compress.h"
#include "rfbproto.h"
#include "stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
using Bytes = std::vector<uint8_t>;

// Largest area of one Raw or Hextile rectangle, as real servers split big updates:
// the client's per-rectangle scratch surface stays small.
constexpr int kMaxRectArea = 65536;
// RRE and CoRRE pieces: small enough that a photo in one corner does not push a whole
// strip to Raw; CoRRE's limit is 255 x 255 anyway.
constexpr int kRREPiece = 128;
// Serves both as Hextile's tile and as the grid of benchDamage, so damage rectangles start on
// multiples of it.
constexpr int kTile = kHextileTileSize;
// Tight resets all four zlib streams in the first rectangle of every this many updates.
constexpr int kTightResetPeriod = 25;

// Index of (x, y) in a block of rows width pixels wide.
size_t at(int x, int y, int width) { return size_t(y) * size_t(width) + size_t(x); }

// The position is relative to the block searched, not to the image; the narrow fields of CoRRE and
// Hextile depend on that.
struct Subrect {
    uint32_t colour;
    int x, y, w, h;
};

void put8(Bytes &out, int v) { out.push_back(uint8_t(v)); }
// Protocol integers go high byte first, and bits above the low 16 are dropped.
void put16(Bytes &out, int v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(Bytes &out, uint32_t v) {
    put16(out, int(v >> 16));
    put16(out, int(v & 0xFFFF));
}
// Pixels go low byte first, unlike the protocol's integers, because the client's handshake asks
// for little-endian: 0x00332211 becomes 11 22 33 00.
void putPixel(Bytes &out, uint32_t p) {
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(p >> (8 * i)));
}
void putHeader(Bytes &out, BenchRect r, int32_t encoding) { benchPutRectHeader(out, r, encoding); }
void putRawPixels(Bytes &out, const BenchImage &image, BenchRect r) {
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++)
            putPixel(out, image.at(x, y));
}

// The most frequent colour of a block and the number of distinct colours (counted up to 3).
uint32_t dominantColour(std::vector<uint32_t> sorted, int *distinct) {
    // Sorting brings equal colours together, so one pass over the runs counts them. The vector is
    // a copy, so the caller's pixels keep their order.
    std::sort(sorted.begin(), sorted.end());
    // The block must hold at least one pixel.
    uint32_t best = sorted[0];
    size_t bestCount = 0, colours = 0;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i])
            j++;
        colours++;
        // On a tie the numerically smaller colour stays: 5, 5, 9, 9 gives 5. The choice therefore
        // doesn't depend on where the pixels lie.
        if (j - i > bestCount) {
            bestCount = j - i;
            best = sorted[i];
        }
        i = j;
    }
    *distinct = int(std::min<size_t>(colours, 3));
    return best;
}

// Covers every pixel that is not background with same-coloured rectangles, largest
// first at each uncovered pixel (across, then down; or down, then across). Gives up
// (returns 0) once more than limit rectangles would be needed.
int findSubrects(std::vector<uint32_t> pixels, int w, int h, uint32_t background, size_t limit,
                 std::vector<Subrect> &out) {
    // encodeHextile passes the same vector for tile after tile, so old rectangles must go first.
    out.clear();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t c = pixels[at(x, y, w)];
            // Pixels already covered were repainted as background, so this one test skips them
            // too.
            if (c == background)
                continue;
            auto same = [&](int px, int py) { return pixels[at(px, py, w)] == c; };
            // The scan runs in reading order, so whatever lies above, or to the left in this row,
            // is background by now; growing right and down is enough. This first candidate takes
            // the longest run across, then adds rows that match over its full width.
            int acrossW = 1;
            while (x + acrossW < w && same(x + acrossW, y))
                acrossW++;
            int acrossH = 1;
            for (bool full = true; full && y + acrossH < h;) {
                for (int i = 0; i < acrossW && full; i++)
                    full = same(x + i, y + acrossH);
                if (full)
                    acrossH++;
            }
            // The second candidate takes the longest run down first, then adds columns that match
            // over its full height.
            int downH = 1;
            while (y + downH < h && same(x, y + downH))
                downH++;
            int downW = 1;
            for (bool full = true; full && x + downW < w;) {
                for (int i = 0; i < downH && full; i++)
                    full = same(x + downW, y + i);
                if (full)
                    downW++;
            }
            // The larger area wins, and a tie goes to the first candidate. In an L with an arm 5
            // across and one 6 down, 5 x 1 loses to 1 x 6, and the other 4 pixels of the arm
            // across are found later in the scan.
            Subrect s = acrossW * acrossH >= downW * downH ? Subrect{c, x, y, acrossW, acrossH}
                                                           : Subrect{c, x, y, downW, downH};
            // Without this repainting the scan would meet the covered pixels again and send them
            // twice.
            for (int sy = s.y; sy < s.y + s.h; sy++)
                std::fill_n(&pixels[at(s.x, sy, w)], s.w, background);
            out.push_back(s);
            // On giving up, out holds limit + 1 rectangles and covers only part of the block, so
            // callers must not send it.
            if (out.size() > limit)
                return 0;
        }
    }
    return 1;
}

// Gives the block as its own tightly packed rows, which findSubrects can paint over without
// touching the image. The rectangle must lie inside the image.
std::vector<uint32_t> blockPixels(const BenchImage &image, BenchRect r) {
    std::vector<uint32_t> pixels(size_t(r.w) * size_t(r.h));
    for (int y = 0; y < r.h; y++)
        std::copy_n(&image.at(r.x, r.y + y), r.w, &pixels[at(0, y, r.w)]);
    return pixels;
}

void encodeRaw(const BenchImage &image, BenchRect r, Bytes &out) {
    putHeader(out, r, kEncodingRaw);
    putRawPixels(out, image, r);
}

// RRE and CoRRE share one body: they differ in the size of a subrectangle's fields.
void encodeRRE(const BenchImage &image, BenchRect r, bool compact, Bytes &out, BenchEncodeStats &stats) {
    std::vector<uint32_t> pixels = blockPixels(image, r);
    int distinct = 0;
    uint32_t background = dominantColour(pixels, &distinct);
    size_t rawBytes = size_t(r.w) * size_t(r.h) * 4,
           subrectBytes = compact ? kCoRRESubrectSize : kRRESubrectSize;
    // The most subrectangles that fit in Raw's size. A 128 x 128 piece has 65536 Raw bytes; less 8
    // for count and background, at 12 bytes each for RRE that allows 5460, and at 8 each for CoRRE
    // 8191.
    size_t limit = (rawBytes - kRREHeaderSize) / subrectBytes;
    std::vector<Subrect> subrects;
    // The search comes before any output, so falling back to Raw leaves no half-written rectangle
    // in out.
    if (!findSubrects(pixels, r.w, r.h, background, limit, subrects)) {
        stats.rawFallbacks++;
        encodeRaw(image, r, out);
        return;
    }
    putHeader(out, r, compact ? kEncodingCoRRE : kEncodingRRE);
    put32(out, uint32_t(subrects.size()));
    putPixel(out, background);
    for (const Subrect &s : subrects) {
        putPixel(out, s.colour);
        // One byte holds each field because split keeps these pieces within 128 x 128.
        if (compact) {
            put8(out, s.x);
            put8(out, s.y);
            put8(out, s.w);
            put8(out, s.h);
        } else {
            put16(out, s.x);
            put16(out, s.y);
            put16(out, s.w);
            put16(out, s.h);
        }
    }
}

// Hextile with the usual server choices: a solid tile is its background only; two
// colours become foreground subrectangles; more become coloured subrectangles; and a
// tile goes Raw when that is smaller. Background and foreground are carried from tile
// to tile inside one rectangle and sent again after a Raw or coloured tile.
void encodeHextile(const BenchImage &image, BenchRect r, Bytes &out, BenchEncodeStats &stats) {
    putHeader(out, r, kEncodingHextile);
    // A decoder knows no colours at the start of a rectangle, so its first tile, unless Raw, must
    // name its background.
    bool backgroundValid = false, foregroundValid = false;
    uint32_t background = 0, foreground = 0;
    std::vector<Subrect> subrects;
    for (int ty = 0; ty < r.h; ty += kTile) {
        for (int tx = 0; tx < r.w; tx += kTile) {
            // Tiles at the right and bottom edges are cut short: a width of 40 gives tiles of 16,
            // 16 and 8.
            BenchRect t = {r.x + tx, r.y + ty, std::min(kTile, r.w - tx), std::min(kTile, r.h - ty)};
            std::vector<uint32_t> pixels = blockPixels(image, t);
            int distinct = 0;
            uint32_t bg = dominantColour(pixels, &distinct);
            // The index one row past the end is the tile's pixel count, so a full tile gives 16 *
            // 16 * 4 = 1024 bytes.
            size_t rawBytes = at(0, t.h, t.w) * 4;
            bool newBackground = !backgroundValid || bg != background;
            // Adds up the tile's encoded size before writing anything, starting with the
            // subencoding byte.
            size_t bytes = 1 + (newBackground ? 4 : 0);
            uint8_t subencoding = newBackground ? kHextileBackgroundSpecified : 0;
            uint32_t fg = 0;
            bool newForeground = false;
            if (distinct > 1) {
                // A subrectangle takes one byte for position and one for size, plus four for its
                // colour when the tile has more than two.
                size_t each = distinct == 2 ? 2 : 6;
                // The count is sent in one byte, hence 255. A full tile of many colours stops
                // earlier, at 1024 / 6 = 170.
                size_t limit = std::min<size_t>(255, rawBytes / each);
                if (findSubrects(pixels, t.w, t.h, bg, limit, subrects)) {
                    subencoding |= kHextileAnySubrects;
                    if (distinct == 2) {
                        // With two colours, whatever is not background has the one other colour,
                        // so the first subrectangle names it for them all.
                        fg = subrects[0].colour;
                        newForeground = !foregroundValid || fg != foreground;
                        if (newForeground) {
                            subencoding |= kHextileForegroundSpecified;
                            bytes += 4;
                        }
                    } else {
                        subencoding |= kHextileSubrectsColoured;
                    }
                    bytes += 1 + each * subrects.size();
                } else {
                    bytes = rawBytes + 1;  // too many subrectangles: Raw
                }
            }
            // Raw costs rawBytes + 1 with its subencoding byte, so a tie goes Raw as well. With a
            // new background, 170 coloured subrectangles take 6 + 1020 = 1026 bytes and lose to
            // Raw's 1025, while 169 take 1020 and stay. A lone pixel with a new background needs 5
            // bytes and also goes Raw.
            if (bytes > rawBytes) {
                put8(out, kHextileRaw);
                putRawPixels(out, image, t);
                backgroundValid = foregroundValid = false;
                stats.tilesRaw++;
                continue;
            }
            put8(out, subencoding);
            if (newBackground)
                putPixel(out, bg);
            // Recorded only now that the tile is known not to be Raw, so that it matches what the
            // decoder holds.
            background = bg;
            backgroundValid = true;
            // A solid tile ends here without a subrectangle count, and the foreground carried from
            // earlier tiles stays valid.
            if (distinct == 1) {
                stats.tilesBackground++;
                continue;
            }
            if (newForeground)
                putPixel(out, fg);
            put8(out, int(subrects.size()));
            for (const Subrect &s : subrects) {
                if (distinct > 2)
                    putPixel(out, s.colour);
                // Two 4-bit fields share each byte, and sizes are stored less one so that 16 fits:
                // x 3, y 5, w 16, h 2 becomes 35 F1 in hex.
                put8(out, s.x << 4 | s.y);
                put8(out, (s.w - 1) << 4 | (s.h - 1));
            }
            if (distinct == 2) {
                foreground = fg;
                foregroundValid = true;
                stats.tilesTwoColour++;
            } else {
                foregroundValid = false;
                stats.tilesColoured++;
            }
        }
    }
}

// Cuts a damage rectangle into the pieces one encoding sends.
std::vector<BenchRect> split(BenchRect r, int encoding) {
    std::vector<BenchRect> pieces;
    int pieceW, pieceH;
    if (encoding == kBenchRRE || encoding == kBenchCoRRE) {
        pieceW = kRREPiece;
        pieceH = kRREPiece;
    } else {
        // The rectangle must not be empty, since the width divides the area just below.
        pieceW = std::min(r.w, 2048);
        // Full-width pieces keep the area within the limit: 1000 wide gives 65 rows, 2048 wide
        // gives 32.
        pieceH = std::max(1, kMaxRectArea / pieceW);
        // Rounds down to whole tiles so that only the last piece can end in cut ones: 65 rows
        // become 64.
        if (encoding == kBenchHextile)
            pieceH = std::max(kTile, pieceH / kTile * kTile);
        // At least one row of tiles is kept even past the area limit: 2048 wide allows 32 rows,
        // which rounds to 0 and is raised to a full tile.
        if (encoding == kBenchZRLE)
            pieceH = std::max(kZrleTileSize, pieceH / kZrleTileSize * kZrleTileSize);
    }
    for (int y = r.y; y < r.y + r.h; y += pieceH)
        for (int x = r.x; x < r.x + r.w; x += pieceW)
            pieces.push_back({x, y, std::min(pieceW, r.x + r.w - x), std::min(pieceH, r.y + r.h - y)});
    return pieces;
}
}  // namespace

void benchPutRectHeader(Bytes &out, BenchRect r, int32_t encoding) {
    put16(out, r.x);
    put16(out, r.y);
    put16(out, r.w);
    put16(out, r.h);
    put32(out, uint32_t(encoding));
}

// Clearing the pointer makes a second call harmless, and a later frame that needs streams makes
// new ones.
void benchEndEncoder(BenchEncoder &encoder) {
    delete encoder.streams;
    encoder.streams = nullptr;
}

// Marks the grid tiles that were repainted or whose pixels differ, joins neighbours in a row into
// runs, then stacks runs of the same place and width from row to row. The result covers whole
// tiles, so it can include unchanged pixels. Both images are read at the same coordinates, so
// before must reach as far as after.
std::vector<BenchRect> benchDamage(const BenchImage &before, const BenchImage &after,
                                   const std::vector<BenchRect> &repainted) {
    // Rounded up, so a cut tile at the edge counts: a height of 1080 gives 68 rows, the last 8
    // pixels high.
    int columns = (after.width + kTile - 1) / kTile, rows = (after.height + kTile - 1) / kTile;
    std::vector<uint8_t> marked(size_t(columns) * size_t(rows), 0);
    for (BenchRect r : repainted) {
        // Clipping keeps the tile indexes below inside marked, and an empty rectangle must be
        // skipped because its last pixel would lie before its first.
        r = benchClip(r, after.width, after.height);
        if (r.w == 0 || r.h == 0)
            continue;
        // The last tile is the one that holds the last pixel: x 10 with w 10 ends at 19, so
        // columns 0 and 1 are marked.
        for (int row = r.y / kTile; row <= (r.y + r.h - 1) / kTile; row++)
            for (int column = r.x / kTile; column <= (r.x + r.w - 1) / kTile; column++)
                marked[at(column, row, columns)] = 1;
    }
    std::vector<BenchRect> done, open;  // open: rectangles that may still grow downwards
    for (int row = 0; row < rows; row++) {
        std::vector<BenchRect> runs;
        int y = row * kTile, h = std::min(kTile, after.height - y);
        for (int column = 0; column < columns; column++) {
            int x = column * kTile, w = std::min(kTile, after.width - x);
            bool changed = marked[at(column, row, columns)];
            // A repainted tile counts as changed without a look at its pixels; otherwise the first
            // row that differs settles it.
            for (int py = y; py < y + h && !changed; py++)
                changed = !std::equal(&after.at(x, py), &after.at(x, py) + w, &before.at(x, py));
            if (!changed)
                continue;
            if (!runs.empty() && runs.back().x + runs.back().w == x)
                runs.back().w += w;
            else
                runs.push_back({x, y, w, h});
        }
        std::vector<BenchRect> next;
        for (BenchRect run : runs) {
            // Only a run with the same left edge and width can extend a rectangle, as anything
            // else would not leave a rectangle.
            auto above = std::find_if(open.begin(), open.end(),
                                      [&](const BenchRect &o) { return o.x == run.x && o.w == run.w; });
            if (above != open.end()) {
                above->h += run.h;
                // Copied before the erase, which invalidates above. Taking it out of open leaves
                // there just the rectangles this row did not extend.
                next.push_back(*above);
                open.erase(above);
            } else {
                next.push_back(run);
            }
        }
        // What is left in open found no match in this row and can't grow again, so it is finished.
        done.insert(done.end(), open.begin(), open.end());
        open = next;
    }
    done.insert(done.end(), open.begin(), open.end());
    // Rectangles were collected in the order they ended, so a tall one comes after shorter ones
    // that began below its top; sorting puts them back from top to bottom.
    std::sort(done.begin(), done.end(),
              [](const BenchRect &a, const BenchRect &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return done;
}

void benchEncodeFrame(BenchEncoder &encoder, const BenchImage &before, const BenchImage &after,
                      const std::vector<BenchMove> &moves, const std::vector<BenchRect> &repainted, bool full,
                      Bytes &message, BenchEncodeStats &stats, std::vector<BenchRect> *lossy) {
    int encoding = encoder.encoding;
    // The streams outlive the frame because the client's inflaters carry on from one update to the
    // next.
    if (benchKeepsState(encoding) && encoder.streams == nullptr)
        encoder.streams = new BenchCodecStreams{};
    // Chosen when frames leaves 24 on division by 25, so with a count from 0 the 25th update is
    // the first to reset.
    uint8_t tightResets =
        encoder.frames % kTightResetPeriod == kTightResetPeriod - 1 ? kTightResetBits : uint8_t(0);
    encoder.frames++;
    Bytes body;
    int count = 0;
    // Follows what the client will show as the copies below are carried out; before itself stays
    // unchanged.
    BenchImage client = before;
    if (encoding == kBenchCopyRect && !full) {
        for (const BenchMove &m : moves) {
            // A move onto its own place changes nothing, so no rectangle is spent on it.
            if (m.dx == m.source.x && m.dy == m.source.y)
                continue;
            BenchRect destination = {m.dx, m.dy, m.source.w, m.source.h};
            putHeader(body, destination, kEncodingCopyRect);
            put16(body, m.source.x);
            put16(body, m.source.y);
            // Applied at once, since the client also carries out copies in order and a later one
            // may read pixels an earlier one moved. Damage is then measured against this picture,
            // so what the copies got right isn't sent again.
            benchCopy(client, m.source, m.dx, m.dy);
            stats.copies++;
            stats.pixels += uint64_t(destination.w) * uint64_t(destination.h);
            count++;
        }
    }
    std::vector<BenchRect> damage = full ? std::vector<BenchRect>{{0, 0, after.width, after.height}}
                                         : benchDamage(client, after, repainted);
    // CopyRect can only move pixels the client already has, so the remaining damage goes as Raw.
    int pieceEncoding = encoding == kBenchCopyRect ? kBenchRaw : encoding;
    // Nothing changed: a server waits, but the replay answers every request, so it repeats
    // one pixel rather than send an update a client could not tell apart: as Raw, or in
    // ZRLE and Tight themselves, whose streams a client must follow anyway.
    if (damage.empty() && count == 0 && benchKeepsState(encoding))
        damage.push_back({0, 0, 1, 1});
    for (BenchRect d : damage) {
        if (encoding == kBenchTight || encoding == kBenchTightJpeg) {
            // Tight cuts the area up itself and may write several rectangles, hence the count it
            // returns instead of split.
            count += benchEncodeTight(encoder.streams->tight, after, d, encoding == kBenchTightJpeg,
                                      tightResets, body, stats, lossy);
            // The resets belong to the update's first rectangle; repeated later they would break
            // streams already in use.
            tightResets = 0;
            continue;
        }
        for (BenchRect piece : split(d, pieceEncoding)) {
            switch (pieceEncoding) {
            case kBenchRRE:
            case kBenchCoRRE:
                encodeRRE(after, piece, pieceEncoding == kBenchCoRRE, body, stats);
                break;
            case kBenchHextile:
                encodeHextile(after, piece, body, stats);
                break;
            case kBenchZRLE:
                benchEncodeZrle(encoder.streams->zrle, after, piece, body, stats);
                break;
            default:
                encodeRaw(after, piece, body);
            }
            stats.pixels += uint64_t(piece.w) * uint64_t(piece.h);
            count++;
        }
    }
    // The encodings that keep streams got their one pixel of damage above, so this Raw pixel
    // answers for the others.
    if (count == 0) {
        encodeRaw(after, {0, 0, 1, 1}, body);
        stats.pixels++;
        count++;
    }
    // The count field has 16 bits, so 65536 rectangles would be announced as 0 and the client
    // would lose its place in the stream.
    if (count > 0xFFFF) {
        fprintf(stderr, "a frame needs %d rectangles, more than one update can hold\n", count);
        exit(1);
    }
    stats.rectangles += uint64_t(count);
    put8(message, kMsgFramebufferUpdate);
    put8(message, 0);
    put16(message, count);
    // The rectangles were gathered apart because their count goes before them and is known only at
    // the end. message is appended to, not cleared.
    message.insert(message.end(), body.begin(), body.end());
}
