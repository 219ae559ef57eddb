// The inflate backend under a protocol stream, read through an inflater reader: one stream
// across many rectangles whose data refers back to earlier ones, read in every size and
// through stores of every size; the zlib header split between rectangles and its refusals;
// a stream that ends, a cut input, broken data and the bound on what the rest may inflate to.
#include "io/inflate.h"
#include "io/inflate_backend.h"
#include "io/reader.h"
#include "stream_session.h"
#include "zstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A session record for the readers' logging; nothing is read from its socket.
struct Reading {
    StreamSession stream{4, 4};
    VncSession *session = &stream.session;
};

// Text-like data: words drawn from a small set, so that rectangles refer back to earlier ones.
Bytes textOf(std::mt19937 &random, size_t size) {
    static const char *const words[] = {"framebuffer ", "update ", "rectangle ", "tile ", "zlib ", "pixel "};
    Bytes bytes;
    while (bytes.size() < size) {
        const char *word = words[random() % 6];
        bytes.insert(bytes.end(), word, word + strlen(word));
    }
    bytes.resize(size);
    return bytes;
}

struct Inflated {
    Bytes data;
    int ending = kVncInflateGoing;
    int got = 0;
};

// The rectangle's compressed bytes inflated through stream, read in pieces of piece bytes
// through a store of capacity bytes (0: none, every read inflates into place).
Inflated inflateRectangle(VncSession *session, VncInflater *stream, const Bytes &compressed, size_t want,
                          size_t piece, size_t capacity) {
    VncReader bytes = vncMemoryReader(session, compressed.data(), compressed.size());
    std::vector<uint8_t> store(capacity + 4);
    VncReader reader = vncInflaterReader(session, stream, &bytes, uint32_t(compressed.size()),
                                         capacity > 0 ? store.data() : nullptr, capacity);
    Inflated out;
    out.data.resize(want);
    size_t done = 0;
    while (done < want) {
        int n = vncRead(&reader, out.data.data() + done, int(std::min(piece, want - done)));
        if (n <= 0)
            break;
        done += size_t(n);
    }
    out.data.resize(done);
    if (done == want)
        vncReaderDrain(&reader, 0);
    out.ending = reader.ending;
    out.got = reader.got;
    return out;
}

