// The Hextile decoder: tiling order and edge tiles, raw tiles, background and foreground
// carried between tiles and rectangles of one update, sub-rectangle geometry and clipping,
// and the short-stream failures.
#include "stream_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Checks the decoder by writing Hextile updates byte by byte, having a StreamSession process them
// and comparing framebuffer pixels with the expected colours. A test builds its stream with
// hextile() or updateHeader(), appends subencoding bytes and their data tile by tile, sends it,
// calls process() and then looks at pixels, at the unread byte count or at the session's tile
// surface. Background and foreground are state that runs from tile to tile, so the order of the
// appended tiles decides what a later tile without colours shows. The random test replaces
// hand-written expectations with a model that encodes and paints the same tiles, and the last test
// cuts streams short and compares the logged error.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Subencoding bits.
constexpr uint8_t kRaw = 1;
// The bits combine with |, and the data they announce follows the subencoding byte in a fixed
// order: background pixel, foreground pixel, sub-rectangle count, then the sub-rectangles.
constexpr uint8_t kBackground = 2;
constexpr uint8_t kForeground = 4;
constexpr uint8_t kAnySubrects = 8;
constexpr uint8_t kColoured = 16;

// The three colours differ from each other and from 0, the colour an update starts with, so a
// pixel painted from the wrong source shows up.
constexpr uint32_t kX = 0x00111111;  // colours of the tests
constexpr uint32_t kY = 0x00222222;
constexpr uint32_t kZ = 0x00333333;

struct Tile {
    int x, y, w, h;
};

// Tiles of a w x h rectangle, in the order the server sends them.
std::vector<Tile> tilesOf(int w, int h) {
    std::vector<Tile> tiles;
    for (int y = 0; y < h; y += 16)
        for (int x = 0; x < w; x += 16)
            tiles.push_back({x, y, std::min(16, w - x), std::min(16, h - y)});
    return tiles;
}

// Starts an update of one rectangle with encoding 5, Hextile. The caller must append the data of
// as many tiles as the size calls for, or the decoder runs out of bytes.
Builder hextile(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return updateHeader(1).rect(x, y, w, h, 5);
}

// The ASSERT leaves only this helper at the first wrong pixel; the calling test goes on with its
// next check.
void expectArea(const StreamSession &s, int x, int y, int w, int h, uint32_t colour) {
    for (int r = y; r < y + h; r++)
        for (int c = x; c < x + w; c++)
            ASSERT_EQ(s.pixel(c, r), colour) << c << "," << r;
}

// The tile list of each size is written here, so tilesOf cannot hide an error.
struct TilingCase {
    uint16_t w, h;
    std::vector<Tile> tiles;
};

TEST(Hextile, TilesComeRowByRowWithShortEdgeTiles) {
    const TilingCase cases[] = {
        // clang-format off
        {40, 20, {{0, 0, 16, 16}, {16, 0, 16, 16}, {32, 0, 8, 16}, {0, 16, 16, 4}, {16, 16, 16, 4}, {32, 16, 8, 4}}},
        {32, 32, {{0, 0, 16, 16}, {16, 0, 16, 16}, {0, 16, 16, 16}, {16, 16, 16, 16}}},
        {1, 1, {{0, 0, 1, 1}}},
        // clang-format on
        {16, 17, {{0, 0, 16, 16}, {0, 16, 16, 1}}},
    };
    for (const TilingCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        // The offset (3, 2) is no multiple of 16, so tiles have to be counted from the rectangle's
        // corner and not from the framebuffer's. The largest case still leaves pixels to its right
        // and below it for the checks further down.
        Builder b = hextile(3, 2, c.w, c.h);
        for (size_t k = 0; k < c.tiles.size(); k++)
            b.u8(kBackground).pixel(0x100u + uint32_t(k));
        // The closing 2 is the type byte of a following Bell message. It must stay unread: 0 bytes
        // left would mean the decoder took too much, more than 1 that it took too little.
        s.send(b.u8(2).bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u) << "one tile per entry";
        for (size_t k = 0; k < c.tiles.size(); k++) {
            // Tile k was sent with background 0x100 + k, so a tile placed out of order shows a
            // neighbour's number.
            const Tile &t = c.tiles[k];
            expectArea(s, 3 + t.x, 2 + t.y, t.w, t.h, 0x100u + uint32_t(k));
        }
        // The pixels just right of the first row and just below the first column still hold the
        // pattern, so nothing was painted past the edges there.
        EXPECT_EQ(s.pixel(3 + c.w, 2), StreamSession::patternPixel(3 + c.w, 2));
        EXPECT_EQ(s.pixel(3, 2 + c.h), StreamSession::patternPixel(3, 2 + c.h));
        // The session still holds the rectangle's full size after the update, not that of its last
        // tile.
        EXPECT_EQ(s.session.updateRect.w, c.w);
        EXPECT_EQ(s.session.updateRect.h, c.h);
    }
}

