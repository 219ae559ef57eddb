// ExtendedDesktopSize and -resize: a layout resizes the session and keeps what the new size
// still covers; its screens are read (0 to 255) and bounded; its body cut short ends the
// stream; a session that did not list it reads none; the SetEncodings words; the
// SetDesktopSize bytes, with the screen's id and flags kept; each status of the answer; no
// non-incremental request after a layout; a server that sends none; the restore at the quit
// and its hand-over to a reconnected session.
#include "core/internal.h"
#include "loopback_session.h"
#include "real_server.h"
#include "scripted_server.h"
#include "stream_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kLayout = -308;
constexpr int32_t kDesktopSize = -223;

struct Screen {
    uint32_t id;
    uint16_t x, y, w, h;
    uint32_t flags;
};

// An ExtendedDesktopSize rectangle: x the reason, y the status, the framebuffer's size, then
// the count, 3 bytes padding and each screen.
Builder &layout(Builder &b, uint16_t reason, uint16_t status, uint16_t width, uint16_t height,
                const std::vector<Screen> &screens) {
    b.rect(reason, status, width, height, kLayout).u8(uint8_t(screens.size())).fill(3, 0);
    for (const Screen &s : screens)
        b.u32(s.id).u16(s.x).u16(s.y).u16(s.w).u16(s.h).u32(s.flags);
    return b;
}

Bytes layoutUpdate(uint16_t reason, uint16_t status, uint16_t width, uint16_t height,
                   const std::vector<Screen> &screens) {
    Builder b = updateHeader(1);
    return layout(b, reason, status, width, height, screens).bytes;
}

// The SetDesktopSize that asks for width x height with these screens.
Bytes setDesktopSize(uint16_t width, uint16_t height, const std::vector<Screen> &screens) {
    Builder b;
    b.u8(251)
        .u8(0)
        .u16(width)
        .u16(height)
        .u8(uint8_t(screens.size()))
        .u8(0);  // type, padding, size, count, padding
    for (const Screen &s : screens)
        b.u32(s.id).u16(s.x).u16(s.y).u16(s.w).u16(s.h).u32(s.flags);
    return b.bytes;
}

Bytes request(uint8_t incremental, uint16_t w, uint16_t h) {
    return Builder().u8(3).u8(incremental).u16(0).u16(0).u16(w).u16(h).bytes;  // FramebufferUpdateRequest
}

// Milliseconds since start, as a number that a failed comparison prints.
long msSince(std::chrono::steady_clock::time_point start) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

const Screen kOneScreen = {0x12345678, 0, 0, 1024, 768, 0xABCD0001};

