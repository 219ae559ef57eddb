// The reference decoder: one bounds-checked reader and one loop per encoding.
#include "reference.h"

#include "bytes.h"
#include "rfbproto.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// An inflater that is opened on first use and can be started again.
struct Inflater {
    // inflateInit leaves zlib's internal state pointing back at this z_stream, so an Inflater must
    // stay at one address while open and must not be copied.
    z_stream z;
    // True between a successful inflateInit and the matching inflateEnd. It decides whether
    // inflateAll has to initialise z and whether z may be ended.
    bool open;
};

// Decoder state that outlives a single update. Each zlib stream refers back to bytes it produced
// for earlier rectangles, so one BenchReference has to see a connection's updates in order and
// without gaps.
struct BenchReference {
    Inflater zrle;      // the connection's ZRLE stream
    Inflater tight[4];  // Tight's streams 0..3
    tjhandle jpeg;      // null until the first JPEG rectangle
};

// The empty braces value-initialise everything, so every open flag starts false and jpeg starts
// null. Lazy opening and benchFreeReference both depend on that.
BenchReference *benchNewReference() { return new BenchReference{}; }

// Accepts null. Streams and the JPEG handle are created on demand, so only those that were really
// opened are released, and the struct that holds them goes last.
void benchFreeReference(BenchReference *reference) {
    if (reference == nullptr)
        return;
    if (reference->zrle.open)
        inflateEnd(&reference->zrle.z);
    for (Inflater &stream : reference->tight)
        if (stream.open)
            inflateEnd(&stream.z);
    if (reference->jpeg != nullptr)
        tjDestroy(reference->jpeg);
    delete reference;
}

