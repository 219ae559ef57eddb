// The RRE and CoRRE decoders, run through the same cases: background, sub-rectangles
// painted in order and clipped to the rectangle, and the short-stream failures.
#include "stream_session.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Each case builds a framebuffer update as bytes, feeds it to a StreamSession, runs process() and
// compares the framebuffer, the unread count or the logged error with what is expected. The
// fixture is parameterised by Variant, so one set of pictures serves both encodings, and only the
// encoding number, the sub-rectangle layout and the error texts differ. Inputs must be queued with
// send() before process() is called; the failure cases also close the stream first.
constexpr int kWidth = 32;
constexpr int kHeight = 24;

// Positions are relative to the enclosing rectangle, not to the framebuffer: x 9 in a rectangle at
// x 8 lands in framebuffer column 17.
struct Subrect {
    uint32_t pixel;
    uint16_t x, y, w, h;
};

// subrectSize is the wire size of one sub-rectangle and also selects the layout that subrect()
// writes. The two error texts are printf formats whose single %i takes the number of bytes that
// did arrive.
struct Variant {
    const char *name;
    int32_t encoding;
    size_t subrectSize;
    const char *headerError;
    const char *dataError;
};

const Variant kVariants[] = {
    {"RRE", 2, 12, "Error on RRE header. Got %i of 8 bytes.\n", "Error on RRE data. Got %i of 12 bytes.\n"},
    {"CoRRE", 4, 8, "Error on CoRRE header. Got %i of 8 bytes.\n",
     "Error on CoRRE data. Got %i of 8 bytes.\n"},
};

// The result is cut at 127 characters, so a longer message would no longer match the log.
std::string format(const char *text, int got) {
    char line[128];
    snprintf(line, sizeof line, text, got);
    return line;
}

class RreTest : public testing::TestWithParam<Variant> {
  protected:
    // A subrectangle in the variant's layout: 16-bit fields for RRE, single bytes for CoRRE.
    void subrect(Builder &b, const Subrect &r) const {
        b.pixel(r.pixel);
        // A 4-byte pixel plus four 16-bit fields makes 12 bytes, plus four single bytes 8. The
        // byte layout drops the high bits, so shared cases must keep every field at 255 or less.
        if (GetParam().subrectSize == 12)
            b.u16(r.x).u16(r.y).u16(r.w).u16(r.h);
        else
            b.u8(uint8_t(r.x)).u8(uint8_t(r.y)).u8(uint8_t(r.w)).u8(uint8_t(r.h));
    }
    // The count is passed apart from the list so that a header can promise more sub-rectangles
    // than follow, as the short streams need.
    Builder rectangle(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t background,
                      const std::vector<Subrect> &subrects, uint32_t count) const {
        Builder b = updateHeader(1);
        b.rect(x, y, w, h, GetParam().encoding)
            .u32(count)          // number of sub-rectangles
            .pixel(background);  // background
        for (const Subrect &r : subrects)
            subrect(b, r);
        return b;
    }
    Builder rectangle(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t background,
                      const std::vector<Subrect> &subrects) const {
        return rectangle(x, y, w, h, background, subrects, uint32_t(subrects.size()));
    }
    // Compares the framebuffer from (x, y) with rows of letters keyed by colours.
    void expectPicture(const StreamSession &s, int x, int y, const std::vector<std::string> &rows,
                       const std::map<char, uint32_t> &colours) const {
        // A letter missing from the map makes at() throw, so a typing slip in a picture can't pass
        // unnoticed.
        for (size_t r = 0; r < rows.size(); r++)
            for (size_t c = 0; c < rows[r].size(); c++)
                EXPECT_EQ(s.pixel(x + int(c), y + int(r)), colours.at(rows[r][c]))
                    << "column " << c << " row " << r;
    }
};

const std::map<char, uint32_t> kColours = {
    {'.', 0x00102030}, {'a', 0x000000FF}, {'b', 0x0000FF00}, {'c', 0x00FF0000}};