TEST(Hextile, RawTilesCarryTheirPixelsRowByRow) {
    // 1 x 1 reads one 4-byte row; 8 x 16 reads 16 rows of 32 bytes; the others mix full
    // tiles (one read of 1024 bytes) with edge tiles, in narrow and wide rectangles.
    const struct { uint16_t w, h; } cases[] = {{1, 1}, {8, 16}, {16, 16}, {20, 16}, {40, 20}, {33, 33}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        StreamSession s(kWidth, kHeight);
        Builder b = hextile(5, 6, c.w, c.h);
        // Pixels are written tile by tile, but each value comes from its place in the rectangle: x
        // = 17, y = 2 gives 0x200000 + 2 * 256 + 17 = 0x200211. As x stays below 256, no two
        // pixels share a value, and a swapped row or tile cannot go unnoticed.
        for (const Tile &t : tilesOf(c.w, c.h)) {
            b.u8(kRaw);
            for (int y = t.y; y < t.y + t.h; y++)
                for (int x = t.x; x < t.x + t.w; x++)
                    b.pixel(0x200000u + uint32_t(y * 256 + x));
        }
        s.send(b.u8(2).bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++)
                ASSERT_EQ(s.pixel(5 + x, 6 + y), 0x200000u + uint32_t(y * 256 + x)) << x << "," << y;
        ASSERT_NE(s.session.tile, nullptr);
        // The tile surface has the full 16 x 16 size even when the rectangle holds nothing but a
        // smaller edge tile, as with 1 x 1.
        EXPECT_EQ(s.session.tile->w, 16);
        EXPECT_EQ(s.session.tile->h, 16);
    }
}

