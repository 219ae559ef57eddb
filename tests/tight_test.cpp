// The Tight decoder: fill, JPEG, basic compression with the copy, palette and gradient
// filters, the four zlib streams and their reset bits, data under 12 bytes sent raw,
// compact lengths, 3- and 4-byte TPIXELs, and each failure with its text.
#include "jpeg.h"
#include "stream_session.h"
#include "zstream.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 90;
constexpr int32_t kTight = 7;

// Colours as 3-byte TPIXELs carry them (red, green, blue) and as the framebuffer holds them.
constexpr uint32_t kA = 0x00332211;  // bytes 11 22 33
constexpr uint32_t kB = 0x00665544;
constexpr uint32_t kC = 0x00998877;

// Filtered data of 12 bytes or more: a compact length and the data compressed on stream.
Builder &compressed(Builder &b, Deflater &stream, const Bytes &data) {
    Bytes bytes = stream.compress(data);
    return b.compact(uint32_t(bytes.size())).append(bytes);
}

// The same on a fixture being built in one expression.
Builder compressed(Builder &&b, Deflater &stream, const Bytes &data) {
    compressed(b, stream, data);
    return std::move(b);
}

Builder tightRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t control) {
    return Builder().rect(x, y, w, h, kTight).u8(control);
}

Bytes tpixels(const std::vector<uint32_t> &colours) {
    Builder b;
    for (uint32_t c : colours)
        b.compactPixel(c);
    return b.bytes;
}

// Every case runs with the rectangles decoded on the reading thread and by a pool of three
// workers beside it: the pixels, the failures and their texts are the same.
class Tight : public testing::TestWithParam<int> {};

void expectPixels(const StreamSession &s, int x, int y, int w, const std::vector<uint32_t> &pixels) {
    for (size_t i = 0; i < pixels.size(); i++)
        EXPECT_EQ(s.pixel(x + int(i) % w, y + int(i) / w), pixels[i]) << "pixel " << i;
}

TEST_P(Tight, FillOfAnyWidth) {
    StreamSession s(3000, 2);  // fills wider than 2048 come from real servers
    s.useThreads(GetParam());
    s.useDepth24();
    Builder b = updateHeader(1).append(tightRect(0, 0, 3000, 2, 0x80).bytes);  // fill
    s.send(b.compactPixel(kC).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    EXPECT_EQ(s.pixel(0, 0), kC);
    EXPECT_EQ(s.pixel(2999, 1), kC);
}

// A 3-byte TPIXEL is red, green, blue: pure red reads as red on a host of either byte
// order, in a fill and in a JPEG.
TEST_P(Tight, PureRedReadsAsRed) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    std::vector<uint8_t> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 0xFF;
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, rgb.data(), 8, 8 * 3, 8, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    Bytes image(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    Builder b = updateHeader(2).append(tightRect(0, 0, 2, 2, 0x80).bytes).u8(0xFF).u8(0).u8(0);  // fill
    b.append(tightRect(10, 0, 8, 8, 0x90).bytes).compact(uint32_t(image.size())).append(image);
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.rgb(1, 1), 0xFF0000u);
    uint32_t jpegRgb = s.rgb(14, 4);
    EXPECT_GE(jpegRgb >> 16, 0xF0u);
    EXPECT_LE(jpegRgb >> 8 & 0xFF, 8u);
    EXPECT_LE(jpegRgb & 0xFF, 8u);
}

// Copy: filtered data of 6 bytes comes raw, 12 bytes compressed; both without a filter
// byte (control bit 6 clear) and with the copy filter named.
TEST_P(Tight, CopyFilterRawBelowTwelveBytesCompressedFromThem) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater stream0, stream2;
    Builder b = updateHeader(3);
    b.append(tightRect(0, 0, 2, 1, 0x00).bytes).append(tpixels({kA, kB}));  // 6 bytes: raw
    compressed(b.append(tightRect(0, 1, 4, 1, 0x00).bytes), stream0, tpixels({kC, kB, kA, kC}));
    b.append(tightRect(0, 2, 4, 1, 0x60).bytes).u8(0);  // stream 2, filter byte: copy
    compressed(b, stream2, tpixels({kB, kB, kC, kA}));
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectPixels(s, 0, 0, 2, {kA, kB});
    expectPixels(s, 0, 1, 4, {kC, kB, kA, kC});
    expectPixels(s, 0, 2, 4, {kB, kB, kC, kA});
}