// a covers columns 1 to 3 of rows 1 and 2, b columns 2 to 5 of rows 2 to 4. They share columns 2
// and 3 of row 2, where b must win because it comes later.
TEST_P(RreTest, LaterSubrectanglesPaintOverEarlierOnes) {
    StreamSession s(kWidth, kHeight);
    // clang-format off
    s.send(rectangle(8, 4, 10, 6, kColours.at('.'),
                     {{kColours.at('a'), 1, 1, 3, 2},
                      {kColours.at('b'), 2, 2, 4, 3},
                      {kColours.at('c'), 9, 0, 1, 1}})
               .u8(2)
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    // The extra byte sent after the rectangle must still be there: the decoder may take exactly
    // its own bytes.
    EXPECT_EQ(s.unread(), 1u);
    // clang-format off
    expectPicture(s, 8, 4,
                  {".........c",
                   ".aaa......",
                   ".abbbb....",
                   "..bbbb....",
                   "..bbbb....",
                   ".........."},
                  kColours);
    // clang-format on
    EXPECT_EQ(s.session.updateRect.x, 8);
    EXPECT_EQ(s.session.updateRect.y, 4);
    EXPECT_EQ(s.session.updateRect.w, 10);
    EXPECT_EQ(s.session.updateRect.h, 6);
}

TEST_P(RreTest, NoSubrectanglesGiveTheBackground) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    s.send(rectangle(1, 2, 3, 2, 0x00ABCDEF, {}).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    for (int y = 2; y < 4; y++)
        for (int x = 1; x < 4; x++)
            EXPECT_EQ(s.pixel(x, y), 0x00ABCDEFu);
    // The pixels just right of the rectangle and just below it must be untouched.
    EXPECT_EQ(s.pixel(4, 2), StreamSession::patternPixel(4, 2));
    EXPECT_EQ(s.pixel(1, 4), StreamSession::patternPixel(1, 4));
}

// In the 6 x 4 rectangle, a starts at (4, 2) and keeps 2 x 2 of its 5 x 5 pixels, and c keeps 4 of
// its 200 rows. Both b's start exactly on an edge, at x 6 and y 4, so nothing of them remains.
TEST_P(RreTest, SubrectanglesAreClippedToTheRectangle) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    // Rectangle 6 x 4 at (2, 2); outside it the framebuffer must keep its pattern.
    // clang-format off
    s.send(rectangle(2, 2, 6, 4, kColours.at('.'),
                     {{kColours.at('a'), 4, 2, 5, 5},      // past the right and bottom edges
                      {kColours.at('b'), 6, 0, 3, 3},      // wholly to the right
                      {kColours.at('b'), 0, 4, 2, 2},      // wholly below
                      {kColours.at('c'), 0, 0, 1, 200}})   // far past the bottom
               .bytes);
    // clang-format on
    EXPECT_EQ(s.process(), 1);
    // clang-format off
    expectPicture(s, 2, 2,
                  {"c.....",
                   "c.....",
                   "c...aa",
                   "c...aa"},
                  kColours);
    // clang-format on
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            if (x < 2 || x >= 8 || y < 2 || y >= 6) {
                ASSERT_EQ(s.pixel(x, y), StreamSession::patternPixel(x, y)) << x << "," << y;
            }
}

TEST_P(RreTest, ManySubrectanglesAreAllPainted) {
    // Sub-rectangles parsed where they lie in the receive buffer, and read one by one
    // when there is none.
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
        StreamSession s(kWidth, kHeight);
        if (!buffered)
            s.dropReceiveBuffer();
        std::vector<Subrect> subrects;
        // One 1 x 1 sub-rectangle per pixel, 768 in all, each in its own colour: number 33 goes to
        // (1, 1) as 0x10021. A skipped, repeated or shifted one therefore shows, and none equals
        // the background 0.
        for (int i = 0; i < kWidth * kHeight; i++)
            subrects.push_back({0x10000u + uint32_t(i), uint16_t(i % kWidth), uint16_t(i / kWidth), 1, 1});
        s.send(rectangle(0, 0, kWidth, kHeight, 0, subrects).u8(2).bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u);
        for (int i = 0; i < kWidth * kHeight; i++)
            ASSERT_EQ(s.pixel(i % kWidth, i / kWidth), 0x10000u + uint32_t(i)) << i;
    }
}

TEST_P(RreTest, ShortStreamsAreReported) {
    const Variant &v = GetParam();
    struct Case {
        const char *name;
        Bytes bytes;
        std::string log;
    };
    const Case cases[] = {
        {"no header", updateHeader(1).rect(0, 0, 4, 4, v.encoding).bytes, format(v.headerError, 0)},
        {"half a header", updateHeader(1).rect(0, 0, 4, 4, v.encoding).u32(1).bytes,
         format(v.headerError, 4)},
        {"no sub-rectangle", rectangle(0, 0, 4, 4, 0, {}, 1).bytes, format(v.dataError, 0)},
        {"half a sub-rectangle", rectangle(0, 0, 4, 4, 0, {}, 1).fill(5, 0).bytes, format(v.dataError, 5)},
        {"the third of three",
         rectangle(0, 0, 4, 4, 0, {{1, 0, 0, 1, 1}, {2, 1, 1, 1, 1}}, 3).fill(3, 0).bytes,
         format(v.dataError, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectStreamFails(kWidth, kHeight, c.bytes, c.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, RreTest, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

}  // namespace
