// The Raw and CopyRect decoders: pixels as sent, copies that overlap, sources past the
// framebuffer's edge, and their short-stream failures.
#include "stream_session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

uint32_t pattern(int x, int y) { return StreamSession::patternPixel(x, y); }

TEST(Raw, PixelsLandAsSent) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    // clang-format off
    s.send(updateHeader(1)
               .rect(5, 4, 3, 2, 0)
               .pixel(0x000000FF).pixel(0x0000FF00).pixel(0x00FF0000)  // row 0
               .pixel(0xFF000000).pixel(0x12345678).pixel(0x00000001)  // row 1
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.pixel(5, 4), 0x000000FFu);
    EXPECT_EQ(s.pixel(6, 4), 0x0000FF00u);
    EXPECT_EQ(s.pixel(7, 4), 0x00FF0000u);
    EXPECT_EQ(s.pixel(5, 5), 0xFF000000u);
    EXPECT_EQ(s.pixel(6, 5), 0x12345678u);
    EXPECT_EQ(s.pixel(7, 5), 0x00000001u);
    EXPECT_EQ(s.pixel(4, 4), pattern(4, 4));
    EXPECT_EQ(s.pixel(8, 5), pattern(8, 5));
    EXPECT_EQ(s.pixel(5, 6), pattern(5, 6));
    EXPECT_EQ(s.session.fbUpdated, 1);
    EXPECT_EQ(s.session.updateRect.x, 5);
    EXPECT_EQ(s.session.updateRect.y, 4);
    EXPECT_EQ(s.session.updateRect.w, 3);
    EXPECT_EQ(s.session.updateRect.h, 2);
}

// The pixel format puts red in a pixel's first byte, and the surfaces read it there on a
// host of either byte order: a pure red, green and blue read as such.
TEST(Raw, PrimaryColoursReadAsThemselves) {
    StreamSession s(kWidth, kHeight);
    s.send(updateHeader(1)
               .rect(0, 0, 3, 1, 0)
               .u8(0xFF)
               .u8(0)
               .u8(0)
               .u8(0)  // red, green, blue, unused
               .u8(0)
               .u8(0xFF)
               .u8(0)
               .u8(0)
               .u8(0)
               .u8(0)
               .u8(0xFF)
               .u8(0)
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.rgb(0, 0), 0xFF0000u);
    EXPECT_EQ(s.rgb(1, 0), 0x00FF00u);
    EXPECT_EQ(s.rgb(2, 0), 0x0000FFu);
}

TEST(Raw, OnePixelReadsFourBytes) {
    StreamSession s(kWidth, kHeight);
    s.send(updateHeader(1).rect(39, 29, 1, 1, 0).pixel(0xCAFE).u8(2).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    EXPECT_EQ(s.pixel(39, 29), 0xCAFEu);
}

TEST(Raw, PixelsLandHoweverTheyArrive) {
    // In one piece, in 7-byte pieces (so reads start and end inside pixels), and with
    // no receive buffer.
    enum Delivery { Whole, Pieces, Unbuffered };
    const struct {
        uint16_t w, h;
    } sizes[] = {{20, 10}, {200, 100}};  // 80000 bytes: more than the receive buffer holds
    for (Delivery delivery : {Whole, Pieces, Unbuffered})
        for (const auto &size : sizes) {
            SCOPED_TRACE(testing::Message() << delivery << " " << size.w << "x" << size.h);
            StreamSession s(200, 100);
            if (delivery == Unbuffered)
                s.dropReceiveBuffer();
            Builder b = updateHeader(1).rect(0, 0, size.w, size.h, 0);
            for (int i = 0; i < size.w * size.h; i++)
                b.pixel(0x01000000u * uint32_t(i % 7) + uint32_t(i));
            b.u8(2);
            if (delivery == Pieces)
                s.sendInPieces(b.bytes, 7);
            else
                s.send(b.bytes);
            EXPECT_EQ(s.process(), 1);
            EXPECT_EQ(s.unread(), 1u);
            for (int i = 0; i < size.w * size.h; i++)
                ASSERT_EQ(s.pixel(i % size.w, i / size.w), 0x01000000u * uint32_t(i % 7) + uint32_t(i)) << i;
        }
}

TEST(Raw, ShortDataCommitsNothing) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.send(updateHeader(1).rect(0, 0, 2, 2, 0).fill(10, 0x11).bytes);
    s.close();
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: Error on pixel data. Got 10 of 16 bytes.\n");
    EXPECT_EQ(s.pixel(0, 0), pattern(0, 0));
    EXPECT_EQ(s.session.fbUpdated, 0);
}