TEST(Hextile, SubencodingZeroIsTheCurrentBackground) {
    StreamSession s(kWidth, kHeight);
    // With the pattern in place beforehand, the area expected to be 0 has to be painted by the
    // first tile and cannot merely be left over.
    s.fillPattern();
    // clang-format off
    s.send(hextile(0, 0, 48, 16)
               .u8(0)                     // no background yet in this update: 0
               .u8(kBackground).pixel(kX)
               .u8(0)                     // the background of the tile before
               .u8(2)
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    expectArea(s, 0, 0, 16, 16, 0);
    expectArea(s, 16, 0, 16, 16, kX);
    expectArea(s, 32, 0, 16, 16, kX);
}

TEST(Hextile, ColoursCarryAcrossRectanglesOfOneUpdateOnly) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    // clang-format off
    s.send(updateHeader(2)
               .rect(0, 0, 16, 16, 5)
               .u8(kBackground | kForeground | kAnySubrects).pixel(kX).pixel(kY)
               .u8(1).u8(0x00).u8(0x00)   // one plain sub-rectangle: (0, 0) 1 x 1
               .rect(16, 0, 16, 16, 5)
               .u8(kAnySubrects)
               .u8(1).u8(0x11).u8(0x00)   // (1, 1) 1 x 1 in the foreground of the first rectangle
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.pixel(0, 0), kY);
    EXPECT_EQ(s.pixel(1, 0), kX);
    // The second rectangle sends no colours at all, so both kX here and kY at (17, 1) come from
    // the first.
    EXPECT_EQ(s.pixel(16, 0), kX);
    EXPECT_EQ(s.pixel(17, 1), kY);
    expectArea(s, 16, 2, 16, 14, kX);

    // clang-format off
    s.send(hextile(32, 0, 16, 16)
               .u8(kAnySubrects)
               .u8(1).u8(0x00).u8(0x11)   // (0, 0) 2 x 2
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    // Both colours are 0, so the sub-rectangle cannot be told from its tile. A background kept
    // from the update before would show kX, a foreground kept from it a 2 x 2 corner of kY.
    expectArea(s, 32, 0, 16, 16, 0);  // a new update starts from background and foreground 0
}

TEST(Hextile, RawTileLeavesTheColoursAlone) {
    StreamSession s(kWidth, kHeight);
    Builder b = hextile(0, 0, 48, 16);
    b.u8(kBackground | kForeground).pixel(kX).pixel(kY);
    // No colour pixels follow this byte, just the 256 of the tile. A decoder that obeyed the other
    // bits would take two of them as colours and run 8 bytes short.
    b.u8(kRaw | kBackground | kForeground);  // raw: the other bits mean nothing
    for (int i = 0; i < 256; i++)
        b.pixel(kZ);
    b.u8(kAnySubrects).u8(1).u8(0x00).u8(0x00);  // (0, 0) 1 x 1 in the foreground
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectArea(s, 0, 0, 16, 16, kX);
    expectArea(s, 16, 0, 16, 16, kZ);
    // The third tile sets neither colour, so it shows those of the first tile, carried past the
    // raw one.
    EXPECT_EQ(s.pixel(32, 0), kY);
    EXPECT_EQ(s.pixel(33, 0), kX);
}

TEST(Hextile, ColouredSubrectanglesKeepTheForeground) {
    StreamSession s(kWidth, kHeight);
    // clang-format off
    s.send(hextile(0, 0, 32, 16)
               .u8(kBackground | kForeground | kAnySubrects | kColoured).pixel(kX).pixel(kY)
               .u8(2)
               .pixel(kZ).u8(0x00).u8(0x00)  // (0, 0) 1 x 1
               .pixel(kY).u8(0x20).u8(0x10)  // (2, 0) 2 x 1
               .u8(kAnySubrects).u8(1).u8(0x00).u8(0x00)
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.pixel(0, 0), kZ);
    EXPECT_EQ(s.pixel(1, 0), kX);
    // The bytes 0x20 0x10 place the second sub-rectangle at x = 2, y = 0 with width 1 + 1 and
    // height 0 + 1, which covers (2, 0) and (3, 0).
    EXPECT_EQ(s.pixel(2, 0), kY);
    EXPECT_EQ(s.pixel(3, 0), kY);
    EXPECT_EQ(s.pixel(4, 0), kX);
    EXPECT_EQ(s.pixel(16, 0), kY);
    EXPECT_EQ(s.pixel(17, 0), kX);
}

// One plain sub-rectangle in a full tile: its two bytes and the area it paints.
struct GeometryCase {
    // The high four bits of xy are x and the low four y; wh holds width - 1 and height - 1 the
    // same way. So 0x37 0x21 is (3, 7) with size 3 x 2, and 0xE1 0x55 is (14, 1) with size 6 x 6,
    // of which a 16-wide tile keeps two columns.
    uint8_t xy, wh;
    Tile painted;
};

TEST(Hextile, SubrectangleGeometry) {
    const GeometryCase cases[] = {
        // clang-format off
        {0xFF, 0xFF, {15, 15, 1, 1}},   // clipped to the tile
        {0x00, 0xF0, {0, 0, 16, 1}},
        {0x00, 0x0F, {0, 0, 1, 16}},
        {0x00, 0xFF, {0, 0, 16, 16}},
        {0x37, 0x21, {3, 7, 3, 2}},
        {0xE1, 0x55, {14, 1, 2, 6}},
        // clang-format on
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.xy) << " " << int(c.wh));
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        // clang-format off
        s.send(hextile(8, 8, 16, 16)
                   .u8(kBackground | kForeground | kAnySubrects).pixel(kX).pixel(kY)
                   .u8(1).u8(c.xy).u8(c.wh)
                   .bytes);
        // clang-format on
        EXPECT_EQ(s.process(), 1);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const Tile &p = c.painted;
                // Every pixel of the tile is compared, so painting too much fails as well as
                // painting too little.
                bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
                ASSERT_EQ(s.pixel(8 + x, 8 + y), inside ? kY : kX) << x << "," << y;
            }
        // The first case starts at framebuffer pixel (23, 23); unclipped, its width of 16 would
        // run over (24, 23).
        EXPECT_EQ(s.pixel(24, 23), StreamSession::patternPixel(24, 23));
        EXPECT_EQ(s.pixel(8, 24), StreamSession::patternPixel(8, 24));
    }
}

TEST(Hextile, SubrectanglesAreClippedToAnEdgeTile) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    // clang-format off
    s.send(hextile(4, 4, 8, 4)
               .u8(kBackground | kForeground | kAnySubrects).pixel(kX).pixel(kY)
               .u8(3)
               .u8(0x61).u8(0x40)   // (6, 1) 5 x 1: two columns inside
               .u8(0xA0).u8(0x33)   // (10, 0): wholly right of the tile
               .u8(0x03).u8(0x03)   // (0, 3) 1 x 4: one row inside
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    // The sub-rectangle at (6, 1) keeps columns 6 and 7 of its five, the one at (10, 0) starts
    // past the width of 8 and paints nothing, and the one at (0, 3) keeps row 3 of its four.
    const char *rows[] = {"XXXXXXXX", "XXXXXXYY", "XXXXXXXX", "YXXXXXXX"};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(s.pixel(4 + x, 4 + y), rows[y][x] == 'Y' ? kY : kX) << x << "," << y;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            if (x < 4 || x >= 12 || y < 4 || y >= 8) {
                ASSERT_EQ(s.pixel(x, y), StreamSession::patternPixel(x, y)) << x << "," << y;
            }
}

