// The ZRLE decoder: every tile subencoding, edge tiles of odd sizes, one zlib stream across
// rectangles and updates, 3- and 4-byte CPIXELs, rectangles past the framebuffer, and each
// failure with its text, hostile data included.
#include "stream_session.h"
#include "zstream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 70;
constexpr int32_t kZrle = 16;

// Colours as 3-byte CPIXELs carry them (red, green, blue) and as the framebuffer holds them.
constexpr uint32_t kA = 0x00332211;  // bytes 11 22 33
constexpr uint32_t kB = 0x00665544;
constexpr uint32_t kC = 0x00998877;
constexpr uint32_t kD = 0x00CCBBAA;
constexpr uint32_t kE = 0x00030201;

Builder tiles() { return Builder(); }

// A ZRLE rectangle: header, U32 length, the tiles compressed onto the stream.
Bytes zrleRect(Deflater &stream, uint16_t x, uint16_t y, uint16_t w, uint16_t h, const Bytes &tileData) {
    Bytes compressed = stream.compress(tileData);
    return Builder().rect(x, y, w, h, kZrle).u32(uint32_t(compressed.size())).append(compressed).bytes;
}

void expectPixels(const StreamSession &s, int x, int y, int w, const std::vector<uint32_t> &pixels) {
    for (size_t i = 0; i < pixels.size(); i++)
        EXPECT_EQ(s.pixel(x + int(i) % w, y + int(i) / w), pixels[i]) << "pixel " << i;
}

void expectArea(const StreamSession &s, int x, int y, int w, int h, uint32_t colour) {
    for (int r = y; r < y + h; r++)
        for (int c = x; c < x + w; c++)
            ASSERT_EQ(s.pixel(c, r), colour) << c << "," << r;
}

struct TileCase {
    const char *name;
    uint16_t w, h;
    Bytes data;                    // the tile, inflated
    std::vector<uint32_t> pixels;  // row by row
};

std::vector<TileCase> tileCases() {
    std::vector<TileCase> cases;
    Builder b;
    // clang-format off
    b = tiles().u8(0);                               // raw: 8 CPIXELs
    for (uint32_t c : {kA, kB, kC, kD, kD, kC, kB, kA})
        b.compactPixel(c);
    cases.push_back({"raw", 4, 2, b.bytes, {kA, kB, kC, kD, kD, kC, kB, kA}});
    b = tiles().u8(1);                               // solid
    b.compactPixel(kC);
    cases.push_back({"solid", 4, 2, b.bytes, {kC, kC, kC, kC, kC, kC, kC, kC}});
    b = tiles().u8(2);                               // packed, 2 colours: 1 bit an index
    b.compactPixel(kA).compactPixel(kB);
    b.u8(0xA0)                                       // 1010, padding 0000
     .u8(0x5F);                                      // 0101, padding 1111 (its value does not matter)
    cases.push_back({"packed palette of 2", 4, 2, b.bytes, {kB, kA, kB, kA, kA, kB, kA, kB}});
    b = tiles().u8(3);                               // packed, 3 colours: 2 bits an index
    b.compactPixel(kA).compactPixel(kB).compactPixel(kC);
    b.u8(0x18)                                       // 00 01 10 00
     .u8(0xA4);                                      // 10 10 01 00
    cases.push_back({"packed palette of 3", 4, 2, b.bytes, {kA, kB, kC, kA, kC, kC, kB, kA}});
    b = tiles().u8(5);                               // packed, 5 colours: 4 bits an index
    b.compactPixel(kA).compactPixel(kB).compactPixel(kC).compactPixel(kD).compactPixel(kE);
    b.u8(0x43).u8(0x21)                              // 4 3 2 1
     .u8(0x01).u8(0x23);                             // 0 1 2 3
    cases.push_back({"packed palette of 5", 4, 2, b.bytes, {kE, kD, kC, kB, kA, kB, kC, kD}});
    b = tiles().u8(128);                             // plain RLE: runs cross rows
    b.compactPixel(kA).u8(2);                        // 3 pixels
    b.compactPixel(kB).u8(3);                        // 4
    b.compactPixel(kC).u8(0);                        // 1
    cases.push_back({"plain RLE", 4, 2, b.bytes, {kA, kA, kA, kB, kB, kB, kB, kC}});
    b = tiles().u8(130);                             // palette RLE, 2 colours
    b.compactPixel(kC).compactPixel(kD);
    b.u8(0x81).u8(5)                                 // index 1 with a run of 6
     .u8(0x00)                                       // index 0, one pixel
     .u8(0x01);                                      // index 1, one pixel
    cases.push_back({"palette RLE", 4, 2, b.bytes, {kD, kD, kD, kD, kD, kD, kC, kD}});
    // clang-format on
    // Raw rows of 37 pixels: their pixels are taken out many at a time, and each row ends
    // where no block of them does.
    std::vector<uint32_t> colours;
    b = tiles().u8(0);
    for (uint32_t i = 0; i < 37 * 3; i++) {
        colours.push_back((i * 0x010305 + 0x203040) & 0xFFFFFF);
        b.compactPixel(colours.back());
    }
    cases.push_back({"raw rows of 37", 37, 3, b.bytes, colours});
    // A run of all 4096 pixels of a tile: 4095 = 16 x 255 + 15.
    b = tiles().u8(128);
    b.compactPixel(kB).fill(16, 255).u8(15);
    cases.push_back({"one run for a whole tile", 64, 64, b.bytes, std::vector<uint32_t>(64 * 64, kB)});
    return cases;
}