TEST(Inflate, OneStreamAcrossRectanglesReadInEverySize) {
    struct Case {
        size_t piece, capacity;
    };
    const Case cases[] = {{1, 0}, {7, 0}, {100000, 0}, {1, 7}, {13, 64}, {5000, 4096}, {100000, 256 * 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pieces of " << c.piece << ", store of " << c.capacity);
        Reading r;
        std::mt19937 random(3);
        Deflater deflater;
        VncInflater *stream = vncMakeInflater();
        ASSERT_NE(stream, nullptr);
        for (int rectangle = 0; rectangle < 60; rectangle++) {
            // Sizes from a few bytes to more than the 32 KiB window.
            size_t size = rectangle % 10 == 9 ? 70000 : size_t(random() % 3000);
            Bytes data = textOf(random, size);
            Inflated out =
                inflateRectangle(r.session, stream, deflater.compress(data), size, c.piece, c.capacity);
            ASSERT_EQ(out.ending, kVncInflateGoing) << "rectangle " << rectangle;
            ASSERT_EQ(out.data, data) << "rectangle " << rectangle;
        }
        vncFreeInflater(stream);
    }
}

// The zlib header may end one rectangle's bytes and its second byte start the next's; a
// reset makes the stream take a new header.
TEST(Inflate, HeaderSplitBetweenRectanglesAndAfterAReset) {
    Reading r;
    Deflater deflater;
    Bytes first = deflater.compress(Bytes{'a', 'b', 'c'});
    VncInflater *stream = vncMakeInflater();
    Inflated none = inflateRectangle(r.session, stream, Bytes(first.begin(), first.begin() + 1), 0, 1, 0);
    EXPECT_EQ(none.ending, kVncInflateGoing);
    Inflated rest = inflateRectangle(r.session, stream, Bytes(first.begin() + 1, first.end()), 3, 1, 0);
    EXPECT_EQ(rest.ending, kVncInflateGoing);
    EXPECT_EQ(rest.data, (Bytes{'a', 'b', 'c'}));
    deflater.reset();
    vncResetInflater(stream);
    Inflated again = inflateRectangle(r.session, stream, deflater.compress(Bytes{'d'}), 1, 1, 0);
    EXPECT_EQ(again.ending, kVncInflateGoing);
    EXPECT_EQ(again.data, Bytes{'d'});
    vncFreeInflater(stream);
}

TEST(Inflate, WhatIsNoProtocolStreamIsRefused) {
    Deflater deflater;
    Bytes good = deflater.compress(Bytes(40, 'x'));
    Bytes body(good.begin() + 2, good.end());  // the deflate data after the header
    struct Case {
        const char *name;
        uint8_t cmf, flg;
    };
    const Case cases[] = {
        {"not deflate", 0x79, 0x18},            // method 9
        {"a window above 32 KiB", 0x88, 0x1C},  // 2^16
        {"a preset dictionary", 0x78, 0xBB},    // FDICT set
        {"check bits that do not fit", 0x78, 0x9D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ((c.cmf << 8 | c.flg) % 31 == 0, std::string(c.name) != "check bits that do not fit");
        Reading r;
        Bytes bytes = Builder().u8(c.cmf).u8(c.flg).append(body).bytes;
        VncInflater *stream = vncMakeInflater();
        Inflated out = inflateRectangle(r.session, stream, bytes, 40, 40, 0);
        EXPECT_EQ(out.ending, kVncInflateBad);
        EXPECT_TRUE(out.data.empty());
        vncFreeInflater(stream);
    }
}

// A stream that ends (its last block) ends with the rectangle's bytes; anything after it
// cannot be inflated. Broken deflate data is refused, and an input that ends inside the
// rectangle's bytes is a cut, with the count it gave.
TEST(Inflate, EndsCutsAndBrokenData) {
    Bytes data(500, 'q');
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    Bytes finished(1000);
    z.next_in = data.data();
    z.avail_in = uInt(data.size());
    z.next_out = finished.data();
    z.avail_out = uInt(finished.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Without the Adler-32 sum after the last block: the stream never reads one.
    finished.resize(finished.size() - z.avail_out - 4);
    deflateEnd(&z);
    Reading r;
    {
        VncInflater *stream = vncMakeInflater();
        Inflated out = inflateRectangle(r.session, stream, finished, 500, 500, 0);
        EXPECT_EQ(out.ending, kVncInflateGoing);
        EXPECT_EQ(out.data, data);
        vncFreeInflater(stream);
    }
    {
        Bytes more = finished;
        more.push_back(0x03);
        VncInflater *stream = vncMakeInflater();
        EXPECT_EQ(inflateRectangle(r.session, stream, more, 500, 500, 0).ending, kVncInflateBad);
        vncFreeInflater(stream);
    }
    {
        Bytes broken = finished;
        broken[2] = 0x07;  // the first block: the last, of the reserved type 3
        VncInflater *stream = vncMakeInflater();
        EXPECT_EQ(inflateRectangle(r.session, stream, broken, 500, 500, 0).ending, kVncInflateBad);
        vncFreeInflater(stream);
    }
    {
        Deflater deflater;
        std::mt19937 random(1);
        Bytes compressed = deflater.compress(textOf(random, 5000));
        VncInflater *stream = vncMakeInflater();
        VncReader bytes = vncMemoryReader(r.session, compressed.data(), 9);  // 9 of them arrive
        VncReader reader =
            vncInflaterReader(r.session, stream, &bytes, uint32_t(compressed.size()), nullptr, 0);
        Bytes out(5000);
        EXPECT_LT(vncRead(&reader, out.data(), 5000), 5000);
        EXPECT_EQ(reader.ending, kVncInflateCut);
        EXPECT_EQ(reader.got, 9);
        vncFreeInflater(stream);
    }
}

// What the rest of a rectangle inflates to is read only up to the bound the caller gives:
// beyond it the data is a bomb, and a few kilobytes on the wire do not cost gigabytes.
TEST(Inflate, TheRestIsDrainedUpToItsBound) {
    Reading r;
    Deflater deflater;
    Bytes bomb = deflater.compress(Bytes(8 << 20, 0));
    EXPECT_LT(bomb.size(), 64u << 10);
    for (size_t most : {size_t(0), size_t(1000), size_t(1) << 20}) {
        SCOPED_TRACE(most);
        VncInflater *stream = vncMakeInflater();
        VncReader bytes = vncMemoryReader(r.session, bomb.data(), bomb.size());
        std::vector<uint8_t> store(64 * 1024 + 4);
        VncReader reader =
            vncInflaterReader(r.session, stream, &bytes, uint32_t(bomb.size()), store.data(), 64 * 1024);
        EXPECT_EQ(vncReaderDrain(&reader, most), most + 1);
        EXPECT_EQ(reader.ending, kVncInflateGoing);
        vncFreeInflater(stream);
    }
    VncInflater *stream = vncMakeInflater();
    Deflater fresh;
    Bytes small = fresh.compress(Bytes(300, 1));
    VncReader bytes = vncMemoryReader(r.session, small.data(), small.size());
    VncReader reader = vncInflaterReader(r.session, stream, &bytes, uint32_t(small.size()), nullptr, 0);
    EXPECT_EQ(vncReaderDrain(&reader, 1000), 300u);
    vncFreeInflater(stream);
}

TEST(Inflate, TheBackendIsTheOneTheBuildChose) { EXPECT_STREQ(kVncInflateBackend, FERNVIEW_TEST_BACKEND); }

}  // namespace