// A session opened on a scripted 1024 x 768 server with -resize 640x480 (or none).
struct ResizeSession {
    ScriptedServer server;
    VncSession session{};
    size_t handshake;
    explicit ResizeSession(int encodings) : handshake(clientHandshakeLength(encodings)) {
        server.send(serverHandshake(1024, 768)).expect(handshake);
    }
    // Starts the script and opens the session, with -resize's size.
    int open(const char *methods, int width = 640, int height = 480) {
        server.start();
        VncConnectSettings settings = loopbackSettings(server.port(), methods, "", 50);
        settings.resizeWidth = width;
        settings.resizeHeight = height;
        return vncOpenSession(&session, &settings);
    }
    ~ResizeSession() { vncCloseSession(&session); }
    std::vector<Bytes> messages() const { return splitClientMessages(server.received(), handshake - 10); }
    // Waits until message has been sent; its index, or -1.
    int waitFor(const Bytes &message) const {
        int found = -1;
        ::waitFor([&] {
            std::vector<Bytes> got = messages();
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] == message) {
                    found = int(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    int fbWidth() {
        int w = 0, h = 0;
        vncTakeFramebufferSize(&session, &w, &h);
        return w;
    }
};

}  // namespace

// The layout's size is the framebuffer's: made anew, with the part of the old picture that the
// new size still covers kept (the server is never asked for all of it again), later
// rectangles bounded by the new size; a layout of the same size changes nothing.
TEST(ExtendedDesktopSize, ResizesKeepingWhatTheNewSizeStillCovers) {
    StreamSession s(64, 48);
    s.listEncodings("raw,extdesktop");
    s.fillPattern();
    int w = 0, h = 0;
    vncTakeFramebufferSize(&s.session, &w, &h);
    Builder b = updateHeader(2);
    layout(b, 0, 0, 40, 30, {{1, 0, 0, 40, 30, 0}});
    b.rect(38, 28, 2, 2, 0).pixel(0xABCDEF).pixel(0xABCDEF).pixel(0xABCDEF).pixel(0xABCDEF);
    s.send(b.bytes);
    ASSERT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 0u);
    ASSERT_EQ(s.session.framebuffer->w, 40);
    ASSERT_EQ(s.session.framebuffer->h, 30);
    EXPECT_EQ(s.pixel(0, 0), StreamSession::patternPixel(0, 0));
    EXPECT_EQ(s.pixel(37, 29), StreamSession::patternPixel(37, 29));
    EXPECT_EQ(s.pixel(39, 29), 0xABCDEFu);
    EXPECT_EQ(vncTakeFramebufferSize(&s.session, &w, &h), 1);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(s.session.updateRect.w, 40);
    EXPECT_EQ(s.session.updateRequest[1], 1) << "the next request stays incremental";

    // Larger: the 40 x 30 kept, black beyond it.
    s.send(layoutUpdate(0, 0, 100, 60, {{1, 0, 0, 100, 60, 0}}));
    ASSERT_EQ(s.process(), 1);
    ASSERT_EQ(s.session.framebuffer->w, 100);
    EXPECT_EQ(s.pixel(39, 29), 0xABCDEFu);
    EXPECT_EQ(s.pixel(40, 0), 0u);
    EXPECT_EQ(s.pixel(99, 59), 0u);
    EXPECT_EQ(s.session.updateRequest[1], 1);
    EXPECT_EQ(vncTakeFramebufferSize(&s.session, &w, &h), 1);

    // The same size again, as the answer to a request would bring it: nothing is remade.
    SDL_Surface *before = s.session.framebuffer;
    s.clearUpdate();
    s.send(layoutUpdate(1, 0, 100, 60, {{1, 0, 0, 100, 60, 0}}));
    ASSERT_EQ(s.process(), 1);
    EXPECT_EQ(s.session.framebuffer, before);
    EXPECT_EQ(s.session.fbUpdated, 0);
    EXPECT_EQ(vncTakeFramebufferSize(&s.session, &w, &h), 0);
}

// Layouts of no screen, one, and the most the count byte allows, each read whole: the Bell
// after them is the next message.
TEST(ExtendedDesktopSize, ZeroOneAnd255ScreensAreRead) {
    std::vector<Screen> most;
    for (int i = 0; i < 255; i++)
        most.push_back({uint32_t(i), uint16_t(i % 16 * 4), uint16_t(i / 16 * 3), 4, 3, uint32_t(i) << 8});
    const std::vector<Screen> cases[] = {{}, {{7, 0, 0, 64, 48, 0}}, most};
    for (const auto &screens : cases) {
        SCOPED_TRACE(screens.size());
        StreamSession s(64, 48);
        s.listEncodings("raw,extdesktop");
        Bytes bytes = layoutUpdate(0, 0, 64, 48, screens);
        bytes.push_back(2);  // Bell
        s.send(bytes);
        EXPECT_EQ(s.process(), 1);
        EXPECT_EQ(s.unread(), 1u);
        EXPECT_EQ(s.session.internals->desktop.found.screenCount, int(screens.size()));
        if (!screens.empty()) {
            EXPECT_EQ(s.session.internals->desktop.found.screens[screens.size() - 1].flags,
                      screens.back().flags);
        }
    }
}

// A screen that reaches past the framebuffer the rectangle gives is refused with its line, and
// the stream ends with the old framebuffer kept; a body cut short ends it too.
TEST(ExtendedDesktopSize, AScreenOutsideTheFramebufferOrABodyCutShortEndsTheStream) {
    struct {
        const char *name;
        Bytes bytes;
        std::string log;
    } cases[] = {
        {"wider than the framebuffer",
         layoutUpdate(0, 0, 800, 600, {{1, 0, 0, 800, 600, 0}, {2, 400, 0, 401, 600, 0}}),
         "Screen 2 of the desktop layout (401x600 at 400,0) lies outside its 800x600.\n"},
        {"lower than the framebuffer", layoutUpdate(0, 0, 800, 600, {{1, 0, 1, 800, 600, 0}}),
         "Screen 1 of the desktop layout (800x600 at 0,1) lies outside its 800x600.\n"},
        {"far outside", layoutUpdate(0, 0, 800, 600, {{1, 65535, 65535, 65535, 65535, 0}}),
         "Screen 1 of the desktop layout (65535x65535 at 65535,65535) lies outside its 800x600.\n"},
        {"the count cut short", Builder(updateHeader(1)).rect(0, 0, 800, 600, kLayout).u8(1).u8(0).bytes,
         "Error on desktop layout. Got 2 of 4 bytes.\n"},
        {"a screen cut short",
         Builder(updateHeader(1)).rect(0, 0, 800, 600, kLayout).u8(2).fill(3, 0).fill(20, 0).bytes,
         "Error on desktop layout. Got 20 of 32 bytes.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSession s(64, 48);
        s.listEncodings("raw,extdesktop");
        s.fillPattern();
        s.send(c.bytes);
        s.close();
        std::string log;
        EXPECT_EQ(s.process(&log), 0);
        EXPECT_EQ(log, ">>> Error: " + c.log);
        EXPECT_EQ(s.session.framebuffer->w, 64);
        EXPECT_EQ(s.pixel(63, 47), StreamSession::patternPixel(63, 47));
    }
}

// A session that did not list it takes the rectangle as an unknown encoding's: nothing after
// its header is read. With DesktopSize listed as well, both are understood.
TEST(ExtendedDesktopSize, UnlistedItReadsNothingAndBesideDesktopBothWork) {
    StreamSession s(64, 48);
    s.send(Builder(updateHeader(1)).rect(0, 0, 800, 600, kLayout).u8(2).bytes);  // then a Bell
    EXPECT_EQ(s.process(), 1);
    EXPECT_EQ(s.unread(), 1u);
    EXPECT_EQ(s.session.framebuffer->w, 64);

    StreamSession both(64, 48);
    both.listEncodings("raw,desktop,extdesktop");
    Builder b = updateHeader(2).rect(0, 0, 200, 100, kDesktopSize);
    layout(b, 0, 0, 300, 150, {{1, 0, 0, 300, 150, 0}});
    both.send(b.bytes);
    EXPECT_EQ(both.process(), 1);
    EXPECT_EQ(both.unread(), 0u);
    EXPECT_EQ(both.session.framebuffer->w, 300);
}

// SetEncodings names extdesktop and lastrect by their numbers; -resize lists ExtendedDesktopSize
// after the list's own words when the list does not name it.
TEST(ExtendedDesktopSize, SetEncodingsCarriesTheNewWords) {
    struct {
        const char *methods;
        int resize;  // 640x480 or none
        Bytes encodings;
    } cases[] = {
        {"raw,extdesktop,lastrect", 0,
         Builder().u8(2).u8(0).u16(3).s32(0).s32(-308).s32(-224).bytes},  // type, padding, count, numbers
        {"raw", 1, Builder().u8(2).u8(0).u16(2).s32(0).s32(-308).bytes},
        {"raw,extdesktop", 1, Builder().u8(2).u8(0).u16(2).s32(0).s32(-308).bytes},
        {"desktop,raw", 1, Builder().u8(2).u8(0).u16(3).s32(-223).s32(0).s32(-308).bytes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.methods);
        ScriptedServer server;
        const size_t count = (c.encodings.size() - 4) / 4;
        server.send(serverHandshake(64, 48)).expect(clientHandshakeLength(int(count)));
        server.start();
        VncSession session{};
        VncConnectSettings settings = loopbackSettings(server.port(), c.methods, "", 10);
        settings.resizeWidth = c.resize ? 640 : 0;
        settings.resizeHeight = c.resize ? 480 : 0;
        ASSERT_EQ(vncOpenSession(&session, &settings), 1);
        ASSERT_TRUE(server.waitReceived(clientHandshakeLength(int(count))));
        Bytes sent = server.received();
        vncCloseSession(&session);
        const size_t at = 12 + 1 + 1 + 20;  // version, security type, ClientInit, SetPixelFormat
        EXPECT_EQ(Bytes(sent.begin() + long(at), sent.begin() + long(at + c.encodings.size())), c.encodings);
    }
}

// At the first layout, of another size, the session asks for -resize's: the server's first
// screen made the whole new framebuffer, its id and flags kept, the other screens dropped; no
// screen at all gives one of id 0. The answer that did it resizes the session, and no request
// after it is a non-incremental one.
TEST(ExtendedDesktopSize, TheRequestKeepsTheFirstScreensIdAndFlags) {
    struct {
        const char *name;
        uint16_t width;  // the server's framebuffer, 768 high
        std::vector<Screen> server;
        Screen asked;
    } cases[] = {
        {"one screen", 1024, {kOneScreen}, {0x12345678, 0, 0, 640, 480, 0xABCD0001}},
        {"two screens, the first on the right",
         2048,
         {{0xFFFFFFFE, 1024, 0, 1024, 768, 3}, {5, 0, 0, 1024, 768, 0}},
         {0xFFFFFFFE, 0, 0, 640, 480, 3}},
        {"no screen", 1024, {}, {0, 0, 0, 640, 480, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResizeSession s(2);
        const Bytes asked = setDesktopSize(640, 480, {c.asked});
        s.server.send(layoutUpdate(0, 0, c.width, 768, c.server))
            .expectBytes(asked)
            .send(layoutUpdate(1, 0, 640, 480, {c.asked}));
        std::string out = captureStdout([&] {
            ASSERT_EQ(s.open("raw"), 1);
            ASSERT_GE(s.waitFor(asked), 0);
            EXPECT_TRUE(waitFor([&] { return s.fbWidth() == 640; }));
            ASSERT_GE(s.waitFor(request(1, 640, 480)), 0);
        });
        EXPECT_EQ(out, "");
        std::vector<Bytes> got = s.messages();
        int requests = 0;
        for (size_t i = 1; i < got.size(); i++) {
            if (got[i][0] == 251) {
                EXPECT_EQ(got[i], asked) << "asked once only";
                continue;
            }
            requests++;
            EXPECT_EQ(got[i][1], 1) << "incremental, " << i;
        }
        EXPECT_GT(requests, 0);
    }
}

// A refusal says why on standard output, and the session goes on at the server's size.
TEST(ExtendedDesktopSize, EachRefusalSaysWhyAndTheSessionGoesOn) {
    struct {
        uint16_t status;
        const char *line;
    } cases[] = {
        {1, "Resize to 640x480 refused: prohibited.\n"},
        {2, "Resize to 640x480 refused: out of resources.\n"},
        {3, "Resize to 640x480 refused: invalid layout.\n"},
        {4, "Resize to 640x480 refused: forwarded.\n"},
        {9, "Resize to 640x480 refused: status 9.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        ResizeSession s(2);
        const Bytes asked = setDesktopSize(640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}});
        s.server.send(layoutUpdate(0, 0, 1024, 768, {kOneScreen}))
            .expectBytes(asked)
            .send(layoutUpdate(1, c.status, 1024, 768, {kOneScreen}))
            .send(Builder(updateHeader(1)).rect(0, 0, 1, 1, 0).pixel(0x123456).bytes);
        std::string out = captureStdout([&] {
            ASSERT_EQ(s.open("raw"), 1);
            EXPECT_TRUE(waitFor([&] {
                SDL_mutexP(s.session.mutex);
                int ok =
                    s.session.framebuffer != nullptr && s.session.fbUpdated && s.session.updateRect.w == 1;
                SDL_mutexV(s.session.mutex);
                return ok;
            }));
            ASSERT_GE(s.waitFor(request(1, 1024, 768)), 0);
        });
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(s.fbWidth(), 1024);
        EXPECT_EQ(vncLinkState(&s.session, nullptr, 0), kVncLinkUp);
        EXPECT_EQ(vncRestoreDesktopSize(&s.session, 100), 0) << "nothing to restore";
    }
}

// A server that sends no layout gets one line after its first update, and only one; a first
// layout of the wanted size, or a later one of another size, asks for nothing.
TEST(ExtendedDesktopSize, NoLayoutSaysSoAndTheWantedSizeAsksForNothing) {
    {
        ResizeSession s(2);
        s.server.send(Builder(updateHeader(1)).rect(0, 0, 1, 1, 0).pixel(1).bytes)
            .send(Builder(updateHeader(1)).rect(1, 0, 1, 1, 0).pixel(2).bytes);
        std::string out = captureStdout([&] {
            ASSERT_EQ(s.open("raw"), 1);
            // Both updates are in once the update rectangle covers both pixels.
            EXPECT_TRUE(waitFor([&] {
                SDL_mutexP(s.session.mutex);
                int both = s.session.fbUpdated && s.session.updateRect.w == 2;
                SDL_mutexV(s.session.mutex);
                return both;
            }));
        });
        EXPECT_EQ(out, "Resize to 640x480: the server cannot resize.\n");
    }
    ResizeSession s(2);
    s.server.send(layoutUpdate(0, 0, 640, 480, {{1, 0, 0, 640, 480, 0}}))
        .send(layoutUpdate(2, 0, 800, 600, {{1, 0, 0, 800, 600, 0}}));
    std::string out = captureStdout([&] {
        ASSERT_EQ(s.open("raw"), 1);
        EXPECT_TRUE(waitFor([&] { return s.fbWidth() == 800; }));
        ASSERT_GE(s.waitFor(request(1, 800, 600)), 0);
    });
    EXPECT_EQ(out, "");
    for (const Bytes &m : s.messages())
        EXPECT_NE(m[0], 251) << "no SetDesktopSize";
}

// The quit of a resized session asks for the layout found, every screen of it with its id and
// flags, and waits for the answer; without one it returns after its time. A session that did
// not resize asks for nothing.
TEST(ExtendedDesktopSize, TheQuitRestoresTheLayoutFoundAndWaitsAtMostItsTime) {
    const std::vector<Screen> found = {{0x12345678, 0, 0, 512, 768, 0xABCD0001}, {9, 512, 0, 512, 768, 2}};
    const Bytes asked = setDesktopSize(640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}});
    const Bytes restore = setDesktopSize(1024, 768, found);
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "no answer");
        ResizeSession s(2);
        s.server.send(layoutUpdate(0, 0, 1024, 768, found))
            .expectBytes(asked)
            .send(layoutUpdate(1, 0, 640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}}))
            .expectBytes(restore);
        if (answered)
            s.server.send(layoutUpdate(1, 0, 1024, 768, found));
        ASSERT_EQ(s.open("raw"), 1);
        ASSERT_TRUE(waitFor([&] { return s.fbWidth() == 640; }));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vncRestoreDesktopSize(&s.session, 400), answered ? 1 : 0);
        const long spent = msSince(start);
        EXPECT_GE(s.waitFor(restore), 0);
        if (answered) {
            EXPECT_EQ(s.fbWidth(), 1024);
        } else {
            EXPECT_GE(spent, 400) << "ms";
            EXPECT_LT(spent, 1400) << "ms";
        }
    }
    ResizeSession s(2);
    s.server.send(layoutUpdate(0, 0, 640, 480, {{1, 0, 0, 640, 480, 0}}));
    ASSERT_EQ(s.open("raw"), 1);
    ASSERT_TRUE(waitFor([&] { return s.fbWidth() == 640; })) << "the layout has come";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vncRestoreDesktopSize(&s.session, 1000), 0);
    EXPECT_LT(msSince(start), 900) << "ms: no wait for an answer";
}