TEST(Zrle, EverySubencoding) {
    for (const TileCase &c : tileCases()) {
        SCOPED_TRACE(c.name);
        StreamSession s(kWidth, kHeight);
        s.useDepth24();
        s.fillPattern();
        Deflater stream;
        s.send(updateHeader(1).append(zrleRect(stream, 3, 4, c.w, c.h, c.data)).bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 0u);
        expectPixels(s, 3, 4, c.w, c.pixels);
        EXPECT_EQ(s.pixel(3 + c.w, 4), StreamSession::patternPixel(3 + c.w, 4));
        EXPECT_EQ(s.session.updateRect.w, c.w);
        EXPECT_EQ(s.session.updateRect.h, c.h);
    }
}

// Packed palette tiles are turned into pixels a byte of indices at a time: tiles 1 to 19
// pixels wide (whole bytes and a part of one at a row's end), 3 rows, of 2, 3, 4, 5 and 16
// colours, every index used, the unused low bits of each row's last byte all set (they mean
// nothing, even where they would name no colour).
TEST(Zrle, PackedTilesOfEveryWidthAndColourCount) {
    const uint32_t colours[16] = {kA,         kB,         kC,         kD,         kE,         0x00102030,
                                  0x00405060, 0x00708090, 0x00A0B0C0, 0x00D0E0F0, 0x00010101, 0x00020202,
                                  0x00FEFEFE, 0x00FF0000, 0x0000FF00, 0x000000FF};
    for (int count : {2, 3, 4, 5, 16}) {
        int bits = count == 2 ? 1 : count <= 4 ? 2 : 4;
        for (uint16_t w = 1; w <= 19; w++) {
            SCOPED_TRACE(testing::Message() << count << " colours, " << w << " wide");
            const uint16_t h = 3;
            Builder b = tiles().u8(uint8_t(count));
            for (int i = 0; i < count; i++)
                b.compactPixel(colours[i]);
            std::vector<uint32_t> pixels;
            for (int y = 0; y < h; y++) {
                unsigned byte = 0;
                int filled = 0;  // bits of byte in use
                for (int x = 0; x < w; x++) {
                    int index = (x * 7 + y * 3) % count;
                    pixels.push_back(colours[index]);
                    byte = byte << bits | unsigned(index);
                    filled += bits;
                    if (filled == 8) {
                        b.u8(uint8_t(byte));
                        byte = 0;
                        filled = 0;
                    }
                }
                if (filled > 0)
                    b.u8(uint8_t(byte << (8 - filled) | ((1u << (8 - filled)) - 1)));
            }
            StreamSession s(kWidth, kHeight);
            s.useDepth24();
            Deflater stream;
            s.send(updateHeader(1).append(zrleRect(stream, 2, 1, w, h, b.bytes)).bytes);
            ASSERT_EQ(s.process(), 1);
            EXPECT_EQ(s.unread(), 0u);
            expectPixels(s, 2, 1, w, pixels);
        }
    }
}

