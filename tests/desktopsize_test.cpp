// DesktopSize: the rectangle resizes the session. The framebuffer is made anew, black, at a
// size the old one does not bound; later rectangles are bounded by the new size; the next
// update request asks for all of it; a size that cannot be made ends the stream and keeps
// the old picture; teardown is safe while resizes come.
#include "loopback_session.h"
#include "real_server.h"
#include "stream_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int32_t kDesktopSize = -223;

Builder &raw2x2(Builder &b, uint16_t x, uint16_t y, uint32_t colour) {
    return b.rect(x, y, 2, 2, 0).pixel(colour).pixel(colour).pixel(colour).pixel(colour);
}

TEST(DesktopSize, ResizesAndBoundsLaterRectanglesByTheNewSize) {
    StreamSession s(kWidth, kHeight);
    s.fillPattern();
    int w = 0, h = 0;
    EXPECT_EQ(vncTakeFramebufferSize(&s.session, &w, &h), 1);  // the size at open is news too
    EXPECT_EQ(w, kWidth);
    Builder b = updateHeader(3).rect(5, 7, 200, 100, kDesktopSize);  // x and y mean nothing
    raw2x2(b, 198, 98, 0x00ABCDEF);                                  // the new bottom-right corner
    b.rect(0, 0, 150, 1, 1).u16(198).u16(98);  // wider than the old framebuffer: not rewritten
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    EXPECT_EQ(s.session.fbWidth, 200);
    EXPECT_EQ(s.session.fbHeight, 100);
    ASSERT_EQ(s.session.framebuffer->w, 200);
    ASSERT_EQ(s.session.framebuffer->h, 100);
    EXPECT_EQ(s.pixel(199, 99), 0x00ABCDEFu);
    EXPECT_EQ(s.pixel(0, 0), 0x00ABCDEFu);  // the CopyRect's first pixel
    EXPECT_EQ(s.pixel(2, 0), 0u);           // the rest of the new picture starts black
    EXPECT_EQ(s.pixel(63, 47), 0u);
    EXPECT_EQ(s.session.fbUpdated, 1);
    EXPECT_EQ(s.session.updateRect.x, 0);
    EXPECT_EQ(s.session.updateRect.w, 200);
    EXPECT_EQ(s.session.updateRect.h, 100);
    EXPECT_EQ(vncTakeFramebufferSize(&s.session, &w, &h), 1);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(vncTakeFramebufferSize(&s.session, &w, &h), 0);
}

TEST(DesktopSize, LargerThenSmallerInOneUpdate) {
    StreamSession s(kWidth, kHeight);
    Builder b = updateHeader(4).rect(0, 0, 300, 200, kDesktopSize);
    raw2x2(b, 298, 198, 0x00111111);
    b.rect(0, 0, 100, 50, kDesktopSize);
    raw2x2(b, 98, 48, 0x00222222);
    s.send(b.bytes);
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    ASSERT_EQ(s.session.framebuffer->w, 100);
    ASSERT_EQ(s.session.framebuffer->h, 50);
    EXPECT_EQ(s.pixel(99, 49), 0x00222222u);
    EXPECT_EQ(s.pixel(97, 47), 0u);
    EXPECT_EQ(s.session.updateRect.w, 100);
    EXPECT_EQ(s.session.updateRect.h, 50);
}