// The copy filter's pixels are taken out of the data in place, many at a time: rows of 4 to
// 40 pixels meet every way a row's end can fall.
TEST_P(Tight, CopyFilterOfEveryWidthFromFourToForty) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater stream0;
    Builder b = updateHeader(37);
    std::vector<std::vector<uint32_t>> rows;
    for (uint16_t w = 4; w <= 40; w++) {
        std::vector<uint32_t> row;
        for (uint32_t x = 0; x < w; x++)
            row.push_back((uint32_t(w) << 16 | x << 8 | (w + x)) & 0xFFFFFF);
        compressed(b.append(tightRect(0, uint16_t(w - 4), w, 1, 0x00).bytes), stream0, tpixels(row));
        rows.push_back(row);
    }
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].size());
        expectPixels(s, 0, int(i), int(rows[i].size()), rows[i]);
        EXPECT_EQ(s.pixel(int(rows[i].size()), int(i)), 0u) << "nothing after the row";
    }
}

TEST_P(Tight, PaletteFilter) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater stream1;
    Builder b = updateHeader(2);
    // clang-format off
    b.append(tightRect(0, 0, 10, 2, 0x40).bytes)  // stream 0, filter byte follows
        .u8(1)                                     // palette filter
        .u8(1);                                    // 2 colours: 1 bit a pixel, rows of 2 bytes (4 < 12: raw)
    b.compactPixel(kA).compactPixel(kB);
    b.u8(0xCC).u8(0xC0)                            // 11001100 11(000000)
     .u8(0x33).u8(0x3F);                           // 00110011 00(111111)
    b.append(tightRect(0, 4, 4, 4, 0x50).bytes)    // stream 1, filter byte follows
        .u8(1)                                     // palette filter
        .u8(2);                                    // 3 colours: a byte a pixel, 16 bytes compressed
    b.compactPixel(kA).compactPixel(kB).compactPixel(kC);
    compressed(b, stream1, {0, 1, 2, 0,  1, 1, 1, 1,  2, 2, 2, 2,  0, 0, 1, 2});
    // clang-format on
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectPixels(s, 0, 0, 10,
                 {kB, kB, kA, kA, kB, kB, kA, kA, kB, kB, kA, kA, kB, kB, kA, kA, kB, kB, kA, kA});
    expectPixels(s, 0, 4, 4, {kA, kB, kC, kA, kB, kB, kB, kB, kC, kC, kC, kC, kA, kA, kB, kC});
}

// Two colours are turned into pixels a byte of bits at a time: rectangles 1 to 40 pixels
// wide (whole bytes and a part of one at a row's end), 3 rows, raw below 12 bytes of bits
// and compressed from them, the unused low bits of each row's last byte all set.
TEST_P(Tight, TwoColoursOfEveryWidth) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater stream2;
    Builder b = updateHeader(40);
    // Widths 1 to 20 on the left, 21 to 40 on the right, 4 rows apart.
    auto x0 = [](uint16_t w) { return uint16_t(w <= 20 ? 0 : 40); };
    auto y0 = [](uint16_t w) { return uint16_t((w - 1) % 20 * 4); };
    std::vector<std::vector<uint32_t>> expected;
    for (uint16_t w = 1; w <= 40; w++) {
        const uint16_t h = 3;
        b.append(tightRect(x0(w), y0(w), w, h, 0x60).bytes).u8(1).u8(1);  // stream 2, palette, 2
        b.compactPixel(kA).compactPixel(kC);
        Bytes bits;
        std::vector<uint32_t> pixels;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x += 8) {
                unsigned byte = 0;
                for (int k = 0; k < 8; k++) {
                    bool one = x + k < w ? (x + k + y) % 3 == 0 : true;
                    byte = byte << 1 | (one ? 1 : 0);
                    if (x + k < w)
                        pixels.push_back(one ? kC : kA);
                }
                bits.push_back(uint8_t(byte));
            }
        }
        if (bits.size() < 12)
            b.append(bits);
        else
            compressed(b, stream2, bits);
        expected.push_back(pixels);
    }
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i + 1);
        auto w = uint16_t(i + 1);
        expectPixels(s, x0(w), y0(w), w, expected[i]);
    }
}

