// Server message dispatch: message types, rectangle framing and bounding, the scratch
// surface, the commit step's clipping and the update-rectangle union.
#include "stream_session.h"

#include <gtest/gtest.h>

namespace {

// Each test feeds hand-built server bytes to a StreamSession and calls process() once per message.
// What it checks is the return value (1 to go on, 0 to stop), the bytes left unread, the log, the
// framebuffer's pixels and updateRect. A Bell is a single byte, so one placed after a message and
// left as the only unread byte shows that the message was read to its exact length. The rectangle
// helpers go from the wire to the scratch surface, then to the framebuffer and the update
// rectangle, and the tables check the bounding and clipping on that path.
constexpr int kWidth = 64;
// The coordinates in kBoundCases and several tests are literals chosen around 64 x 48, so changing
// either constant means reworking them.
constexpr int kHeight = 48;

// Raw pixel data for a w x h rectangle: pixel i is base + i.
Builder rawPixels(Builder b, int w, int h, uint32_t base) {
    // Pixels run row by row, so pixel (x, y) of the rectangle holds base + y * w + x; a width or
    // height of 0 adds no data. The builder is taken and returned by value, which lets calls nest.
    for (int i = 0; i < w * h; i++)
        b.pixel(base + uint32_t(i));
    return b;
}

// The second byte is a Bell too, so the second process() also shows that the stream is still in
// step after the first.
TEST(Dispatch, BellReadsNothingMore) {
    StreamSession s(kWidth, kHeight);
    s.send(Builder()
               .u8(2)  // Bell
               .u8(2)  // the next message
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    EXPECT_EQ(s.process(), 1);
}

// The eight zero bytes would pass for the start of another message, so the unread count shows that
// processing stopped at the type byte.
TEST(Dispatch, UnknownTypesStopTheStream) {
    for (int type : {4, 7, 255}) {
        StreamSession s(kWidth, kHeight);
        s.send(Builder().u8(uint8_t(type)).fill(8, 0).bytes);
        std::string log;
        EXPECT_EQ(s.process(&log), 0) << type;
        EXPECT_EQ(log, ">>> Error: Unknown message error: message=" + std::to_string(type) + "\n");
        EXPECT_EQ(s.unread(), 8u) << "nothing after the type byte is read";
    }
}

// An update of no rectangles is just its four header bytes and commits nothing, so fbUpdated stays
// 0.
TEST(Dispatch, UpdateWithoutRectanglesReadsItsHeader) {
    StreamSession s(kWidth, kHeight);
    s.send(updateHeader(0).u8(2).bytes);  // then a Bell
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    EXPECT_EQ(s.session.fbUpdated, 0);
}

// This session has listed no encodings. An unhandled rectangle must consume only its 12-byte
// header; if it took more, the Raw rectangle behind it would be misread and pixel (0, 0) would be
// wrong.
TEST(Dispatch, UnhandledEncodingsReadNothingButSizeTheScratch) {
    for (int32_t encoding : {3, -224, 6}) {
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        // clang-format off
        s.send(updateHeader(2)
                   .rect(1, 2, 7, 5, encoding)  // no data follows
                   .rect(0, 0, 1, 1, 0).pixel(0x123456)
                   .bytes);
        // clang-format on
        EXPECT_EQ(s.process(), 1) << encoding;
        EXPECT_EQ(s.unread(), 0u);
        EXPECT_EQ(s.pixel(1, 2), StreamSession::patternPixel(1, 2));
        EXPECT_EQ(s.pixel(0, 0), 0x123456u);
        EXPECT_EQ(s.session.updateRect.w, 1);  // only the raw rectangle was committed
        ASSERT_NE(s.session.scratch, nullptr);
        EXPECT_EQ(s.session.scratch->w, 1);
    }
    // In the loop the 1 x 1 Raw rectangle has already replaced the scratch surface. Here the
    // unhandled rectangle comes last, so its own 7 x 5 scratch can still be seen.
    StreamSession s(kWidth, kHeight);
    s.send(updateHeader(1).rect(1, 2, 7, 5, -224).bytes);
    EXPECT_EQ(s.process(), 1);
    ASSERT_NE(s.session.scratch, nullptr);
    EXPECT_EQ(s.session.scratch->w, 7);
    EXPECT_EQ(s.session.scratch->h, 5);
    EXPECT_EQ(s.session.fbUpdated, 0);
}

TEST(Dispatch, ThreeHundredRectanglesAreAllRead) {
    StreamSession s(kWidth, kHeight);
    // 300 does not fit in one byte, so both bytes of the rectangle count have to be used; the low
    // byte alone would give 44.
    Builder b = updateHeader(300);
    for (int i = 0; i < 300; i++)
        b.rect(uint16_t(i % kWidth), uint16_t(i / kWidth), 1, 1, 0).pixel(0x10000u + uint32_t(i));
    b.u8(2);  // Bell
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(s.pixel(i % kWidth, i / kWidth), 0x10000u + uint32_t(i)) << i;
    EXPECT_EQ(s.session.updateRect.x, 0);
    EXPECT_EQ(s.session.updateRect.y, 0);
    EXPECT_EQ(s.session.updateRect.w, kWidth);
    // The last rectangle, number 299, lands at column 43 of row 4, so the union is five rows high
    // and, thanks to the full rows above, 64 wide.
    EXPECT_EQ(s.session.updateRect.h, 5);
}

// A Raw rectangle as sent, the size its data is read by, and the committed result.
struct BoundCase {
    const char *name;
    uint16_t x, y, w, h;  // on the wire
    // Bounding happens before the data is read, while clipping happens only at the commit, so
    // these four values can differ from update: 8 pixels wide at x 60 is read as 8 but committed
    // as 4.
    int16_t bx, by;       // bounded origin
    uint16_t bw, bh;      // bounded size: the data read is bw x bh pixels
    SDL_Rect update;      // updateRect after the commit (clipped)
};

// The comparisons are strict: x 64 stays and clips to nothing, while x 65 becomes 0. A size is
// held against the whole framebuffer, not the room left beside the origin, so width 8 at x 60
// stays 8 and width 65 becomes 1.
const BoundCase kBoundCases[] = {
    {"x at the width stays", 64, 3, 2, 2, 64, 3, 2, 2, {64, 3, 0, 0}},
    {"x past the width becomes 0", 65, 3, 2, 2, 0, 3, 2, 2, {0, 3, 2, 2}},
    {"y at the height stays", 3, 48, 2, 2, 3, 48, 2, 2, {3, 48, 0, 0}},
    {"y past the height becomes 0", 3, 49, 2, 2, 3, 0, 2, 2, {3, 0, 2, 2}},
    {"width 0 carries no pixels", 5, 6, 0, 2, 5, 6, 0, 2, {5, 6, 0, 0}},
    {"height 0 carries no pixels", 5, 6, 2, 0, 5, 6, 2, 0, {5, 6, 0, 0}},
    {"the full width stays", 0, 6, 64, 1, 0, 6, 64, 1, {0, 6, 64, 1}},
    {"width past the framebuffer becomes 1", 5, 6, 65, 2, 5, 6, 1, 2, {5, 6, 1, 2}},
    {"height past the framebuffer becomes 1", 5, 6, 2, 49, 5, 6, 2, 1, {5, 6, 2, 1}},
    {"past the right edge is clipped", 60, 6, 8, 2, 60, 6, 8, 2, {60, 6, 4, 2}},
    {"past the bottom edge is clipped", 5, 45, 2, 10, 5, 45, 2, 10, {5, 45, 2, 3}},
    {"huge x and width", 0xFFFF, 7, 0xFFFF, 3, 0, 7, 1, 3, {0, 7, 1, 3}},
};

// Checks every framebuffer pixel, so a write outside the bounded rectangle shows up as a broken
// pattern pixel.
TEST(Dispatch, RectanglesAreBoundedAndTheCommitClipped) {
    for (const BoundCase &c : kBoundCases) {
        SCOPED_TRACE(c.name);
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        // The header carries the wire size but the data has the bounded one: the huge case
        // announces 65535 x 3 and sends 3 pixels.
        s.send(rawPixels(updateHeader(1).rect(c.x, c.y, c.w, c.h, 0), c.bw, c.bh, 0x500000).u8(2).bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u) << "the data is read by the bounded size";
        // Holds for the cases clipped to nothing as well: an empty commit still marks the
        // framebuffer as updated.
        EXPECT_EQ(s.session.fbUpdated, 1);
        const SDL_Rect &u = s.session.updateRect;
        EXPECT_EQ(u.x, c.update.x);
        EXPECT_EQ(u.y, c.update.y);
        EXPECT_EQ(u.w, c.update.w);
        EXPECT_EQ(u.h, c.update.h);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                bool inside = x >= c.bx && x < c.bx + c.bw && y >= c.by && y < c.by + c.bh;
                // The row stride is the bounded width, not the clipped one. With 8 x 2 at (60, 6),
                // pixel (60, 7) is base + 8, although only four pixels of each row are visible.
                uint32_t expected = inside ? 0x500000u + uint32_t((y - c.by) * c.bw + (x - c.bx))
                                           : StreamSession::patternPixel(x, y);
                ASSERT_EQ(s.pixel(x, y), expected) << x << "," << y;
            }
    }
}

// The second rectangle is united after the first, and expected is the smallest rectangle that
// holds both.
struct UnionCase {
    SDL_Rect first, second, expected;
};

// In the first row the edges are left 0, top 10, right max(15, 3) = 15 and bottom max(15, 23) =
// 23, hence 15 x 13. In the last row the empty rectangle counts as the point (30, 4), which
// stretches the result to 28 x 2.
const UnionCase kUnionCases[] = {
    {{10, 10, 5, 5}, {0, 20, 3, 3}, {0, 10, 15, 13}},
    {{0, 20, 3, 3}, {10, 10, 5, 5}, {0, 10, 15, 13}},
    {{0, 0, 20, 20}, {5, 5, 2, 2}, {0, 0, 20, 20}},  // contained: no change
    {{5, 5, 2, 2}, {0, 0, 20, 20}, {0, 0, 20, 20}},
    {{30, 4, 0, 0}, {2, 2, 1, 1}, {2, 2, 28, 2}},  // an empty clipped commit still counts
};

// fbUpdated decides whether updateRect means anything: while it is 0 the next rectangle overwrites
// the old value, and once it is 1 rectangles are united with it.
TEST(Dispatch, UpdateRectangleUnion) {
    for (const UnionCase &c : kUnionCases) {
        VncSession session{};
        session.updateRect = {1, 2, 3, 4};  // stale: the first rectangle replaces it
        vncUniteUpdateRect(&session, &c.first);
        EXPECT_EQ(session.fbUpdated, 1);
        EXPECT_EQ(session.updateRect.x, c.first.x);
        EXPECT_EQ(session.updateRect.w, c.first.w);
        vncUniteUpdateRect(&session, &c.second);
        EXPECT_EQ(session.fbUpdated, 1);
        EXPECT_EQ(session.updateRect.x, c.expected.x);
        EXPECT_EQ(session.updateRect.y, c.expected.y);
        EXPECT_EQ(session.updateRect.w, c.expected.w);
        EXPECT_EQ(session.updateRect.h, c.expected.h);
    }
}

TEST(Dispatch, CommitsWidenUntilTheHandOff) {
    StreamSession s(kWidth, kHeight);
    // Read the nesting from the inside out: first header, its 25 pixels, second header, its 9
    // pixels.
    s.send(rawPixels(rawPixels(updateHeader(2).rect(10, 10, 5, 5, 0), 5, 5, 1).rect(0, 20, 3, 3, 0), 3, 3, 1)
               .bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.session.updateRect.x, 0);
    EXPECT_EQ(s.session.updateRect.y, 10);
    EXPECT_EQ(s.session.updateRect.w, 15);
    EXPECT_EQ(s.session.updateRect.h, 13);
    // Stands in for the hand-off. Without it the next commit would unite with the old area and
    // give 42 x 22 at (0, 10) instead of its own 2 x 2.
    s.clearUpdate();
    s.send(rawPixels(updateHeader(1).rect(40, 30, 2, 2, 0), 2, 2, 1).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.session.updateRect.x, 40);
    EXPECT_EQ(s.session.updateRect.y, 30);
    EXPECT_EQ(s.session.updateRect.w, 2);
    EXPECT_EQ(s.session.updateRect.h, 2);
}

TEST(Dispatch, ScratchIsReusedForOneSizeAndReplacedForAnother) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    // A CopyRect whose source reaches past the right edge leaves the scratch surface's
    // earlier pixels in the rest of its destination, which shows the Raw rectangle's
    // scratch was used again.
    // clang-format off
    s.send(rawPixels(updateHeader(3).rect(0, 0, 4, 2, 0), 4, 2, 0x700)
               .rect(20, 20, 4, 2, 1).u16(62).u16(5)  // source columns 62, 63 only
               .rect(30, 30, 3, 3, 1).u16(0).u16(0)
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    for (int y = 0; y < 2; y++) {
        EXPECT_EQ(s.pixel(20, 20 + y), StreamSession::patternPixel(62, 5 + y));
        EXPECT_EQ(s.pixel(21, 20 + y), StreamSession::patternPixel(63, 5 + y));
        // Columns 22 and 23 have no source, so they show what the 4 x 2 Raw rectangle left in the
        // scratch: 0x702 and 0x703 in the first row, 0x706 and 0x707 in the second.
        EXPECT_EQ(s.pixel(22, 20 + y), 0x700u + uint32_t(y * 4 + 2));
        EXPECT_EQ(s.pixel(23, 20 + y), 0x700u + uint32_t(y * 4 + 3));
    }
    ASSERT_NE(s.session.scratch, nullptr);
    // The last CopyRect is 3 x 3, so the 4 x 2 surface could not serve it and was replaced.
    EXPECT_EQ(s.session.scratch->w, 3);
    EXPECT_EQ(s.session.scratch->h, 3);
}

// The first update leaves a working 2 x 2 scratch surface, so the final check shows that a failed
// replacement leaves null and not a pointer to the earlier one.
TEST(Dispatch, ScratchThatCannotBeMadeStopsTheStream) {
    StreamSession s(kWidth, kHeight);
    s.send(rawPixels(updateHeader(1).rect(0, 0, 2, 2, 0), 2, 2, 1).bytes);
    EXPECT_EQ(s.process(), 1);
    ASSERT_NE(s.session.scratch, nullptr);
    // A framebuffer this wide cannot exist, but the bounding only looks at the size the
    // session holds: a 17000-pixel row overflows the 16-bit pitch.
    s.session.fbWidth = 20000;
    // 17000 pixels of 4 bytes make a 68000-byte row, over the 65535 limit. The width has to stay
    // within fbWidth, or it would be bounded to 1 and the surface could be made. No pixel data is
    // needed, as the stream stops first.
    s.send(updateHeader(1).rect(0, 0, 17000, 1, 0).bytes);
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: Error creating scratchbuffer.\n");
    EXPECT_EQ(s.session.scratch, nullptr);
}

// The update behind the text acts as a marker: a skip of the wrong length would change the unread
// count or spoil the pixel that the second process() decodes.
TEST(Dispatch, CutTextIsSkipped) {
    struct Case {
        uint32_t length;
    } cases[] = {{0}, {1}, {1024}, {2500}};
    for (const Case &c : cases) {
        StreamSession s(kWidth, kHeight);
        // clang-format off
        s.send(Builder()
                   .u8(3).fill(3, 0).u32(c.length)  // ServerCutText, padding, length
                   .fill(c.length, 'x')
                   .append(rawPixels(updateHeader(1).rect(1, 1, 1, 1, 0), 1, 1, 0xABCDEF).bytes)
                   .bytes);
        // clang-format on
        EXPECT_EQ(s.process(), 1) << c.length;
        EXPECT_EQ(s.unread(), 4u + 12u + 4u) << "exactly the text is skipped";
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.pixel(1, 1), 0xABCDEFu);
    }
}

