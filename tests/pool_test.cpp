// The decode pool: Tight rectangles decoded by worker threads beside the reading thread give
// the framebuffer, the update rectangle, the result and the one failure line that decoding
// them all on the reading thread gives; commits keep the wire order where rectangles
// overlap; jobs still decoding when a message returns come before what reads the
// framebuffer; the workers follow the affinity mask, are made with the first Tight
// rectangle and end with the session, promptly and silently; a failure held for its turn is
// the session's own reason.
#include "core/internal.h"
#include "core/pool.h"
#include "jpeg.h"
#include "loopback_session.h"
#include "real_server.h"
#include "stream_session.h"
#include "zstream.h"

#include <dirent.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int32_t kTight = 7;
constexpr int32_t kCopyRect = 1;
constexpr int32_t kCursor = -239;

// A w x h picture of smooth colours that change with seed, as JPEG.
Bytes jpegOf(int w, int h, int seed) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(seed * 37 + 3 * x);
            p[1] = uint8_t(seed * 11 + 2 * y);
            p[2] = uint8_t(seed * 5 + x + y);
        }
    return jpegOfRgb(rgb, w, h, 80);
}

// The rectangles of a Tight stream, each a kind the decode pool treats its own way: JPEG
// images (for any worker), compressed copy-filter data of one of the four streams (each
// stream's in turn), and fills (cheap, decoded where they are read).
class TightStream {
  public:
    explicit TightStream(uint32_t seed) : random_(seed) {}

    Builder &jpeg(Builder &b, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        Bytes image = jpegOf(w, h, int(random_() % 64));
        return b.rect(x, y, w, h, kTight).u8(0x90).compact(uint32_t(image.size())).append(image);
    }
    Builder &copy(Builder &b, uint16_t x, uint16_t y, uint16_t w, uint16_t h, int stream) {
        Builder pixels;
        for (int i = 0; i < w * h; i++)
            pixels.u8(uint8_t(random_())).u8(uint8_t(i)).u8(uint8_t(stream * 60));
        Bytes data = streams_[stream].compress(pixels.bytes);
        return b.rect(x, y, w, h, kTight)
            .u8(uint8_t(stream << 4))
            .compact(uint32_t(data.size()))
            .append(data);
    }
    Builder &fill(Builder &b, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t colour) {
        return b.rect(x, y, w, h, kTight)
            .u8(0x80)
            .u8(uint8_t(colour))
            .u8(uint8_t(colour >> 8))
            .u8(uint8_t(colour >> 16));
    }
    // Any of the three at a random place, overlapping what came before.
    Builder &any(Builder &b) {
        uint16_t w = uint16_t(8 + random_() % 56), h = uint16_t(8 + random_() % 40);
        uint16_t x = uint16_t(random_() % (kWidth - w)), y = uint16_t(random_() % (kHeight - h));
        switch (random_() % 3) {
        case 0:
            return jpeg(b, x, y, w, h);
        case 1:
            return copy(b, x, y, w, h, int(random_() % 4));
        default:
            return fill(b, x, y, w, h, random_() & 0xFFFFFF);
        }
    }

  private:
    std::mt19937 random_;
    Deflater streams_[4];
};

// What a stream left: the result of its last message, what it logged, the framebuffer and
// the update rectangle.
struct Outcome {
    int result = -1;
    std::string log;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> cursor;
    SDL_Rect update = {};
};

// Plays the messages, then the server's close, into a session whose Tight rectangles are
// decoded by that many workers; each message is handled whole (its jobs finished) before the
// next, until one fails.
Outcome play(const std::vector<Bytes> &messages, int workers) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    s.useThreads(workers);
    s.fillPattern();
    s.fillCursor(0x01020304);
    for (const Bytes &message : messages)
        s.send(message);
    s.close();
    Outcome outcome;
    outcome.log = captureStdout([&] {
        for (size_t i = 0; i < messages.size(); i++)
            if ((outcome.result = s.process()) != 1)
                break;
    });
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            outcome.pixels.push_back(s.pixel(x, y));
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            outcome.cursor.push_back(s.cursorPixel(x, y));
    outcome.update = s.session.updateRect;
    return outcome;
}