// 70 x 65: a full tile, one 6 wide, one 1 high and one 6 x 1, row by row.
TEST(Zrle, EdgeTilesTakeWhatIsLeftOfTheRectangle) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    Builder data;
    for (uint32_t c : {kA, kB, kC, kD})
        data.u8(1).compactPixel(c);
    Deflater stream;
    s.send(updateHeader(1).append(zrleRect(stream, 1, 2, 70, 65, data.bytes)).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectArea(s, 1, 2, 64, 64, kA);
    expectArea(s, 65, 2, 6, 64, kB);
    expectArea(s, 1, 66, 64, 1, kC);
    expectArea(s, 65, 66, 6, 1, kD);
}

// One stream for the connection: an empty rectangle's bytes (the zlib header among them),
// then rectangles of two updates whose data refers back to earlier data. Played in small
// pieces, so the inflater meets every cut.
TEST(Zrle, OneStreamRunsThroughEveryRectangleAndUpdate) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    Builder raw;
    raw.u8(0);
    for (int i = 0; i < 16; i++)
        raw.compactPixel(i % 2 ? kA : kD);
    Deflater stream;
    Bytes first = updateHeader(3)
                      .append(zrleRect(stream, 0, 0, 0, 5, {}))  // no tiles, but its bytes go through
                      .append(zrleRect(stream, 0, 0, 4, 4, raw.bytes))
                      .append(zrleRect(stream, 10, 0, 4, 4, raw.bytes))
                      .bytes;
    Bytes second = updateHeader(1).append(zrleRect(stream, 20, 0, 4, 4, raw.bytes)).bytes;
    s.sendInPieces(first, 3);
    s.sendInPieces(second, 3);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    for (int x : {0, 10, 20}) {
        EXPECT_EQ(s.pixel(x, 0), kD) << x;
        EXPECT_EQ(s.pixel(x + 3, 3), kA) << x;
    }
}

// A 3-byte CPIXEL is red, green, blue: pure red reads as red on a host of either byte order.
TEST(Zrle, PureRedReadsAsRed) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    Deflater stream;
    s.send(updateHeader(1)
               .append(zrleRect(stream, 0, 0, 4, 4, Builder().u8(1).u8(0xFF).u8(0).u8(0).bytes))
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.rgb(3, 3), 0xFF0000u);
}

// A receive that ends right after the stream's zlib header: the inflater waits for the rest
// rather than taking the empty input for the end.
TEST(Zrle, ZlibHeaderAloneInAReceive) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    Builder solid;
    solid.u8(1).compactPixel(kC);
    Deflater stream;
    Bytes rect = zrleRect(stream, 0, 0, 4, 4, solid.bytes);
    Bytes first = updateHeader(1).append(Bytes(rect.begin(), rect.begin() + 12 + 4 + 2)).bytes;
    int result = -1;
    std::thread reader([&] { result = s.process(); });
    s.send(first);
    s.sendAfterRead(Bytes(rect.begin() + 12 + 4 + 2, rect.end()));
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.pixel(3, 3), kC);
}