namespace {

// Feeds all of in to the stream and returns everything it gives, up to limit bytes plus
// one (so that too much output shows). 0 on a zlib error.
int inflateAll(Inflater &stream, const uint8_t *in, size_t size, size_t limit, std::vector<uint8_t> &out) {
    if (!stream.open) {
        // inflateInit reads the allocator and input fields, so they must be null before the call.
        // This also clears what a stream ended by a Tight reset left behind.
        stream.z = {};
        if (inflateInit(&stream.z) != Z_OK)
            return 0;
        stream.open = true;
    }
    // The spare byte also keeps avail_out above zero after output of exactly limit bytes, so the
    // loop can still consume input that yields no more output. With a limit of 12 the buffer is
    // 13, and a result of 13 tells the caller there was too much.
    out.assign(limit + 1, 0);
    stream.z.next_in = const_cast<uint8_t *>(in);
    stream.z.avail_in = uInt(size);
    stream.z.next_out = out.data();
    stream.z.avail_out = uInt(out.size());
    // Stops when the input is used up or the buffer is full. The stream is left open in both cases
    // because the next rectangle continues it. Z_STREAM_END counts as an error here, since these
    // streams are not expected to finish.
    while (stream.z.avail_in > 0 && stream.z.avail_out > 0) {
        int result = inflate(&stream.z, Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_BUF_ERROR)
            return 0;
        // Z_BUF_ERROR means no progress was possible. With input and room both left, another call
        // would do the same, so this return prevents an endless loop.
        if (result == Z_BUF_ERROR && stream.z.avail_in > 0 && stream.z.avail_out > 0)
            return 0;
    }
    // Trims the buffer to the bytes actually written. Input still unread means the output did not
    // fit, and that is reported as failure.
    out.resize(out.size() - stream.z.avail_out);
    return stream.z.avail_in == 0;
}

// Paints one rectangle's pixels into a block of its own size, then into the framebuffer
// clipped, as the client's scratch surface and commit do.
struct Block {
    BenchImage pixels;
    void fill(BenchRect r, uint32_t colour) { benchFill(pixels, r, colour); }
};

// The clipped rectangle d is in framebuffer coordinates, so subtracting x and y gives the matching
// block position. A 16-wide block at x = 60 on a 64-wide framebuffer gives d.w = 4, and block
// columns 0 to 3 are copied.
void commit(BenchImage &framebuffer, const BenchImage &block, int x, int y) {
    BenchRect d = benchClip({x, y, block.width, block.height}, framebuffer.width, framebuffer.height);
    for (int row = 0; row < d.h; row++)
        for (int column = 0; column < d.w; column++)
            framebuffer.at(d.x + column, d.y + row) = block.at(d.x - x + column, d.y - y + row);
}

// The background colour fills the whole block first, then the sub-rectangles are painted in stream
// order, so later ones cover earlier ones. compact selects one-byte coordinates instead of
// two-byte ones.
int rre(BenchBytes &in, Block &block, bool compact) {
    uint32_t count = in.u32();
    block.fill({0, 0, block.pixels.width, block.pixels.height}, in.pixel());
    // count comes straight from the message, so testing in.ok ends the loop as soon as the data
    // runs out, however large the count is.
    for (uint32_t i = 0; i < count && in.ok; i++) {
        uint32_t colour = in.pixel();
        BenchRect s;
        if (compact) {
            // The comma operator fixes the order of these reads. As arguments of one function call
            // they could be evaluated in any order and mix up the coordinates.
            s.x = in.u8(), s.y = in.u8(), s.w = in.u8(), s.h = in.u8();
        } else {
            s.x = in.u16(), s.y = in.u16(), s.w = in.u16(), s.h = in.u16();
        }
        block.fill(s, colour);
    }
    return in.ok;
}

// background and foreground belong to the caller because a tile may leave either out and reuse the
// last one sent, even from an earlier Hextile rectangle of the same update.
int hextile(BenchBytes &in, Block &block, uint32_t &background, uint32_t &foreground) {
    BenchImage tile;
    benchMakeImage(tile, kHextileTileSize, kHextileTileSize);
    for (int ty = 0; ty < block.pixels.height && in.ok; ty += kHextileTileSize) {
        for (int tx = 0; tx < block.pixels.width && in.ok; tx += kHextileTileSize) {
            int tw = std::min(kHextileTileSize, block.pixels.width - tx);
            int th = std::min(kHextileTileSize, block.pixels.height - ty);
            int subencoding = in.u8();
            // A raw tile carries nothing but pixels, so the other subencoding bits are ignored and
            // the remembered colours stay as they were.
            if (subencoding & kHextileRaw) {
                for (int y = 0; y < th; y++)
                    for (int x = 0; x < tw; x++)
                        tile.at(x, y) = in.pixel();
            } else {
                if (subencoding & kHextileBackgroundSpecified)
                    background = in.pixel();
                // The scratch tile is painted at full size even at the right and bottom edges.
                // Only the tw by th part is copied into the block afterwards.
                benchFill(tile, {0, 0, kHextileTileSize, kHextileTileSize}, background);
                if (subencoding & kHextileForegroundSpecified)
                    foreground = in.pixel();
                int count = subencoding & kHextileAnySubrects ? in.u8() : 0;
                for (int i = 0; i < count && in.ok; i++) {
                    uint32_t colour = subencoding & kHextileSubrectsColoured ? in.pixel() : foreground;
                    int xy = in.u8(), wh = in.u8();
                    // Each byte packs two 4-bit values, and sizes are stored minus one. xy = 0x23
                    // and wh = 0x41 give x 2, y 3, width 5, height 2.
                    benchFill(tile, {xy >> 4, xy & 15, (wh >> 4) + 1, (wh & 15) + 1}, colour);
                }
            }
            for (int y = 0; y < th; y++)
                for (int x = 0; x < tw; x++)
                    block.pixels.at(tx + x, ty + y) = tile.at(x, y);
        }
    }
    return in.ok;
}
// Takes the compressed bytes from the message, inflates them through the connection's stream, then
// parses the tiles from the result with a second reader. Each rectangle must be inflated, even if
// its pixels are not wanted, or later ones lose their history.
int zrle(BenchBytes &in, Block &block, Inflater &stream) {
    uint32_t length = in.u32();
    const uint8_t *data = in.take(length);
    int w = block.pixels.width, h = block.pixels.height;
    // Rounds up in both directions so that partial edge tiles count. With 64-pixel tiles, a 100x64
    // rectangle has 2 * 1 = 2 tiles.
    int tiles = ((w + kZrleTileSize - 1) / kZrleTileSize) * ((h + kZrleTileSize - 1) / kZrleTileSize);
    // No tile takes more than its subencoding byte and 4 bytes a pixel (plain RLE of 1s).
    std::vector<uint8_t> inflated;
    if (data == nullptr ||
        !inflateAll(stream, data, length, size_t(tiles) + 4 * size_t(w) * size_t(h), inflated)) {
        fprintf(stderr, "reference: ZRLE data does not inflate\n");
        return 0;
    }
    BenchBytes tile = {inflated.data(), inflated.size(), 0, true};
    std::vector<uint32_t> palette, pixels;
    for (int ty = 0; ty < h && tile.ok; ty += kZrleTileSize) {
        for (int tx = 0; tx < w && tile.ok; tx += kZrleTileSize) {
            int tw = std::min(kZrleTileSize, w - tx), th = std::min(kZrleTileSize, h - ty);
            int subencoding = tile.u8();
            int colours = subencoding & 0x7F;
            palette.clear();
            // The low seven bits give the palette size for every subencoding. They are 0 for raw
            // and plain RLE, which read no palette, and 1 for a solid tile, whose colour becomes
            // palette[0].
            for (int i = 0; i < colours; i++)
                palette.push_back(tile.compact());
            pixels.clear();
            if (subencoding == kZrleRaw) {
                for (int i = 0; i < tw * th; i++)
                    pixels.push_back(tile.compact());
            } else if (subencoding == kZrleSolid) {
                pixels.assign(size_t(tw * th), palette[0]);
            } else if (colours <= kZrleLargestPackedPalette && !(subencoding & 0x80)) {
                // Indices use the smallest of 1, 2 or 4 bits that can hold the palette, and each
                // row starts on a fresh byte. Five colours in a 10-pixel row take 4 bits each, so
                // (40 + 7) / 8 = 5 bytes.
                int bits = colours <= 2 ? 1 : colours <= 4 ? 2 : 4;
                for (int y = 0; y < th; y++) {
                    const uint8_t *row = tile.take(size_t((tw * bits + 7) / 8));
                    for (int x = 0; x < tw && row != nullptr; x++) {
                        // The leftmost pixel sits in the highest bits. With 2 bits a pixel, x = 5
                        // starts at bit 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked
                        // with 3.
                        int index = row[x * bits / 8] >> (8 - bits - x * bits % 8) & ((1 << bits) - 1);
                        // Four-bit indices can exceed the palette, for example 7 with five
                        // colours, so the index is checked before it is used. ok never goes back
                        // to true here, so one bad index rejects the rectangle.
                        tile.ok = tile.ok && index < colours;
                        pixels.push_back(tile.ok ? palette[size_t(index)] : 0);
                    }
                }
            } else if (subencoding == kZrlePlainRle || subencoding >= kZrlePlainRle + 2) {
                while (tile.ok && int(pixels.size()) < tw * th) {
                    uint32_t colour;
                    int run = 1;
                    // Plain RLE sends a colour and a run length every time. Palette RLE sends an
                    // index byte, and a length follows only when its run flag is set; otherwise
                    // the run stays 1.
                    if (subencoding == kZrlePlainRle) {
                        colour = tile.compact();
                        run = tile.runLength();
                    } else {
                        int b = tile.u8();
                        tile.ok = tile.ok && (b & 0x7F) < colours;
                        colour = tile.ok ? palette[size_t(b & 0x7F)] : 0;
                        if (b & kZrleRunFlag)
                            run = tile.runLength();
                    }
                    // A run may cross rows within the tile but not leave it. One that is too long
                    // inserts nothing and ends the loop.
                    tile.ok = tile.ok && int(pixels.size()) + run <= tw * th;
                    pixels.insert(pixels.end(), size_t(tile.ok ? run : 0), colour);
                }
            } else {
                // What remains is a palette too large for packed pixels but without the RLE bit,
                // and palette RLE with a single colour. Neither is a defined tile type.
                tile.ok = false;
            }
            for (int y = 0; y < th && tile.ok; y++)
                for (int x = 0; x < tw; x++)
                    block.pixels.at(tx + x, ty + y) = pixels[size_t(y * tw + x)];
        }
    }
    // The tiles must use up the inflated bytes exactly. Leftover bytes, including inflateAll's
    // spare one, are an error just as running short is.
    if (!tile.ok || tile.at != inflated.size()) {
        fprintf(stderr, "reference: ZRLE tiles do not fit their data\n");
        return 0;
    }
    return in.ok;
}

// The decoder handle is created for the first JPEG rectangle and kept through the reference for
// later ones. JPEG rectangles do not touch the zlib streams.
int tightJpeg(BenchBytes &in, Block &block, tjhandle &decoder) {
    size_t length = in.compactLength();
    const uint8_t *data = in.take(length);
    if (data == nullptr)
        return 0;
    if (decoder == nullptr && (decoder = tjInitDecompress()) == nullptr)
        return 0;
    int w = block.pixels.width, h = block.pixels.height, jw = 0, jh = 0, subsampling = 0, colourspace = 0;
    // The image size is checked before decompression because the output buffer and its row pitch
    // are computed from the rectangle, not from the JPEG header.
    if (tjDecompressHeader3(decoder, data, length, &jw, &jh, &subsampling, &colourspace) != 0 || jw != w ||
        jh != h) {
        fprintf(stderr, "reference: a JPEG rectangle is not a %dx%d image\n", w, h);
        return 0;
    }
    std::vector<uint8_t> rgbx(size_t(w) * size_t(h) * 4);
    if (tjDecompress2(decoder, data, length, rgbx.data(), w, w * 4, h, TJPF_RGBX, 0) != 0) {
        fprintf(stderr, "reference: %s\n", tjGetErrorStr2(decoder));
        return 0;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *p = &rgbx[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Red goes into the lowest byte, so R 0x10, G 0x20, B 0x30 becomes 0x302010.
            block.pixels.at(x, y) = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        }
    return 1;
}

int tight(BenchBytes &in, Block &block, BenchReference &state) {
    int control = in.u8();
    // The low bits of the control byte ask for stream resets. They are handled before the type is
    // looked at, so fill and JPEG rectangles can reset streams too. inflateAll reopens a closed
    // stream when it is next used.
    for (int s = 0; s < kTightStreams; s++) {
        if ((control >> s & 1) && state.tight[s].open) {
            inflateEnd(&state.tight[s].z);
            state.tight[s].open = false;
        }
    }
    int w = block.pixels.width, h = block.pixels.height;
    if (control >> kTightTypeShift == kTightFill) {
        block.fill({0, 0, w, h}, in.compact());
        return in.ok;
    }
    if (control >> kTightTypeShift == kTightJpeg)
        return tightJpeg(in, block, state.jpeg);
    // Fill and JPEG have returned by now, so a set top bit here means a type this decoder has no
    // rule for.
    if (control & 0x80) {
        fprintf(stderr, "reference: Tight compression type %d\n", control >> 4);
        return 0;
    }
    // The modulo drops the filter flag, which lies just above the stream number. Control 0x61
    // resets stream 0, reads a filter byte and uses stream 6 % 4 = 2.
    int stream = (control >> kTightTypeShift) % kTightStreams;
    int filter = control & kTightReadFilter ? in.u8() : kTightFilterCopy;
    std::vector<uint32_t> palette;
    size_t size = size_t(w) * size_t(h) * kCompactPixelSize;
    if (filter == kTightFilterPalette) {
        // The count is sent minus one, so the byte covers 1 to 256 colours.
        int colours = in.u8() + 1;
        for (int i = 0; i < colours; i++)
            palette.push_back(in.compact());
        // Two colours use one bit a pixel with rows padded to whole bytes; other palettes use a
        // byte a pixel. A 10x4 rectangle needs 2 * 4 = 8 bytes with two colours and 40 with three.
        size = colours == 2 ? size_t((w + 7) / 8) * size_t(h) : size_t(w) * size_t(h);
    } else if (filter != kTightFilterCopy && filter != kTightFilterGradient) {
        fprintf(stderr, "reference: Tight filter %d\n", filter);
        return 0;
    }
    std::vector<uint8_t> data;
    // Short data is sent as it is, with no length field and without passing through the zlib
    // stream. The test uses the size after filtering, not the pixel count.
    if (size < size_t(kTightRawBelow)) {
        const uint8_t *raw = in.take(size);
        if (raw == nullptr)
            return 0;
        data.assign(raw, raw + size);
    } else {
        size_t length = in.compactLength();
        const uint8_t *compressed = in.take(length);
        if (compressed == nullptr || !inflateAll(state.tight[stream], compressed, length, size, data) ||
            data.size() != size) {
            fprintf(stderr, "reference: Tight data does not inflate to %zu bytes\n", size);
            return 0;
        }
    }
    BenchBytes pixels = {data.data(), data.size(), 0, true};
    // Holds the decoded colour components of the previous and current rows for the gradient
    // filter. The zeros serve as the row above the first one.
    std::vector<int> above(size_t(w) * 3, 0), row(size_t(w) * 3, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p;
            if (filter == kTightFilterPalette && palette.size() == 2) {
                // One bit can only select entry 0 or 1, so no range check is needed. Pixel x = 9
                // is in the row's second byte, shifted right by 7 - 1 = 6.
                p = palette[size_t(data[size_t(y) * size_t((w + 7) / 8) + size_t(x / 8)] >> (7 - x % 8) & 1)];
            } else if (filter == kTightFilterPalette) {
                size_t index = data[size_t(y) * size_t(w) + size_t(x)];
                if (index >= palette.size()) {
                    fprintf(stderr, "reference: Tight palette index %zu of %zu\n", index, palette.size());
                    return 0;
                }
                p = palette[index];
            } else if (filter == kTightFilterGradient) {
                p = 0;
                const uint8_t *d = pixels.take(3);
                if (d == nullptr)
                    return 0;
                for (int c = 0; c < 3; c++) {
                    int left = x > 0 ? row[size_t(x - 1) * 3 + size_t(c)] : 0;
                    int corner = x > 0 ? above[size_t(x - 1) * 3 + size_t(c)] : 0;
                    // Predicts each component as left plus above minus corner, clamped to a byte.
                    // Left 200, above 150 and corner 50 give 300, clamped to 255; a difference of
                    // 10 then wraps to 265 & 0xFF = 9.
                    int predicted = std::clamp(left + above[size_t(x) * 3 + size_t(c)] - corner, 0, 255);
                    int v = (predicted + d[c]) & 0xFF;
                    row[size_t(x) * 3 + size_t(c)] = v;
                    p |= uint32_t(v) << (8 * c);
                }
            } else {
                p = pixels.compact();
            }
            block.pixels.at(x, y) = p;
        }
        // The finished row becomes the one above. The old contents of row need no clearing,
        // because each entry is written before the next pixel reads it as its left neighbour.
        std::swap(above, row);
    }
    return in.ok;
}

// Steps over one rectangle's data. 1 when it was stepped over (or in ran short, which the
// caller sees in in.ok), 0 when the data cannot be framed. jpeg tells a Tight JPEG rectangle.
int skipRectangle(BenchBytes &in, int w, int h, int32_t encoding, bool &jpeg) {
    jpeg = false;
    size_t pixels = size_t(w) * size_t(h);
    switch (encoding) {
    case kEncodingRaw:
        in.take(pixels * kBytesPerPixel);
        return 1;
    case kEncodingCopyRect:
        in.take(kCopyRectSize);
        return 1;
    case kEncodingRRE:
    case kEncodingCoRRE: {
        size_t count = in.u32();
        in.take(kBytesPerPixel);
        // A CoRRE sub-rectangle's geometry is 4 bytes, an RRE one's 8.
        in.take(count * (kBytesPerPixel + (encoding == kEncodingCoRRE ? 4 : 8)));
        return 1;
    }
    case kEncodingHextile:
        for (int ty = 0; ty < h && in.ok; ty += kHextileTileSize) {
            for (int tx = 0; tx < w && in.ok; tx += kHextileTileSize) {
                int tw = std::min(kHextileTileSize, w - tx), th = std::min(kHextileTileSize, h - ty);
                int subencoding = in.u8();
                if (subencoding & kHextileRaw) {
                    in.take(size_t(tw * th) * kBytesPerPixel);
                    continue;
                }
                in.take(subencoding & kHextileBackgroundSpecified ? kBytesPerPixel : 0);
                in.take(subencoding & kHextileForegroundSpecified ? kBytesPerPixel : 0);
                size_t count = subencoding & kHextileAnySubrects ? size_t(in.u8()) : 0;
                // Each sub-rectangle has two geometry bytes, preceded by its own colour if the
                // coloured flag is set.
                in.take(count * (subencoding & kHextileSubrectsColoured ? kBytesPerPixel + 2 : 2));
            }
        }
        return 1;
    case kEncodingZRLE:
        in.take(in.u32());
        return 1;
    case kEncodingTight: {
        int control = in.u8();
        if (control >> kTightTypeShift == kTightFill) {
            in.take(kCompactPixelSize);
            return 1;
        }
        if (control >> kTightTypeShift == kTightJpeg) {
            in.take(in.compactLength());
            jpeg = true;
            return 1;
        }
        // Without a known type there is no telling where the rectangle ends, so nothing after it
        // could be framed either.
        if (control & 0x80)
            return 0;
        int filter = control & kTightReadFilter ? in.u8() : kTightFilterCopy;
        size_t size = pixels * kCompactPixelSize;
        if (filter == kTightFilterPalette) {
            size_t colours = size_t(in.u8()) + 1;
            in.take(colours * kCompactPixelSize);
            size = colours == 2 ? size_t((w + 7) / 8) * size_t(h) : pixels;
        } else if (filter != kTightFilterCopy && filter != kTightFilterGradient) {
            return 0;
        }
        // Must apply the same threshold to the same filtered size as tight(). Otherwise pixel
        // bytes would be read as a length, or a length as pixels.
        in.take(size < size_t(kTightRawBelow) ? size : in.compactLength());
        return 1;
    }
    default:
        return 0;
    }
}
}  // namespace