void expectSame(const Outcome &pool, const Outcome &alone) {
    EXPECT_EQ(pool.result, alone.result);
    EXPECT_EQ(pool.log, alone.log);
    EXPECT_EQ(pool.update.x, alone.update.x);
    EXPECT_EQ(pool.update.y, alone.update.y);
    EXPECT_EQ(pool.update.w, alone.update.w);
    EXPECT_EQ(pool.update.h, alone.update.h);
    size_t differing = 0;
    for (size_t i = 0; i < pool.pixels.size(); i++)
        differing += pool.pixels[i] != alone.pixels[i];
    EXPECT_EQ(differing, 0u) << "framebuffer pixels differ";
    EXPECT_EQ(pool.cursor, alone.cursor);
}

// Twelve updates of 40 rectangles each that overlap one another, of every kind; each begins
// with large images, so that the workers are busy while the rest comes. The last rectangle
// of all is a fill over the middle, so its colour is known there.
TEST(Pool, OverlappingRectanglesEndAsOnTheReadingThreadAlone) {
    TightStream stream(5);
    std::vector<Bytes> messages;
    for (int update = 0; update < 12; update++) {
        Builder b = updateHeader(40);
        for (uint16_t i = 0; i < 4; i++)
            stream.jpeg(b, uint16_t(40 * i), uint16_t(update * 5), 40, 64);
        for (int i = 4; i < (update == 11 ? 39 : 40); i++)
            stream.any(b);
        if (update == 11)
            stream.fill(b, 60, 50, 40, 20, 0x00ABCDEF);
        messages.push_back(b.bytes);
    }
    Outcome alone = play(messages, 0);
    EXPECT_EQ(alone.result, 1);
    EXPECT_EQ(alone.log, "");
    EXPECT_EQ(alone.pixels[size_t(60) * kWidth + 80], 0x00ABCDEFu);
    for (int workers : {1, 2, 4}) {
        SCOPED_TRACE(workers);
        expectSame(play(messages, workers), alone);
    }
}

// After a large image, rectangles of one stream wait for the targets while the image
// decodes, and then for one another: each takes the stream on from the one before.
TEST(Pool, RectanglesOfOneStreamAreDecodedOneAfterAnother) {
    TightStream stream(17);
    std::vector<Bytes> messages;
    for (int update = 0; update < 10; update++) {
        Builder b = updateHeader(25);
        stream.jpeg(b, 0, 0, 160, 96);
        for (uint16_t i = 0; i < 24; i++)
            stream.copy(b, uint16_t(6 * i), uint16_t(96 + update), 6, 4, update % 2 ? 1 : 3);
        messages.push_back(b.bytes);
    }
    Outcome alone = play(messages, 0);
    EXPECT_EQ(alone.result, 1);
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        expectSame(play(messages, workers), alone);
    }
}