// At depth 32 a CPIXEL is the whole pixel word, its fourth byte as sent.
TEST(Zrle, FourByteCpixelsAtDepth32) {
    StreamSession s(kWidth, kHeight);
    Deflater stream;
    Bytes data = Builder().u8(0).pixel(0x11223344).pixel(0xFF0000FF).bytes;  // raw 2 x 1
    Bytes solid = Builder().u8(1).pixel(0x00ABCDEF).bytes;
    s.send(updateHeader(2)
               .append(zrleRect(stream, 0, 0, 2, 1, data))
               .append(zrleRect(stream, 0, 1, 3, 1, solid))
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectPixels(s, 0, 0, 2, {0x11223344, 0xFF0000FF});
    expectPixels(s, 0, 1, 3, {0x00ABCDEF, 0x00ABCDEF, 0x00ABCDEF});
}

TEST(Zrle, RectanglePastTheEdgeIsClippedAtTheCommit) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    s.fillPattern();
    Builder data;
    data.u8(1).compactPixel(kE);
    Deflater stream;
    s.send(updateHeader(1).append(zrleRect(stream, kWidth - 3, kHeight - 1, 8, 4, data.bytes)).bytes);
    EXPECT_EQ(s.process(), 1);
    expectArea(s, kWidth - 3, kHeight - 1, 3, 1, kE);
    EXPECT_EQ(s.pixel(kWidth - 4, kHeight - 1), StreamSession::patternPixel(kWidth - 4, kHeight - 1));
    EXPECT_EQ(s.session.updateRect.w, 3);
    EXPECT_EQ(s.session.updateRect.h, 1);
}

// Inflated bytes after the last tile are dropped, and the stream goes on after them.
TEST(Zrle, BytesAfterTheLastTileAreDropped) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    Builder data;
    data.u8(1).compactPixel(kA).fill(10, 0xAB);
    Builder next;
    next.u8(1).compactPixel(kB);
    Deflater stream;
    s.send(updateHeader(2)
               .append(zrleRect(stream, 0, 0, 2, 2, data.bytes))
               .append(zrleRect(stream, 4, 0, 2, 2, next.bytes))
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectArea(s, 0, 0, 2, 2, kA);
    expectArea(s, 4, 0, 2, 2, kB);
}

struct FailureCase {
    std::string name;
    Bytes bytes;  // one FramebufferUpdate of one rectangle, cut where the server closes
    std::string text;
};

// A 4 x 2 rectangle of the given data, compressed on a fresh stream.
Bytes update(const Bytes &tileData, uint16_t w = 4, uint16_t h = 2) {
    Deflater stream;
    return updateHeader(1).append(zrleRect(stream, 0, 0, w, h, tileData)).bytes;
}