TEST(Hextile, ZeroSubrectanglesReadOnlyTheCount) {
    StreamSession s(kWidth, kHeight);
    s.send(hextile(0, 0, 16, 16).u8(kBackground | kAnySubrects).pixel(kX).u8(0).u8(2).bytes);
    EXPECT_EQ(s.process(), 1);
    // The count byte is present even when it is 0 and must be consumed; left unread, it would make
    // this 2.
    EXPECT_EQ(s.unread(), 1u);
    expectArea(s, 0, 0, 16, 16, kX);
}

TEST(Hextile, TileSurfaceIsMadeOnceAndKept) {
    StreamSession s(kWidth, kHeight);
    EXPECT_EQ(s.session.tile, nullptr);
    s.send(hextile(0, 0, 4, 4).u8(0).bytes);
    EXPECT_EQ(s.process(), 1);
    SDL_Surface *tile = s.session.tile;
    ASSERT_NE(tile, nullptr);
    // 20 x 20 splits into four tiles, hence four subencoding bytes. Going from a 4 x 4 tile to a
    // full one must not replace the surface.
    s.send(hextile(0, 0, 20, 20).u8(0).u8(0).u8(0).u8(0).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.session.tile, tile);
}

// Random tiles of every kind, encoded by the test and painted by its own model of the
// format; the session must show the model's picture however the bytes reach it.
struct TileModel {
    std::vector<uint32_t> picture;  // expected framebuffer, kWidth x kHeight
    // Kept across tile() and rectangle() calls, as the format carries them through one update. A
    // model therefore stands for a single update; a second one would need both set back to 0.
    uint32_t background = 0, foreground = 0;
    // The fixed seed gives every new model the same tiles, so a failure can be repeated.
    std::mt19937 random{7};

    TileModel() {
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                picture.push_back(StreamSession::patternPixel(x, y));
    }
    // Gives 0 to n - 1; n must be positive.
    int below(int n) { return int(random() % uint32_t(n)); }
    void paint(int x0, int y0, int w, int h, uint32_t colour) {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                picture[size_t(y * kWidth + x)] = colour;
    }
    // The rectangle header goes out before its tiles, and each tile is encoded and painted in the
    // same step, so a later rectangle covers an earlier one in the picture too.
    void rectangle(Builder &b, int rx, int ry, int w, int h) {
        b.rect(uint16_t(rx), uint16_t(ry), uint16_t(w), uint16_t(h), 5);
        for (const Tile &t : tilesOf(w, h))
            tile(b, rx + t.x, ry + t.y, t.w, t.h);
    }
    void tile(Builder &b, int x0, int y0, int tw, int th) {
        int kind = below(7);
        if (kind == 0) {
            b.u8(kRaw);
            for (int y = 0; y < th; y++)
                for (int x = 0; x < tw; x++) {
                    // A raw pixel goes straight into the picture and leaves background and
                    // foreground as they were for the next tile.
                    uint32_t p = random();
                    b.pixel(p);
                    paint(x0 + x, y0 + y, 1, 1, p);
                }
            return;
        }
        // Kind 2 repaints the current background, and the last kind sends a foreground that this
        // tile does not show but a later one may use.
        uint8_t subencoding = kind == 1   ? kBackground
                              : kind == 2 ? 0
                              : kind == 3 ? kBackground | kForeground | kAnySubrects
                              : kind == 4 ? kAnySubrects | kColoured
                              : kind == 5 ? kAnySubrects
                                          : kForeground;
        b.u8(subencoding);
        if (subencoding & kBackground)
            b.pixel(background = random());
        if (subencoding & kForeground)
            b.pixel(foreground = random());
        // The background fills the whole tile first; sub-rectangles then go over it in stream
        // order, the later one winning where they overlap.
        paint(x0, y0, tw, th, background);
        if (!(subencoding & kAnySubrects))
            return;
        int count = below(24);
        b.u8(uint8_t(count));
        for (int i = 0; i < count; i++) {
            // A coloured sub-rectangle changes this local copy only, so the carried foreground
            // survives the tile.
            uint32_t colour = foreground;
            if (subencoding & kColoured)
                b.pixel(colour = random());
            // Sizes vary with i: odd ones may be up to 16 wide, every third up to 16 high, the
            // others at most 3. Positions ignore the tile's real size, so many reach over an edge.
            int x = below(16), y = below(16), w = 1 + below(i % 2 ? 16 : 3), h = 1 + below(i % 3 ? 3 : 16);
            b.u8(uint8_t(x << 4 | y)).u8(uint8_t((w - 1) << 4 | (h - 1)));
            // The bytes are sent even when the sub-rectangle starts outside an edge tile; only the
            // painting is skipped. Otherwise it is cut: in a tile 5 wide, x = 3 and w = 16 leave
            // min(16, 5 - 3) = 2 columns.
            if (x < tw && y < th)
                paint(x0 + x, y0 + y, std::min(w, tw - x), std::min(h, th - y), colour);
        }
    }
};

