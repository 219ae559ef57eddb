// The rich-cursor decoder: hotspot, image and mask into the 32 x 32 cursor surface, mask
// rows of whole bytes, images larger than the surface, and the short-stream failures.
#include "stream_session.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr int32_t kCursor = -239;
constexpr uint32_t kUntouched = 0x5A5A5A5A;  // cursor surface content before a rectangle
constexpr uint32_t kOpaque = 0xFF000000;

// Image pixel (x, y) of the tests' cursors; its top byte is set, so a test sees that the
// alpha comes from the mask and not from the pixel value.
uint32_t imagePixel(int x, int y) { return 0x77000000u | uint32_t(y) << 8 | uint32_t(x); }

Builder cursorRect(uint16_t hotX, uint16_t hotY, uint16_t w, uint16_t h, const Bytes &mask) {
    Builder b = updateHeader(1).rect(hotX, hotY, w, h, kCursor);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            b.pixel(imagePixel(x, y));
    return b.append(mask);
}

// Cursor surface pixel expected for image pixel (x, y) with the given mask bit.
uint32_t shown(int x, int y, bool visible) {
    return (imagePixel(x, y) & 0x00FFFFFF) | (visible ? kOpaque : 0);
}

struct MaskCase {
    const char *name;
    uint16_t w, h;
    Bytes mask;                        // height x ceil(width / 8) bytes
    std::vector<std::string> visible;  // per row, '#' = alpha 0xFF
};

TEST(Cursor, MaskBitsGiveTheAlpha) {
    const MaskCase cases[] = {
        // Column 4 is bit 0x08 of the row's byte; the low three bits belong to no pixel.
        {"5 x 3", 5, 3, {0x08, 0xF8, 0x57}, {"....#", "#####", ".#.#."}},
        // Column 8 is bit 0x80 of the row's second byte; row 1 starts at byte 2.
        {"9 x 2", 9, 2, {0x00, 0x80, 0xA0, 0x7F}, {"........#", "#.#......"}},
        {"0xA0 over the first pixels", 8, 1, {0xA0}, {"#.#....."}},
        {"1 x 2", 1, 2, {0x80, 0x7F}, {"#", "."}},
        {"16 x 1", 16, 1, {0x01, 0x80}, {".......##......."}},
    };
    for (const MaskCase &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSession s(kWidth, kHeight);
        s.fillCursor(kUntouched);
        s.send(cursorRect(3, 4, c.w, c.h, c.mask).u8(2).bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u) << "pixels and mask are read in full";
        EXPECT_EQ(s.session.cursorHotspot[0], 3);
        EXPECT_EQ(s.session.cursorHotspot[1], 4);
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                uint32_t expected = x < c.w && y < c.h ? shown(x, y, c.visible[y][x] == '#') : kUntouched;
                ASSERT_EQ(s.cursorPixel(x, y), expected) << x << "," << y;
            }
    }
}

TEST(Cursor, LargeImageIsCutToTheSurface) {
    // 48 x 48: 9216 bytes of pixels and 288 of mask (6 per row) are read; only the
    // top-left 32 x 32 reach the surface, each with its own mask bit.
    StreamSession s(kWidth, kHeight);
    Bytes mask;
    for (int y = 0; y < 48; y++)
        for (int i = 0; i < 6; i++)
            mask.push_back(y % 2 ? 0xFF : 0x55);  // odd rows opaque, even rows every other pixel
    s.send(cursorRect(40, 47, 48, 48, mask).u8(2).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    EXPECT_EQ(s.session.cursorHotspot[0], 40);
    EXPECT_EQ(s.session.cursorHotspot[1], 47);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(s.cursorPixel(x, y), shown(x, y, y % 2 || x % 2)) << x << "," << y;
}

TEST(Cursor, LeavesTheFramebufferAlone) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.fillCursor(kUntouched);
    // The cursor, then a Raw rectangle of the same update handled as usual.
    Builder b = updateHeader(2).rect(1, 1, 16, 16, kCursor);
    for (int i = 0; i < 256; i++)
        b.pixel(0x00ABCDEF);
    b.fill(32, 0xFF);
    b.rect(20, 20, 1, 1, 0).pixel(0x00123456);
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.cursorPixel(15, 15), 0xFFABCDEFu);
    EXPECT_EQ(s.cursorPixel(16, 0), kUntouched);
    EXPECT_EQ(s.cursorPixel(0, 16), kUntouched);
    EXPECT_EQ(s.pixel(1, 1), StreamSession::patternPixel(1, 1));
    EXPECT_EQ(s.pixel(20, 20), 0x00123456u);
    EXPECT_EQ(s.session.updateRect.x, 20);
    EXPECT_EQ(s.session.updateRect.w, 1);

    s.clearUpdate();
    s.send(cursorRect(0, 0, 2, 2, {0xC0, 0xC0}).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.session.fbUpdated, 0);
}

// A server hides its cursor with a 0 x 0 image: no pixels and no mask follow, and the
// stream goes on with the next message.
TEST(Cursor, EmptyImageReadsNothing) {
    StreamSession s(kWidth, kHeight);
    s.fillCursor(kUntouched);
    s.send(updateHeader(1).rect(7, 9, 0, 0, kCursor).u8(2).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u) << "the Bell after the empty cursor is still unread";
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.session.cursorHotspot[0], 7);
    EXPECT_EQ(s.session.cursorHotspot[1], 9);
    EXPECT_EQ(s.cursorPixel(0, 0), kUntouched);
    EXPECT_EQ(s.session.fbUpdated, 0);
}

TEST(Cursor, ShortStreamsLeaveTheSurface) {
    struct Case {
        const char *name;
        Bytes bytes;
        const char *log;
    };
    Builder partial = updateHeader(1).rect(7, 9, 5, 3, kCursor);
    Builder whole = updateHeader(1).rect(7, 9, 5, 3, kCursor).fill(60, 0x11);
    const Case cases[] = {
        {"no pixels", partial.bytes, "Error on cursor data. Got 0 of 60 bytes.\n"},
        {"some pixels", Builder(partial).fill(10, 0x11).bytes, "Error on cursor data. Got 10 of 60 bytes.\n"},
        {"no mask", whole.bytes, "Error on cursor mask. Got 0 of 3 bytes.\n"},
        {"some mask", Builder(whole).u8(0xFF).bytes, "Error on cursor mask. Got 1 of 3 bytes.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSession s(kWidth, kHeight);
        s.fillCursor(kUntouched);
        s.send(c.bytes);
        s.close();
        std::string log;
        EXPECT_EQ(s.process(&log), 0);
        EXPECT_EQ(log, std::string(">>> Error: ") + c.log);
        EXPECT_EQ(s.session.cursorHotspot[0], 7) << "the hotspot is taken first";
        EXPECT_EQ(s.session.cursorHotspot[1], 9);
        EXPECT_EQ(s.cursorPixel(0, 0), kUntouched);
    }
}

}  // namespace