// Each component is rebuilt from its difference and the prediction left + above -
// above-left (0 outside the rectangle), clamped to 0..255; the last pixel's red prediction
// 255 + 200 - 15 is clamped.
TEST_P(Tight, GradientFilter) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater stream3;
    Builder b = updateHeader(1).append(tightRect(5, 6, 3, 2, 0x70).bytes).u8(2);  // stream 3, gradient
    // clang-format off
    compressed(b, stream3, {10, 20, 30,    5, 5, 5,     185, 75, 15,
                             2, 2, 2,      238, 229, 91, 101, 25, 213});
    // clang-format on
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectPixels(s, 5, 6, 3, {0x1E140A, 0x23190F, 0x3264C8, 0x20160C, 0x8000FF, 0x646464});
}

// Four streams, each carrying its dictionary from rectangle to rectangle until a reset bit
// starts it afresh, on whatever type of rectangle the bit comes (a fill here).
TEST_P(Tight, FourStreamsAndTheirResets) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater streams[4];
    Bytes row = tpixels({kA, kB, kC, kA, kB, kC});
    Builder b = updateHeader(10);
    for (uint8_t id = 0; id < 4; id++)
        compressed(b.append(tightRect(0, id, 6, 1, uint8_t(id << 4)).bytes), streams[id], row);
    for (uint8_t id = 0; id < 4; id++)  // the same data again: it refers back to the first
        compressed(b.append(tightRect(10, id, 6, 1, uint8_t(id << 4)).bytes), streams[id], row);
    b.append(tightRect(0, 8, 2, 2, 0x80 | 0x05).bytes)
        .compactPixel(kC);  // a fill that resets streams 0 and 2
    streams[0].reset();
    streams[2].reset();
    b.append(tightRect(20, 0, 6, 1, 0x20).bytes);
    compressed(b, streams[2], row);
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    for (int x : {0, 10, 20})
        expectPixels(s, x, 0, 6, {kA, kB, kC, kA, kB, kC});
    expectPixels(s, 10, 3, 6, {kA, kB, kC, kA, kB, kC});
    EXPECT_EQ(s.pixel(1, 9), kC);
}

// A receive that ends right after a rectangle's zlib header: the inflater waits for the rest
// rather than taking the empty input for the end.
TEST_P(Tight, ZlibHeaderAloneInAReceive) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    Deflater stream;
    Bytes data = stream.compress(tpixels({kA, kB, kC, kA, kB, kC}));
    Builder first = updateHeader(1).append(tightRect(0, 0, 6, 1, 0x00).bytes);
    first.compact(uint32_t(data.size())).append(Bytes(data.begin(), data.begin() + 2));
    int result = -1;
    std::thread reader([&] { result = s.process(); });
    s.send(first.bytes);
    s.sendAfterRead(Bytes(data.begin() + 2, data.end()));
    reader.join();
    EXPECT_EQ(result, 1);
    expectPixels(s, 0, 0, 6, {kA, kB, kC, kA, kB, kC});
}

// One byte up to 127, two up to 16383, three beyond; 10000 is 90 4E.
TEST_P(Tight, CompactLengthsOfOneTwoAndThreeBytes) {
    struct Case {
        uint16_t w, h;
        size_t lengthBytes;
    };
    for (const Case &c : {Case{4, 4, 1}, Case{16, 16, 2}, Case{64, 86, 3}}) {
        SCOPED_TRACE(c.lengthBytes);
        StreamSession s(kWidth, kHeight);
        s.useThreads(GetParam());
        s.useDepth24();
        Deflater stored(Z_NO_COMPRESSION);
        std::vector<uint32_t> colours;
        for (int i = 0; i < c.w * c.h; i++)
            colours.push_back(uint32_t(i * 2654435761u) & 0xFFFFFF);
        Bytes data = stored.compress(tpixels(colours));
        Builder length;
        length.compact(uint32_t(data.size()));
        EXPECT_EQ(length.bytes.size(), c.lengthBytes);
        s.send(updateHeader(1)
                   .append(tightRect(0, 0, c.w, c.h, 0x00).bytes)
                   .append(length.bytes)
                   .append(data)
                   .bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 0u);
        expectPixels(s, 0, 0, c.w, colours);
    }
    Builder literal;
    EXPECT_EQ(literal.compact(10000).bytes, (Bytes{0x90, 0x4E}));
}