// A viewer that quits the moment it sees the size it asked for still restores the desktop:
// the new size and the mark that the session resized the desktop come in one hand-off. The
// size is watched without a pause, so that the restore runs at once after it changed.
TEST(ExtendedDesktopSize, TheSizeAskedForComesMarkedForTheRestore) {
    const std::vector<Screen> found = {{0x12345678, 0, 0, 1024, 768, 0xABCD0001}};
    ResizeSession s(2);
    s.server.send(layoutUpdate(0, 0, 1024, 768, found))
        .expectBytes(setDesktopSize(640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}}))
        .send(layoutUpdate(1, 0, 640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}}))
        .expectBytes(setDesktopSize(1024, 768, found))
        .send(layoutUpdate(1, 0, 1024, 768, found));
    ASSERT_EQ(s.open("raw"), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.fbWidth() != 640 && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(s.fbWidth(), 640);
    EXPECT_EQ(vncRestoreDesktopSize(&s.session, 5000), 1) << "the restore went out and was answered";
    EXPECT_EQ(s.fbWidth(), 1024);
}

// A session that replaces a lost one which resized the desktop finds the desktop at the size
// asked for; it takes the lost one's found layout over, so that its quit restores that.
TEST(ExtendedDesktopSize, AReconnectedSessionTakesTheFoundLayoutOver) {
    StreamSession lost(1024, 768), fresh(1024, 768);
    lost.listEncodings("raw,extdesktop", 640, 480);
    fresh.listEncodings("raw,extdesktop", 640, 480);
    Builder b = updateHeader(2);
    layout(b, 0, 0, 1024, 768, {kOneScreen});
    layout(b, 1, 0, 640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}});
    lost.send(b.bytes);
    ASSERT_EQ(lost.process(), 1);
    ASSERT_TRUE(lost.session.internals->desktop.resized);
    fresh.send(layoutUpdate(0, 0, 640, 480, {{0x12345678, 0, 0, 640, 480, 0xABCD0001}}));
    ASSERT_EQ(fresh.process(), 1);
    EXPECT_FALSE(fresh.session.internals->desktop.resized);
    EXPECT_EQ(fresh.session.internals->desktop.requestLength, 0) << "the wanted size: nothing asked";
    vncCarryDesktopSize(&fresh.session, &lost.session);
    const VncDesktopState &desktop = fresh.session.internals->desktop;
    EXPECT_TRUE(desktop.resized);
    EXPECT_EQ(desktop.found.width, 1024);
    EXPECT_EQ(desktop.found.screens[0].flags, 0xABCD0001u);
    // From a session that did not resize nothing is carried.
    StreamSession unchanged(64, 48), next(64, 48);
    vncCarryDesktopSize(&next.session, &unchanged.session);
    EXPECT_FALSE(next.session.internals->desktop.resized);
    EXPECT_FALSE(next.session.internals->desktop.foundKnown);
}