std::vector<FailureCase> failureCases() {
    std::vector<FailureCase> cases;
    Builder solid;
    solid.u8(1).compactPixel(kA);
    Bytes whole = update(solid.bytes);
    cases.push_back({"length cut after 2 bytes", Bytes(whole.begin(), whole.begin() + 4 + 12 + 2),
                     "Error on ZRLE length. Got 2 of 4 bytes.\n"});
    // The bound for 4 x 2 is 4 x 8 + 1048576 = 1048608.
    cases.push_back({"length above the bound", updateHeader(1).rect(0, 0, 4, 2, kZrle).u32(1048609).bytes,
                     "ZRLE data too long: 1048609\n"});
    cases.push_back({"length at the bound, then the end",
                     updateHeader(1).rect(0, 0, 4, 2, kZrle).u32(1048608).bytes,
                     "Error on ZRLE data. Got 0 of 1048608 bytes.\n"});
    Bytes cut = updateHeader(1).rect(0, 0, 4, 2, kZrle).u32(uint32_t(whole.size() - 20)).bytes;
    cut.insert(cut.end(), whole.begin() + 20, whole.begin() + 23);
    cases.push_back({"data cut after 3 bytes", cut,
                     "Error on ZRLE data. Got 3 of " + std::to_string(whole.size() - 20) + " bytes.\n"});
    cases.push_back({"not zlib", updateHeader(1).rect(0, 0, 4, 2, kZrle).u32(4).fill(4, 0xFF).bytes,
                     "ZRLE data could not be inflated.\n"});
    for (uint8_t subencoding : {17, 127, 129}) {
        Builder b;
        b.u8(subencoding).compactPixel(kA).fill(64, 0);
        cases.push_back(
            {"unused subencoding " + std::to_string(subencoding), update(b.bytes), "Bad ZRLE tile.\n"});
    }
    Builder packed;
    // 00 01 10 11: index 3
    packed.u8(3).compactPixel(kA).compactPixel(kB).compactPixel(kC).u8(0x1B).u8(0x00);
    cases.push_back({"packed index beyond a palette of 3", update(packed.bytes), "Bad ZRLE tile.\n"});
    // Wide tiles, whose rows are whole bytes of indices: one index past the colours, in the
    // middle of the tile, in a high and in a low half byte.
    Builder wideThree;
    wideThree.u8(3).compactPixel(kA).compactPixel(kB).compactPixel(kC).fill(5, 0x00).u8(0x0C).fill(
        2, 0x00);  // 00 00 11 00
    cases.push_back(
        {"packed index 3 of 3 colours, 16 wide", update(wideThree.bytes, 16, 2), "Bad ZRLE tile.\n"});
    for (uint8_t byte : {0x50, 0x05}) {
        Builder wideFive;
        wideFive.u8(5);
        for (uint32_t c : {kA, kB, kC, kD, kE})
            wideFive.compactPixel(c);
        wideFive.fill(7, 0x01).u8(byte);  // index 5 of 5 colours in the last byte
        cases.push_back({"packed index 5 of 5 colours, byte " + std::to_string(byte),
                         update(wideFive.bytes, 8, 2), "Bad ZRLE tile.\n"});
    }
    Builder runs;
    runs.u8(131).compactPixel(kA).compactPixel(kB).compactPixel(kC).u8(200);  // index 200 & 0x7F = 72
    cases.push_back({"palette index 200 in a palette of 3", update(runs.bytes), "Bad ZRLE tile.\n"});
    Builder pastTile;
    pastTile.u8(128).compactPixel(kA).u8(8);  // a run of 9 in a tile of 8
    cases.push_back({"run past the tile", update(pastTile.bytes), "Bad ZRLE tile.\n"});
    Builder chain;
    chain.u8(128).compactPixel(kA).fill(20, 255);  // 255s far past the 8 pixels
    cases.push_back({"chain of 255s", update(chain.bytes), "Bad ZRLE tile.\n"});
    Builder shortRaw;
    shortRaw.u8(0);
    for (int i = 0; i < 5; i++)  // 5 of the 8 pixels
        shortRaw.compactPixel(kB);
    cases.push_back({"tile data ends inside the tile", update(shortRaw.bytes), "Bad ZRLE tile.\n"});
    // 4 MiB of zeros after the only tile: a few kilobytes on the wire.
    Builder bomb;
    bomb.u8(1).compactPixel(kA).fill(4 << 20, 0);
    cases.push_back({"zlib bomb", update(bomb.bytes), "ZRLE data could not be inflated.\n"});
    cases.push_back({"wider than the framebuffer", update(solid.bytes, kWidth + 1, 1),
                     "Rectangle larger than the framebuffer.\n"});
    cases.push_back({"taller than the framebuffer", update(solid.bytes, 1, kHeight + 1),
                     "Rectangle larger than the framebuffer.\n"});
    return cases;
}

TEST(Zrle, FailuresLogTheirTextAndCommitNothing) {
    for (const FailureCase &c : failureCases()) {
        SCOPED_TRACE(c.name);
        expectStreamFails(kWidth, kHeight, c.bytes, c.text);
    }
}

}  // namespace