int benchApplyUpdate(BenchReference *reference, BenchImage &framebuffer, const uint8_t *message,
                     size_t size) {
    BenchBytes in = {message, size, 0, true};
    if (in.u8() != kMsgFramebufferUpdate) {
        fprintf(stderr, "reference: not a FramebufferUpdate\n");
        return 0;
    }
    in.u8();
    int count = in.u16();
    // Hextile's remembered colours start at 0 for each update and are then shared by all its
    // Hextile rectangles.
    uint32_t background = 0, foreground = 0;
    Block block;
    for (int i = 0; i < count && in.ok; i++) {
        int x = in.u16(), y = in.u16(), w = in.u16(), h = in.u16();
        int32_t encoding = int32_t(in.u32());
        // The block gets the rectangle's size before any data is read, because the decoders take
        // their width and height from it.
        benchMakeImage(block.pixels, w, h);
        int ok = 1;
        switch (encoding) {
        case kEncodingRaw:
            for (int row = 0; row < h; row++)
                for (int column = 0; column < w; column++)
                    block.pixels.at(column, row) = in.pixel();
            break;
        case kEncodingCopyRect: {
            int sx = in.u16(), sy = in.u16();
            // sx and sy are unsigned, so clipping can only cut the right and bottom, and block
            // column 0 still matches the source's left edge. Copying through the block lets source
            // and destination overlap.
            BenchRect s = benchClip({sx, sy, w, h}, framebuffer.width, framebuffer.height);
            for (int row = 0; row < s.h; row++)
                for (int column = 0; column < s.w; column++)
                    block.pixels.at(column, row) = framebuffer.at(s.x + column, s.y + row);
            break;
        }
        case kEncodingRRE:
        case kEncodingCoRRE:
            ok = rre(in, block, encoding == kEncodingCoRRE);
            break;
        case kEncodingHextile:
            ok = hextile(in, block, background, foreground);
            break;
        case kEncodingZRLE:
            ok = zrle(in, block, reference->zrle);
            break;
        case kEncodingTight:
            ok = tight(in, block, *reference);
            break;
        default:
            fprintf(stderr, "reference: encoding %d is not one the generator makes\n", int(encoding));
            return 0;
        }
        if (!ok || !in.ok)
            break;
        // Reached only after the whole rectangle was decoded, so a rejected one leaves the
        // framebuffer as the previous rectangles made it.
        commit(framebuffer, block.pixels, x, y);
    }
    if (!in.ok || in.at != size) {
        fprintf(stderr, "reference: message of %zu bytes is malformed at byte %zu\n", size, in.at);
        return 0;
    }
    return 1;
}