// At depth 32 a TPIXEL is the whole pixel word.
TEST_P(Tight, FourByteTpixelsAtDepth32) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    Deflater stream0;
    Builder b = updateHeader(3);
    b.append(tightRect(0, 0, 2, 2, 0x80).bytes).pixel(0x00ABCDEF);                    // fill
    b.append(tightRect(0, 2, 2, 1, 0x00).bytes).pixel(0x11223344).pixel(0xFF0000FF);  // 8 bytes: raw
    compressed(b.append(tightRect(0, 3, 3, 1, 0x00).bytes), stream0,
               Builder().pixel(0x010203).pixel(0x040506).pixel(0x070809).bytes);  // 12 bytes: compressed
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    expectPixels(s, 0, 0, 2, {0x00ABCDEF, 0x00ABCDEF, 0x00ABCDEF, 0x00ABCDEF});
    expectPixels(s, 0, 2, 2, {0x11223344, 0xFF0000FF});
    expectPixels(s, 0, 3, 3, {0x010203, 0x040506, 0x070809});
}

// A w x h picture of smooth colours, as JPEG.
Bytes jpegOf(int w, int h, std::vector<uint8_t> *rgb) {
    rgb->resize(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &(*rgb)[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(40 + 8 * x);
            p[1] = uint8_t(200 - 6 * y);
            p[2] = uint8_t(90 + 3 * (x + y));
        }
    return jpegOfRgb(*rgb, w, h, 90);
}

// The picture is TurboJPEG's own decoding of the image, with every fourth byte 0; it is
// close to the colours that were encoded.
TEST_P(Tight, JpegIsDecodedIntoTheRectangle) {
    StreamSession s(kWidth, kHeight);
    s.useThreads(GetParam());
    s.useDepth24();
    std::vector<uint8_t> rgb;
    Bytes image = jpegOf(16, 8, &rgb);
    Builder b = updateHeader(2).append(tightRect(0, 0, 0, 4, 0x90).bytes);  // a JPEG for no pixels: skipped
    b.compact(uint32_t(image.size())).append(image);
    b.append(tightRect(2, 3, 16, 8, 0x90).bytes).compact(uint32_t(image.size())).append(image);
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);

    std::vector<uint8_t> decoded(16 * 8 * 4);
    tjhandle handle = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(handle, image.data(), image.size(), decoded.data(), 16, 64, 8, TJPF_RGBX, 0), 0);
    tjDestroy(handle);
    for (int i = 0; i < 16 * 8; i++) {
        const uint8_t *p = &decoded[size_t(i) * 4];
        uint32_t want = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        uint32_t got = s.pixel(2 + i % 16, 3 + i / 16);
        ASSERT_EQ(got, want) << "pixel " << i;
        for (int c = 0; c < 3; c++)
            EXPECT_LE(abs(int(got >> (8 * c) & 0xFF) - int(rgb[size_t(i) * 3 + size_t(c)])), 12)
                << "pixel " << i;
    }
}

struct FailureCase {
    std::string name;
    Bytes bytes;  // one FramebufferUpdate, cut where the server closes
    std::string text;
};

Bytes update(const Bytes &rectangle) { return updateHeader(1).append(rectangle).bytes; }