// A broken rectangle among many that the workers decode: the rectangles before it are
// committed and none after it, and its line is the one logged, even when a later one is
// broken too or the stream ends inside a later one; a cursor after it is not painted.
TEST(Pool, TheFirstFailureInWireOrderEndsTheStream) {
    struct Case {
        const char *name;
        int broken;      // the rectangle that is broken
        int alsoBroken;  // a later one that is broken too, or -1
        bool cut;        // the stream ends inside the last rectangle
        int cursor;      // a cursor image, or -1
        const char *line;
    };
    const Case cases[] = {
        {"a JPEG that does not decode", 9, -1, false, -1, "Tight JPEG could not be decoded.\n"},
        {"then another", 9, 14, false, -1, "Tight JPEG could not be decoded.\n"},
        {"then a cut", 9, -1, true, -1, "Tight JPEG could not be decoded.\n"},
        {"then a cursor", 9, -1, false, 11, "Tight JPEG could not be decoded.\n"},
        {"data that is no zlib stream", 12, -1, false, -1, "Tight data could not be inflated.\n"},
        {"only a cut", -1, -1, true, 4, "Error on Tight data. Got 1 of 3 bytes.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TightStream stream(7);
        Builder b = updateHeader(20);
        for (int i = 0; i < 20; i++) {
            if (i == c.broken || i == c.alsoBroken) {
                if (std::string(c.line).find("JPEG") != std::string::npos)
                    b.rect(uint16_t(i * 7), 5, 16, 16, kTight).u8(0x90).compact(64).fill(64, 0xEE);
                else
                    b.rect(uint16_t(i * 7), 5, 8, 4, kTight).u8(0x10).u8(20).fill(20, 0xFF);  // stream 1
            } else if (i == 19 && c.cut) {
                b.rect(0, 0, 4, 4, kTight).u8(0x80).u8(0x11);  // a fill whose pixel ends after 1 byte
            } else if (i == c.cursor) {
                b.rect(1, 1, 2, 2, kCursor).pixel(0xAA).pixel(0xBB).pixel(0xCC).pixel(0xDD).u8(0xC0).u8(0x40);
            } else if (i % 3 == 0) {
                stream.copy(b, uint16_t(i * 7), uint16_t(i * 5), 12, 10, i % 4);
            } else {
                stream.jpeg(b, uint16_t(i * 6), uint16_t(i * 4), 32, 24);
            }
        }
        Outcome alone = play({b.bytes}, 0);
        EXPECT_EQ(alone.result, 0);
        EXPECT_EQ(alone.log, ">>> Error: " + std::string(c.line));
        for (int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            expectSame(play({b.bytes}, workers), alone);
        }
    }
}

// The line a job's failure leaves for its turn is the session's own reason for a lost link,
// not a line the same thread wrote for another session before.
TEST(Pool, AHeldFailureIsTheSessionsReasonWhateverTheThreadLoggedBefore) {
    {
        StreamSession earlier(kWidth, kHeight);
        earlier.send(updateHeader(1).rect(0, 0, 2, 2, 0).pixel(0x11).bytes);
        earlier.close();
        std::string log;
        ASSERT_EQ(earlier.process(&log), 0);
        ASSERT_EQ(log, ">>> Error: Error on pixel data. Got 4 of 16 bytes.\n");
    }
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    s.send(updateHeader(1).rect(0, 0, 16, 16, kTight).u8(0x90).compact(64).fill(64, 0xEE).bytes);
    s.close();
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: Tight JPEG could not be decoded.\n");
    EXPECT_STREQ(s.session.internals->loggedError, "Tight JPEG could not be decoded.");
}

// A message may return while its JPEG images still decode; a CopyRect of the next message
// reads the framebuffer only once they are committed, and a broken image stops the stream
// at the latest at the next message.
TEST(Pool, JobsStillDecodingComeBeforeTheNextMessage) {
    TightStream stream(9);
    Builder images = updateHeader(4);
    for (uint16_t i = 0; i < 4; i++)
        stream.jpeg(images, uint16_t(40 * i), 0, 40, 60);
    Bytes copy = updateHeader(1).rect(0, 60, 160, 60, kCopyRect).u16(0).u16(0).bytes;
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        StreamSession s(kWidth, kHeight);
        s.useDepth24();
        s.useThreads(workers);
        s.send(images.bytes);
        s.send(copy);
        EXPECT_EQ(vncProcessMessage(&s.session), 1);
        EXPECT_EQ(vncProcessMessage(&s.session), 1);
        for (int y = 0; y < 60; y += 7)
            for (int x = 0; x < kWidth; x += 5)
                ASSERT_EQ(s.pixel(x, y + 60), s.pixel(x, y)) << x << "," << y;
        EXPECT_NE(s.pixel(0, 0), 0u);
    }
    Builder broken = updateHeader(2);
    stream.jpeg(broken, 0, 0, 80, 80);
    broken.rect(80, 0, 64, 64, kTight).u8(0x90).compact(64).fill(64, 0xEE);
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    s.useThreads(2);
    s.fillPattern();
    s.send(broken.bytes);
    s.send({2});  // Bell
    std::string log = captureStdout([&] {
        if (vncProcessMessage(&s.session) == 1) {
            EXPECT_TRUE(waitFor([&] { return vncPoolFailed(&s.session) != 0; }));
            EXPECT_EQ(vncProcessMessage(&s.session), 0);
        }
    });
    EXPECT_EQ(log, ">>> Error: Tight JPEG could not be decoded.\n");
    EXPECT_EQ(s.pixel(100, 10), StreamSession::patternPixel(100, 10)) << "nothing of the broken image";
}