// Returns the length of the first message in data, 0 when more bytes are needed, or -1 when it
// cannot be framed. After 0 the caller can try again with a longer buffer, since the list is
// cleared on entry.
long benchMessageLength(const uint8_t *data, size_t size, std::vector<BenchFramedRect> *rectangles) {
    BenchBytes in = {data, size, 0, true};
    if (rectangles != nullptr)
        rectangles->clear();
    int type = in.u8();
    if (!in.ok)
        return 0;
    switch (type) {
    case kMsgFramebufferUpdate: {
        in.u8();
        int count = in.u16();
        for (int i = 0; i < count && in.ok; i++) {
            int x = in.u16(), y = in.u16(), w = in.u16(), h = in.u16();
            int32_t encoding = int32_t(in.u32());
            bool jpeg = false;
            // A header that was cut short has no usable encoding, so in.ok is tested first.
            // Otherwise an incomplete message could be reported as -1 instead of 0.
            if (in.ok && !skipRectangle(in, w, h, encoding, jpeg)) {
                fprintf(stderr, "reference: cannot frame rectangle %d (encoding %d)\n", i, int(encoding));
                return -1;
            }
            // This also runs for a rectangle whose data ran short, so the list is complete only
            // when the function returns a positive length.
            if (rectangles != nullptr)
                rectangles->push_back({{x, y, w, h}, encoding, jpeg});
        }
        break;
    }
    case kMsgSetColourMapEntries:
        in.take(3);  // padding, first colour
        // Each entry is three 16-bit colour components. With 256 entries the whole message is 1 +
        // 3 + 2 + 1536 = 1542 bytes.
        in.take(size_t(in.u16()) * 6);
        break;
    case kMsgBell:
        break;
    case kMsgServerCutText:
        in.take(3);
        in.take(in.u32());
        break;
    default:
        fprintf(stderr, "reference: server message type %d\n", type);
        return -1;
    }
    return in.ok ? long(in.at) : 0;
}
