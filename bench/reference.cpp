// The reference decoder: one bounds-checked reader and one loop per encoding.
#include "reference.h"

#include "rfbproto.h"

#include <cstdio>

namespace {
struct Reader {
    const uint8_t *data;
    size_t size, at;
    bool ok;

    const uint8_t *take(size_t n) {
        if (!ok || size - at < n) {
            ok = false;
            return nullptr;
        }
        at += n;
        return data + at - n;
    }
    int u8() {
        const uint8_t *p = take(1);
        return p ? p[0] : 0;
    }
    int u16() {
        const uint8_t *p = take(2);
        return p ? p[0] << 8 | p[1] : 0;
    }
    uint32_t u32() {
        const uint8_t *p = take(4);
        return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
    }
    uint32_t pixel() {
        const uint8_t *p = take(4);
        return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
    }
};

// Paints one rectangle's pixels into a block of its own size, then into the framebuffer
// clipped, as the client's scratch surface and commit do.
struct Block {
    BenchImage pixels;
    void fill(BenchRect r, uint32_t colour) { benchFill(pixels, r, colour); }
};

void commit(BenchImage &framebuffer, const BenchImage &block, int x, int y) {
    BenchRect d = benchClip({x, y, block.width, block.height}, framebuffer.width, framebuffer.height);
    for (int row = 0; row < d.h; row++)
        for (int column = 0; column < d.w; column++)
            framebuffer.at(d.x + column, d.y + row) = block.at(d.x - x + column, d.y - y + row);
}

int rre(Reader &in, Block &block, bool compact) {
    uint32_t count = in.u32();
    block.fill({0, 0, block.pixels.width, block.pixels.height}, in.pixel());
    for (uint32_t i = 0; i < count && in.ok; i++) {
        uint32_t colour = in.pixel();
        BenchRect s;
        if (compact) {
            s.x = in.u8(), s.y = in.u8(), s.w = in.u8(), s.h = in.u8();
        } else {
            s.x = in.u16(), s.y = in.u16(), s.w = in.u16(), s.h = in.u16();
        }
        block.fill(s, colour);
    }
    return in.ok;
}

int hextile(Reader &in, Block &block, uint32_t &background, uint32_t &foreground) {
    BenchImage tile;
    benchMakeImage(tile, kHextileTileSize, kHextileTileSize);
    for (int ty = 0; ty < block.pixels.height && in.ok; ty += kHextileTileSize) {
        for (int tx = 0; tx < block.pixels.width && in.ok; tx += kHextileTileSize) {
            int tw = std::min(kHextileTileSize, block.pixels.width - tx);
            int th = std::min(kHextileTileSize, block.pixels.height - ty);
            int subencoding = in.u8();
            if (subencoding & kHextileRaw) {
                for (int y = 0; y < th; y++)
                    for (int x = 0; x < tw; x++)
                        tile.at(x, y) = in.pixel();
            } else {
                if (subencoding & kHextileBackgroundSpecified)
                    background = in.pixel();
                benchFill(tile, {0, 0, kHextileTileSize, kHextileTileSize}, background);
                if (subencoding & kHextileForegroundSpecified)
                    foreground = in.pixel();
                int count = subencoding & kHextileAnySubrects ? in.u8() : 0;
                for (int i = 0; i < count && in.ok; i++) {
                    uint32_t colour = subencoding & kHextileSubrectsColoured ? in.pixel() : foreground;
                    int xy = in.u8(), wh = in.u8();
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
}  // namespace

int benchApplyUpdate(BenchImage &framebuffer, const uint8_t *message, size_t size) {
    Reader in = {message, size, 0, true};
    if (in.u8() != kMsgFramebufferUpdate) {
        fprintf(stderr, "reference: not a FramebufferUpdate\n");
        return 0;
    }
    in.u8();
    int count = in.u16();
    uint32_t background = 0, foreground = 0;
    Block block;
    for (int i = 0; i < count && in.ok; i++) {
        int x = in.u16(), y = in.u16(), w = in.u16(), h = in.u16();
        int32_t encoding = int32_t(in.u32());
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
        default:
            fprintf(stderr, "reference: encoding %d is not one the generator makes\n", int(encoding));
            return 0;
        }
        if (!ok || !in.ok)
            break;
        commit(framebuffer, block.pixels, x, y);
    }
    if (!in.ok || in.at != size) {
        fprintf(stderr, "reference: message of %zu bytes is malformed at byte %zu\n", size, in.at);
        return 0;
    }
    return 1;
}