// Threads of this process.
int threadCount() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

TEST(Pool, WorkersAreMadeWithTheFirstTightRectangleAndEndWithTheSession) {
    StreamSession s(kWidth, kHeight);
    s.useDepth24();
    s.useThreads(3);
    int before = threadCount();  // this one and the fixture's writer, and a sanitizer's own
    s.send(updateHeader(1).rect(0, 0, 2, 1, 0).pixel(1).pixel(2).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(threadCount(), before) << "a Raw rectangle makes no workers";
    TightStream stream(3);
    Builder b = updateHeader(1);
    s.send(stream.fill(b, 0, 0, 4, 4, 0x123456).bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(threadCount(), before + 3);
    vncCloseSession(&s.session);
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; }, 5000)) << threadCount() << " of " << before;
}

// The default counts the CPUs that the calling thread may run on: one fewer, at most 4,
// none with one.
TEST(Pool, DefaultWorkersFollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all))
            cpus.push_back(cpu);
    ASSERT_GE(cpus.size(), 1u);
    for (size_t count = 1; count <= std::min<size_t>(cpus.size(), 7); count++) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < count; i++)
            CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(vncDefaultThreads(), std::min(int(count) - 1, 4)) << count << " CPUs";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// The receiving thread reads a stream of JPEG updates that the workers decode; a close at
// any moment returns at once and logs nothing.
TEST(Pool, CloseWhileWorkersDecodeIsPromptAndSilent) {
    TightStream stream(13);
    Builder updates;
    for (int update = 0; update < 40; update++) {
        updates.append(updateHeader(6).bytes);
        for (uint16_t i = 0; i < 6; i++)
            stream.jpeg(updates, uint16_t(24 * i), uint16_t(update % 4 * 20), 24, 40);
    }
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight)).expect(clientHandshakeLength(2));
        server.send(updates.bytes).pause(10000);
        server.start();
        VncSession session{};
        std::string out = captureStdout([&] {
            VncConnectSettings settings = loopbackSettings(server.port(), "tight,quality6", "", 100);
            settings.threads = 3;
            ASSERT_EQ(vncOpenSession(&session, &settings), 1);
            // Until the first rectangles have been committed, then a little longer each round.
            EXPECT_TRUE(waitFor([&] {
                SDL_mutexP(session.mutex);
                int updated = session.fbUpdated;
                SDL_mutexV(session.mutex);
                return updated != 0;
            }));
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
            std::atomic<bool> closed{false};
            std::thread closer([&] {
                vncCloseSession(&session);
                closed = true;
            });
            if (!waitFor([&] { return closed.load(); }, 5000)) {
                fprintf(stderr, "vncCloseSession did not return within 5 s\n");
                std::abort();
            }
            closer.join();
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(session.thread, nullptr);
        EXPECT_EQ(session.internals, nullptr);
    }
}

}  // namespace