TEST(Hextile, RandomTilesMatchTheModelHoweverTheyArrive) {
    enum Delivery { Whole, Pieces, Unbuffered };
    for (Delivery delivery : {Whole, Pieces, Unbuffered}) {
        SCOPED_TRACE(delivery);
        // A fresh model for each delivery restarts the random sequence, so all three carry the
        // same bytes.
        TileModel model;
        Builder b = updateHeader(3);
        // The sizes give edge tiles in both directions: 37 x 29 ends in tiles 5 wide and 13 high.
        // The second rectangle touches the framebuffer's bottom edge (30 + 18 = 48), the third its
        // right edge (20 + 44 = 64).
        model.rectangle(b, 3, 5, 37, 29);
        model.rectangle(b, 10, 30, 50, 18);
        model.rectangle(b, 20, 2, 44, 13);  // over part of the first
        b.u8(2);                            // Bell
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        if (delivery == Unbuffered)
            s.dropReceiveBuffer();
        if (delivery == Pieces)
            s.sendInPieces(b.bytes, 7);
        else
            s.send(b.bytes);
        ASSERT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                ASSERT_EQ(s.pixel(x, y), model.picture[size_t(y * kWidth + x)]) << x << "," << y;
    }
}

TEST(Hextile, ShortStreamsAreReported) {
    struct Case {
        const char *name;
        Bytes bytes;
        // The counts belong to the read that failed, not to the whole message.
        const char *log;
    };
    // Each stream is whole up to the read it names. The 8 x 2 raw tile needs 8 * 2 * 4 = 64 bytes
    // and gets 40, one row of 32 and 8 of the next. A coloured sub-rectangle takes 4 + 2 = 6
    // bytes: the first is complete, the second has 2. Of three plain ones, two use 4 bytes and the
    // third finds 1.
    const Case cases[] = {
        {"subencoding", hextile(0, 0, 16, 16).bytes, "Error on Hextile header. Got 0 of 1 bytes.\n"},
        {"subencoding of the second tile", hextile(0, 0, 32, 16).u8(0).bytes,
         "Error on Hextile header. Got 0 of 1 bytes.\n"},
        {"full raw tile", hextile(0, 0, 16, 16).u8(kRaw).fill(100, 1).bytes,
         "Error on pixel data. Got 100 of 1024 bytes.\n"},
        {"edge raw tile, summed over its rows", hextile(0, 0, 8, 2).u8(kRaw).fill(40, 1).bytes,
         "Error on pixel data. Got 40 of 64 bytes.\n"},
        {"background", hextile(0, 0, 16, 16).u8(kBackground).fill(3, 1).bytes,
         "Error on Hextile background. Got 3 of 4 bytes.\n"},
        {"foreground", hextile(0, 0, 16, 16).u8(kBackground | kForeground).pixel(kX).u8(1).bytes,
         "Error on Hextile foreground. Got 1 of 4 bytes.\n"},
        {"sub-rectangle count", hextile(0, 0, 16, 16).u8(kForeground | kAnySubrects).pixel(kX).bytes,
         "Error on Hextile subrects. Got 0 of 1 bytes.\n"},
        {"coloured sub-rectangle",
         hextile(0, 0, 16, 16).u8(kAnySubrects | kColoured).u8(2).fill(6, 0).fill(2, 0).bytes,
         "Error on Hextile color subrect data. Got 2 of 6 bytes.\n"},
        {"plain sub-rectangle", hextile(0, 0, 16, 16).u8(kAnySubrects).u8(3).fill(4, 0).u8(0).bytes,
         "Error on Hextile subrect data. Got 1 of 2 bytes.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectStreamFails(kWidth, kHeight, c.bytes, c.log);
    }
}

}  // namespace