// This SDL refuses widths of 16384 and more; an empty size is no desktop either.
TEST(DesktopSize, ASizeThatCannotBeMadeEndsTheStreamAndKeepsThePicture) {
    for (auto size : {std::pair<uint16_t, uint16_t>{16384, 10}, {65535, 65535}, {0, 5}, {5, 0}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        StreamSession s(kWidth, kHeight);
        s.fillPattern();
        s.send(updateHeader(2)
                   .rect(0, 0, size.first, size.second, kDesktopSize)
                   .rect(0, 0, 1, 1, 0)
                   .pixel(1)
                   .bytes);
        std::string log;
        EXPECT_EQ(s.process(&log), 0);
        EXPECT_EQ(log, ">>> Error: Could not create framebuffer.\n");
        ASSERT_EQ(s.session.framebuffer->w, kWidth);
        EXPECT_EQ(s.session.fbWidth, kWidth);
        EXPECT_EQ(s.pixel(kWidth - 1, kHeight - 1), StreamSession::patternPixel(kWidth - 1, kHeight - 1));
        EXPECT_EQ(s.session.fbUpdated, 0);
    }
}

// After the resize the next request is for the whole new framebuffer, not incremental; the
// ones after it are incremental at the new size. Before the resize comes, the frame clock
// asks again once each frame period that the server stays quiet: one incremental request or
// more at the old size, as a busy machine schedules the server.
TEST(DesktopSize, TheNextRequestAsksForTheWholeNewFramebuffer) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(2);
    server.send(serverHandshake(kWidth, kHeight))
        .expect(handshake + 10)  // the first request, then one incremental
        .send(updateHeader(1).rect(0, 0, 800, 600, kDesktopSize).bytes);
    server.start();
    VncSession session{};
    ASSERT_EQ(openLoopback(&session, server.port(), "raw,desktop", "", 50), 1);
    const Bytes openRequest = {3, 0, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x30};  // all of 64 x 48
    const Bytes before = {3, 1, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x30};       // incremental
    const Bytes after = {3, 0, 0, 0, 0, 0, 0x03, 0x20, 0x02, 0x58};        // all of 800 x 600
    const Bytes next = {3, 1, 0, 0, 0, 0, 0x03, 0x20, 0x02, 0x58};         // incremental at the new size
    std::vector<Bytes> got;
    EXPECT_TRUE(waitFor([&] {
        got = splitClientMessages(server.received(), handshake - 10);
        return std::find(got.begin(), got.end(), next) != got.end();
    }));
    vncCloseSession(&session);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], openRequest);
    size_t at = 1;
    while (at < got.size() && got[at] == before)
        at++;
    EXPECT_GE(at, 2u) << "an incremental request before the resize";
    ASSERT_LT(at + 1, got.size());
    EXPECT_EQ(got[at], after);
    EXPECT_EQ(got[at + 1], next);
}

// The viewer's side takes sizes and updates while the receiving thread resizes again and
// again; teardown comes at every point of that, and nothing hangs, races or is logged.
TEST(DesktopSize, TeardownDuringAndAfterResizes) {
    Builder stream;
    for (int i = 0; i < 200; i++) {
        uint16_t w = uint16_t(40 + i % 7 * 30), h = uint16_t(30 + i % 5 * 20);
        stream.append(updateHeader(2).rect(0, 0, w, h, kDesktopSize).bytes);
        raw2x2(stream, uint16_t(w - 2), uint16_t(h - 2), 0x00010203u * uint32_t(i));
    }
    for (int round = 0; round < 40; round++) {
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight))
            .expect(clientHandshakeLength(2))
            .send(stream.bytes)
            .pause(10000);
        server.start();
        VncSession session{};
        SDL_Surface *view = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 32, 0xFF, 0xFF00, 0xFF0000, 0);
        std::atomic<bool> closed{false};
        std::string out = captureStdout([&] {
            ASSERT_EQ(openLoopback(&session, server.port(), "raw,desktop", "", 100), 1);
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 40000);
            while (std::chrono::steady_clock::now() < until) {
                int w = 0, h = 0;
                vncTakeFramebufferSize(&session, &w, &h);
                vncTakeUpdate(&session, view, nullptr);
            }
            std::thread closer([&] {
                vncCloseSession(&session);
                closed = true;
            });
            EXPECT_TRUE(waitFor([&] { return closed.load(); }, 10000)) << "teardown hung";
            closer.join();
        });
        SDL_FreeSurface(view);
        EXPECT_EQ(out, "") << "round " << round;
        EXPECT_EQ(session.framebuffer, nullptr);
    }
}

}  // namespace