std::vector<FailureCase> failureCases() {
    const std::string bad = "Bad Tight rectangle.\n";
    const std::string inflate = "Tight data could not be inflated.\n";
    std::vector<FailureCase> cases;
    for (int type = 10; type <= 15; type++)
        cases.push_back({"compression type " + std::to_string(type),
                         update(tightRect(0, 0, 4, 1, uint8_t(type << 4)).fill(16, 0).bytes), bad});
    cases.push_back({"filter 3", update(tightRect(0, 0, 4, 1, 0x40).u8(3).fill(16, 0).bytes), bad});
    cases.push_back({"palette of 1",
                     update(tightRect(0, 0, 4, 1, 0x40).u8(1).u8(0).compactPixel(kA).fill(4, 0).bytes), bad});
    Builder index = tightRect(0, 0, 2, 2, 0x40).u8(1).u8(2);  // 3 colours, 4 bytes raw
    cases.push_back(
        {"palette index beyond 3 colours",
         update(index.compactPixel(kA).compactPixel(kB).compactPixel(kC).u8(0).u8(3).u8(1).u8(2).bytes),
         bad});
    // The bound for 4 x 4 is 4 x 16 + 1048576 = 1048640.
    cases.push_back(
        {"length above the bound", update(tightRect(0, 0, 4, 4, 0x00).compact(1048641).bytes), bad});
    cases.push_back(
        {"JPEG length above the bound", update(tightRect(0, 0, 4, 4, 0x90).compact(1048641).bytes), bad});
    cases.push_back({"length at the bound, then the end",
                     update(tightRect(0, 0, 4, 4, 0x00).compact(1048640).bytes),
                     "Error on Tight data. Got 0 of 1048640 bytes.\n"});
    cases.push_back({"no control byte", update(Builder().rect(0, 0, 4, 1, kTight).bytes),
                     "Error on Tight data. Got 0 of 1 bytes.\n"});
    cases.push_back({"fill pixel cut", update(tightRect(0, 0, 4, 1, 0x80).u8(1).u8(2).bytes),
                     "Error on Tight data. Got 2 of 3 bytes.\n"});
    cases.push_back({"no filter byte", update(tightRect(0, 0, 4, 1, 0x40).bytes),
                     "Error on Tight data. Got 0 of 1 bytes.\n"});
    cases.push_back({"palette cut", update(tightRect(0, 0, 4, 1, 0x40).u8(1).u8(3).fill(7, 1).bytes),
                     "Error on Tight data. Got 7 of 12 bytes.\n"});
    cases.push_back({"raw data cut", update(tightRect(0, 0, 2, 1, 0x00).fill(4, 1).bytes),
                     "Error on Tight data. Got 4 of 6 bytes.\n"});
    cases.push_back({"length cut", update(tightRect(0, 0, 4, 4, 0x00).u8(0x80).bytes),
                     "Error on Tight data. Got 0 of 1 bytes.\n"});
    {
        Deflater stream;
        Bytes data = stream.compress(Bytes(48, 7));
        cases.push_back({"zlib data cut",
                         update(tightRect(0, 0, 4, 4, 0x00)
                                    .compact(uint32_t(data.size()))
                                    .append(Bytes(data.begin(), data.begin() + 5))
                                    .bytes),
                         "Error on Tight data. Got 5 of " + std::to_string(data.size()) + " bytes.\n"});
    }
    cases.push_back({"not zlib", update(tightRect(0, 0, 4, 1, 0x00).u8(6).fill(6, 0xFF).bytes), inflate});
    {
        Deflater stream;
        cases.push_back({"inflates to less than needed",
                         update(compressed(tightRect(0, 0, 4, 1, 0x00), stream, Bytes(10, 1)).bytes),
                         inflate});
    }
    // The data is inflated with room past it (the target's spare pixels, 32 bytes), so that
    // one call takes the flush too: a surplus inside that room and one that fills it.
    for (size_t more : {2, 32, 33}) {
        Deflater stream;
        cases.push_back({"inflates to " + std::to_string(more) + " bytes more than needed",
                         update(compressed(tightRect(0, 0, 4, 1, 0x00), stream, Bytes(12 + more, 1)).bytes),
                         inflate});
    }
    {
        Deflater stream;  // 4 MiB of zeros where 12 bytes are needed
        cases.push_back({"zlib bomb",
                         update(compressed(tightRect(0, 0, 4, 1, 0x00), stream, Bytes(4 << 20, 0)).bytes),
                         inflate});
    }
    std::vector<uint8_t> rgb;
    Bytes image = jpegOf(8, 8, &rgb);
    cases.push_back({"JPEG of another size",
                     update(tightRect(0, 0, 16, 8, 0x90).compact(uint32_t(image.size())).append(image).bytes),
                     "Tight JPEG could not be decoded.\n"});
    Bytes broken = image;
    for (size_t i = broken.size() / 2; i < broken.size(); i++)
        broken[i] = 0xFF;
    cases.push_back(
        {"JPEG that does not decode",
         update(tightRect(0, 0, 8, 8, 0x90).compact(uint32_t(broken.size())).append(broken).bytes),
         "Tight JPEG could not be decoded.\n"});
    cases.push_back({"wider than the framebuffer",
                     update(tightRect(0, 0, kWidth + 1, 1, 0x80).fill(3, 0).bytes),
                     "Rectangle larger than the framebuffer.\n"});
    return cases;
}

TEST_P(Tight, FailuresLogTheirTextAndCommitNothing) {
    for (const FailureCase &c : failureCases()) {
        SCOPED_TRACE(c.name);
        expectStreamFails(kWidth, kHeight, c.bytes, c.text, GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, Tight, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

}  // namespace