TEST(CopyRect, CopiesTheSourceRegion) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.send(updateHeader(1).rect(20, 10, 4, 3, 1).u16(2).u16(1).bytes);  // source (2, 1)
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(s.pixel(20 + x, 10 + y), pattern(2 + x, 1 + y));
    EXPECT_EQ(s.pixel(24, 10), pattern(24, 10));
    EXPECT_EQ(s.pixel(2, 1), pattern(2, 1)) << "the source stays";
    EXPECT_EQ(s.session.updateRect.x, 20);
    EXPECT_EQ(s.session.updateRect.y, 10);
    EXPECT_EQ(s.session.updateRect.w, 4);
    EXPECT_EQ(s.session.updateRect.h, 3);
}

// Scrolls where source and destination overlap: the destination shows the source as it
// was before the rectangle, whichever way the copy runs.
struct ScrollCase {
    const char *name;
    uint16_t x, y, w, h, srcX, srcY;
    int dx, dy;  // destination pixel (x, y) shows the old pixel (x + dx, y + dy)
};

TEST(CopyRect, OverlappingScrolls) {
    const ScrollCase cases[] = {
        {"up one row", 0, 0, kWidth, kHeight - 1, 0, 1, 0, 1},
        {"down one row", 0, 1, kWidth, kHeight - 1, 0, 0, 0, -1},
        {"left one column", 0, 0, kWidth - 1, kHeight, 1, 0, 1, 0},
        {"right one column", 1, 0, kWidth - 1, kHeight, 0, 0, -1, 0},
        {"down and right inside", 5, 6, 10, 8, 4, 4, -1, -2},
    };
    for (const ScrollCase &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        s.send(updateHeader(1).rect(c.x, c.y, c.w, c.h, 1).u16(c.srcX).u16(c.srcY).bytes);
        EXPECT_EQ(s.process(), 1);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                ASSERT_EQ(s.pixel(x, y), inside ? pattern(x + c.dx, y + c.dy) : pattern(x, y))
                    << x << "," << y;
            }
    }
}

TEST(CopyRect, SourcePastTheEdgeLeavesTheScratchPixels) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    // A Raw 3 x 3 rectangle fills the scratch surface; the CopyRect of the same size whose
    // source starts at the bottom-right corner copies one pixel, the rest of its
    // destination is what the Raw rectangle left in the scratch surface.
    Builder b = updateHeader(2).rect(0, 0, 3, 3, 0);
    for (int i = 0; i < 9; i++)
        b.pixel(0x900u + uint32_t(i));
    b.rect(10, 10, 3, 3, 1).u16(kWidth - 1).u16(kHeight - 1);
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.pixel(10, 10), pattern(kWidth - 1, kHeight - 1));
    for (int i = 1; i < 9; i++)
        EXPECT_EQ(s.pixel(10 + i % 3, 10 + i / 3), 0x900u + uint32_t(i)) << i;
    EXPECT_EQ(s.session.updateRect.x, 0);
    EXPECT_EQ(s.session.updateRect.w, 13);
}

// Rectangles that write nothing (an unknown encoding here) may leave a scratch surface of
// the next rectangle's size behind: a CopyRect that reuses it must not take its pixels as
// written. Where its source lies past the framebuffer it gives 0, as in a new surface.
TEST(CopyRect, SourcePastTheEdgeIntoAScratchNothingWroteGivesZeros) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.send(updateHeader(3)
               .rect(0, 0, 3, 3, 99)   // unknown encoding: its 3 x 3 scratch surface is made, not written
               .rect(5, 5, 3, 3, 99)   // again: the surface is kept
               .rect(10, 10, 3, 3, 1)  // CopyRect 3 x 3 from the bottom-right corner
               .u16(kWidth - 1)
               .u16(kHeight - 1)
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.pixel(10, 10), pattern(kWidth - 1, kHeight - 1));
    for (int i = 1; i < 9; i++)
        EXPECT_EQ(s.pixel(10 + i % 3, 10 + i / 3), 0u) << i;
}

TEST(CopyRect, DestinationPastTheEdgeIsClipped) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.send(updateHeader(1).rect(38, 28, 5, 5, 1).u16(0).u16(0).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.pixel(38, 28), pattern(0, 0));
    EXPECT_EQ(s.pixel(39, 29), pattern(1, 1));
    EXPECT_EQ(s.session.updateRect.x, 38);
    EXPECT_EQ(s.session.updateRect.y, 28);
    EXPECT_EQ(s.session.updateRect.w, 2);
    EXPECT_EQ(s.session.updateRect.h, 2);
}

TEST(CopyRect, ShortSourcePosition) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.send(updateHeader(1).rect(0, 0, 4, 4, 1).u16(1).u8(0).bytes);
    s.close();
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: Error on copyrect data. Got 3 of 4 bytes.\n");
    EXPECT_EQ(s.session.fbUpdated, 0);
    EXPECT_EQ(s.pixel(0, 0), pattern(0, 0));
}

}  // namespace