// A count of 0 ends the message after its header; a count of 3 adds three entries of 6 bytes,
// which must be consumed too for the Bell to be next.
TEST(Dispatch, ColourMapEntriesAreSkipped) {
    for (uint16_t count : {0, 3}) {
        StreamSession s(kWidth, kHeight);
        Builder b;
        b.u8(1).u8(0).u16(17).u16(count);  // SetColourMapEntries, padding, first colour, count
        for (int i = 0; i < count; i++)
            b.u16(0xFFFF).u16(0x8000).u16(0);  // red, green, blue
        b.u8(2);                               // Bell
        s.send(b.bytes);
        EXPECT_EQ(s.process(), 1) << count;
        EXPECT_EQ(s.unread(), 1u);
    }
}

// Server bytes, then the end of the stream (or a reset): what is logged and returned.
struct FailureCase {
    const char *name;
    Bytes bytes;
    // True ends the connection with a reset, which the read reports as -1; false closes it, and
    // the bytes that did arrive are counted.
    bool reset;
    int result;
    // The whole expected output, compared exactly, punctuation included; empty means that nothing
    // may be logged.
    const char *log;
};

// The counts in the messages leave out the type byte, already consumed: two bytes of an update
// header give "Got 1 instead of 3". A stream that ends before a type byte stops without a line. In
// the colour map entry case the first entry is complete and the second has 3 of its 6 bytes.
TEST(Dispatch, ShortStreamsAreReportedOnce) {
    const FailureCase cases[] = {
        {"no type byte", {}, false, 0, ""},
        {"update header", Builder().u8(0).u8(0).bytes, false, 0,
         ">>> Error: Read error on server update. Got 1 instead of 3.\n"},
        {"update header reset", Builder().u8(0).bytes, true, 0,
         ">>> Error: Read error on server update. Got -1 instead of 3.\n"},
        {"rectangle header", updateHeader(2).rect(0, 0, 1, 1, 0).pixel(1).u16(0).u16(0).u8(0).bytes, false, 0,
         ">>> Error: Read error on server rectangle. Got 5 instead of 12.result,\n"},
        {"colour map header", Builder().u8(1).u8(0).u16(0).bytes, false, 0,
         ">>> Error: Read error on server colormap. Got 3 instead of 5.\n"},
        {"colour map entry", Builder().u8(1).u8(0).u16(0).u16(2).fill(6, 0).fill(3, 0).bytes, false, 0,
         ">>> Error: Read error on server colormap color. Got 3 instead of 6.\n"},
        {"cut text header", Builder().u8(3).fill(2, 0).bytes, false, 0,
         ">>> Error: Read error on server text. Got 2 instead of 7.\n"},
        {"cut text body", Builder().u8(3).fill(3, 0).u32(3000).fill(1500, 'x').bytes, false, 1, ""},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSession s(kWidth, kHeight);
        s.send(c.bytes);
        if (c.reset)
            s.reset();
        else
            s.close();
        std::string log;
        EXPECT_EQ(s.process(&log), c.result);
        EXPECT_EQ(log, c.log);
    }
}

// The second rectangle has a header but no pixels, so its read fails after the first has been
// committed.
TEST(Dispatch, RectanglesBeforeAFailureStayCommitted) {
    StreamSession s(kWidth, kHeight);
    s.send(rawPixels(updateHeader(2).rect(3, 4, 2, 1, 0), 2, 1, 0x42).rect(0, 0, 1, 1, 0).bytes);
    s.close();
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: Error on pixel data. Got 0 of 4 bytes.\n");
    EXPECT_EQ(s.pixel(3, 4), 0x42u);
    // The failed rectangle sits at (0, 0), so had it been united as well, x would be 0 and the
    // width 5.
    EXPECT_EQ(s.session.updateRect.x, 3);
    EXPECT_EQ(s.session.updateRect.w, 2);
}

}  // namespace
